// The host's side of each open shell page: one ordered stream of messages per page, carried to
// the page by Server-Sent Events.
//
// In the app, answers and events reach the page from the main thread in the order the main
// thread produced them. Here both travel on the page's one stream, queued on the main thread,
// so the page sees them in that same order. A call's own request is answered at once and holds
// no connection while the command runs, so a page may have any number of calls pending.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nerim::test_host {

class PageChannels {
public:
    // The page's stream is connected: events emitted from now on are queued for it too. A page
    // that reconnects keeps the messages it has not read yet.
    void open(const std::string& page);

    // Queues a message for the page, whether its stream is connected yet or not (a page may call
    // before its stream is up).
    void send(const std::string& page, const nlohmann::ordered_json& message);

    // Queues {"event","payload"} for every page whose stream is connected.
    void broadcast(const std::string& event, const nlohmann::json& payload);

    // The page's next message as one JSON text, waiting at most `wait` for one; none when nothing
    // came or the channels are closing.
    std::optional<std::string> next_message(const std::string& page, std::chrono::milliseconds wait);

    // Wakes every waiting reader; no message is handed out afterwards.
    void close_all();

private:
    struct Page {
        bool streaming = false;
        std::deque<std::string> queued;
    };
    // A page that never reads again must not grow without end.
    static constexpr std::size_t MAX_QUEUED = 10'000;

    static void queue(Page& page, const nlohmann::ordered_json& message);

    std::mutex mutex_;
    std::condition_variable queued_;
    std::map<std::string, Page> pages_;
    bool closed_ = false;
};

}  // namespace nerim::test_host
