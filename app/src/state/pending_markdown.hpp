// The Markdown files handed over for the page to open: the one named when the program started,
// and those of later launches. A page that is still starting hears no event, so until it takes
// the first path every path waits here, in the order the launches came; afterwards a path is told
// to the page at once, and the slot keeps the last one for a page that starts again.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nerim::state {

class PendingMarkdown {
public:
    // More paths than any user hands over while the page starts; those beyond are not kept.
    static constexpr std::size_t MAX_WAITING = 64;

    enum class Handed {
        TellThePage,  // the page has started: announce the path now
        Waiting,      // the page takes it when it starts
        NotKept,      // MAX_WAITING paths wait already
    };
    Handed hand_over(std::string path);

    struct Taken {
        std::optional<std::string> first;  // the page opens it itself
        std::vector<std::string> later;    // to announce to the page after the first, in order
    };
    // The page takes what waits; from now on it counts as started.
    Taken take();

private:
    std::mutex mutex_;
    bool page_started_ = false;
    std::vector<std::string> paths_;
};

}  // namespace nerim::state
