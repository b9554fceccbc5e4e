/*
 * Queues paths under one mutex until the first take() sets page_started_; from then on hand_over
 * keeps just the newest path and asks for it to be announced.
 */
#include "state/pending_markdown.hpp"

#include <iterator>
#include <utility>

namespace nerim::state {

PendingMarkdown::Handed PendingMarkdown::hand_over(std::string path) {
    std::lock_guard lock(mutex_);
    if (page_started_) {
        paths_.assign(1, std::move(path));
        return Handed::TellThePage;
    }
    if (paths_.size() >= MAX_WAITING) return Handed::NotKept;
    paths_.push_back(std::move(path));
    return Handed::Waiting;
}

PendingMarkdown::Taken PendingMarkdown::take() {
    std::lock_guard lock(mutex_);
    page_started_ = true;
    if (paths_.empty()) return {};
    // With a, b and c waiting, `first` becomes a and `later` b, c.
    Taken taken{std::move(paths_.front()),
                {std::make_move_iterator(paths_.begin() + 1), std::make_move_iterator(paths_.end())}};
    paths_.clear();
    return taken;
}

}  // namespace nerim::state
