/*
 * Keeps one queue of JSON texts per page name, all behind a single mutex and with one condition
 * variable for all pages. Senders queue under the lock and notify after letting it go;
 * next_message sleeps until its own page has a message, the wait runs out or close_all is called.
 */
#include "host/page_channels.hpp"

namespace nerim::test_host {

void PageChannels::queue(Page& page, const nlohmann::ordered_json& message) {
    // Bytes that are not valid UTF-8 become replacement characters; the default handler would
    // throw on them.
    page.queued.push_back(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (page.queued.size() > MAX_QUEUED) page.queued.pop_front();
}

void PageChannels::open(const std::string& page) {
    std::lock_guard lock(mutex_);
    pages_[page].streaming = true;
}

void PageChannels::send(const std::string& page, const nlohmann::ordered_json& message) {
    {
        std::lock_guard lock(mutex_);
        queue(pages_[page], message);
    }
    // Readers of different pages share the condition variable, so waking a single one could wake
    // the wrong page's reader.
    queued_.notify_all();
}

void PageChannels::broadcast(const std::string& event, const nlohmann::json& payload) {
    const nlohmann::ordered_json message{{"event", event}, {"payload", payload}};
    {
        std::lock_guard lock(mutex_);
        for (auto& [name, page] : pages_) {
            if (page.streaming) queue(page, message);
        }
    }
    queued_.notify_all();
}

std::optional<std::string> PageChannels::next_message(const std::string& page, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    auto& queue = pages_[page].queued;
    // closed_ is tested again after the wait, so closing wins over messages still queued.
    if (!queued_.wait_for(lock, wait, [&] { return closed_ || !queue.empty(); }) || closed_) return std::nullopt;
    std::string message = std::move(queue.front());
    queue.pop_front();
    return message;
}

void PageChannels::close_all() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    queued_.notify_all();
}

}  // namespace nerim::test_host
