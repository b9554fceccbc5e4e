/*
 * Reads a small file whole through one descriptor: open, check type and size with fstat, then read
 * to the end or to one byte past the limit. OpenFile closes the descriptor on every return. Only
 * ENOENT from the open means "no file"; other failures come back as text.
 */
#include "state/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace nerim::state {
namespace {

// Owns the descriptor; a copy would close the same number twice, so copying is deleted.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::unexpected<std::string> system_fault(int error) { return std::unexpected(std::string(std::strerror(error))); }

}  // namespace

std::expected<std::optional<std::string>, std::string> read_small_file(const std::filesystem::path& file) {
    const OpenFile in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return system_fault(errno);
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return system_fault(errno);
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
    const auto too_large = std::unexpected(fmt::format("larger than {} bytes", MAX_SMALL_FILE_BYTES));
    if (static_cast<std::uint64_t>(info.st_size) > MAX_SMALL_FILE_BYTES) return too_large;

    // The size is a hint only: the file may grow while it is read, and the read stops one byte
    // past the limit whatever the size said.
    std::string text(MAX_SMALL_FILE_BYTES + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(in.get(), text.data() + filled, text.size() - filled);
        // A signal came before any data; the read is simply tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return system_fault(errno);
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // The buffer's spare byte tells the cases apart: a file of 65536 bytes stops at 65536 and
    // passes, a longer one reaches 65537 and is refused.
    if (filled > MAX_SMALL_FILE_BYTES) return too_large;
    text.resize(filled);
    return std::optional<std::string>(std::move(text));
}

}  // namespace nerim::state
