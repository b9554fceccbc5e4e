#include "content/markdown_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"
#include "net/bytes.hpp"
#include "net/utf8.hpp"

namespace nerim::content::markdown_files {
namespace {

constexpr std::string_view kTarget = "nerim::commands";
constexpr std::array<std::string_view, 6> kExtensions{"md", "mkd", "mdwn", "mdown", "mdtext", "markdown"};

constexpr const char* kNotMarkdown = "Not a Markdown file (expected .md or .markdown)";
constexpr const char* kNotAFile = "Not a file";

using Refusal = std::unexpected<std::string>;

// The operating system's own text of an error, as the page shows it.
std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

Refusal too_large_to_open(std::uint64_t bytes) {
    return Refusal(fmt::format("File too large to open ({:.1f} MB; limit is 5 MB)", megabytes(bytes)));
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // Closes now, answering the error of the close (0 when none): data a close fails to write is lost.
    int close() {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower;
}

// The last component when "/" and "\" both separate; a trailing separator starts no empty one.
std::string_view last_component(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The final component of a path on this system: "." components say nothing, ".." names none.
std::string file_name_of(std::string_view path) {
    while (!path.empty()) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        const auto cut = path.rfind('/');
        const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
        if (name == "..") break;
        if (name != "." && !name.empty()) return std::string(name);
        path = cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut);
    }
    return "document.md";
}

// The file the path names once every link on the way is followed.
std::expected<std::string, int> final_target(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::unexpected(errno);
    return std::string(real.get());
}

// The file both commands may touch, once the checks they share have passed in their order: the
// name given, the metadata with links followed, the name of the file the links lead to (a link
// named notes.md must not open or overwrite ~/.bashrc), and the kind of file.
struct Checked {
    std::string target;  // links followed
    struct stat info;
};

std::expected<Checked, std::string> check_file(const std::string& path) {
    if (!has_markdown_extension(path)) return Refusal(kNotMarkdown);
    Checked checked{};
    if (::stat(path.c_str(), &checked.info) != 0) return Refusal("Cannot open file: " + os_error(errno));
    auto target = final_target(path);
    if (!target) return Refusal("Cannot open file: " + os_error(target.error()));
    if (!has_markdown_extension(*target)) return Refusal(kNotMarkdown);
    if (!S_ISREG(checked.info.st_mode)) return Refusal(kNotAFile);
    checked.target = std::move(*target);
    return checked;
}

// The bytes read are the bytes checked: the open descriptor is checked again (the name may have
// been given to a FIFO or a bigger file meanwhile) and at most the limit and one byte are read.
std::expected<std::string, std::string> read_whole(const std::string& target) {
    Descriptor in(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!in.open()) return Refusal("Cannot read file: " + os_error(errno));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return Refusal("Cannot read file: " + os_error(errno));
    if (!S_ISREG(info.st_mode)) return Refusal(kNotAFile);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > MARKDOWN_SIZE_LIMIT) return too_large_to_open(size);

    std::string text(MARKDOWN_SIZE_LIMIT + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t n = ::read(in.get(), text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Refusal("Cannot read file: " + os_error(errno));
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > MARKDOWN_SIZE_LIMIT) return too_large_to_open(filled);
    text.resize(filled);
    return text;
}

bool write_all(int fd, std::string_view bytes, off_t offset = -1) {
    while (!bytes.empty()) {
        const ssize_t n = offset < 0 ? ::write(fd, bytes.data(), bytes.size())
                                     : ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (offset >= 0) offset += n;
    }
    return true;
}

// Makes a rename within `directory` durable.
void sync_directory(const std::string& directory) {
    Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.open()) ::fsync(dir.get());
}

// A file that a new one can stand in for without losing its owner or its other names.
bool replaceable(const struct stat& info) { return info.st_uid == ::geteuid() && info.st_nlink == 1; }

enum class Replaced { Done, NotHere };

// Writes the new text to a temporary file beside the target (mode 0600 until it is complete),
// gives it the target's group and mode, syncs it and renames it over the target. A failure
// removes the temporary file and leaves the target as it was. NotHere: the directory takes no
// new file, or the new one could not have the target's group.
std::expected<Replaced, int> replace_whole(const std::string& target, const struct stat& info,
                                           std::string_view content) {
    const auto slash = target.rfind('/');
    const std::string directory = slash == 0 ? "/" : target.substr(0, slash);
    std::string temporary = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".nerim-XXXXXX";
    Descriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!out.open()) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) return Replaced::NotHere;
        return std::unexpected(errno);
    }
    auto abandon = [&](int error) -> std::expected<Replaced, int> {
        out.close();
        ::unlink(temporary.c_str());
        if (error == 0) return Replaced::NotHere;
        return std::unexpected(error);
    };
    if (::fchown(out.get(), static_cast<uid_t>(-1), info.st_gid) != 0) return abandon(0);
    if (!write_all(out.get(), content)) return abandon(errno);
    if (::fchmod(out.get(), info.st_mode & 07777) != 0) return abandon(errno);
    if (::fsync(out.get()) != 0) return abandon(errno);
    if (const int error = out.close(); error != 0) return abandon(error);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(errno);
    sync_directory(directory);
    return Replaced::Done;
}

// For a file that must stay the same file: the new text over the old from the start, then the
// rest cut off.
std::expected<void, int> write_in_place(int fd, std::string_view content) {
    if (!write_all(fd, content, 0)) return std::unexpected(errno);
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) return std::unexpected(errno);
    if (::fsync(fd) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, std::string> save(const std::string& target, std::string_view content) {
    auto cannot_save = [](int error) { return Refusal("Cannot save file: " + os_error(error)); };
    // Opened for writing first: a file the user may not write is refused, even where the
    // directory would let a rename replace it.
    Descriptor out(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!out.open()) return cannot_save(errno);
    struct stat info {};
    if (::fstat(out.get(), &info) != 0) return cannot_save(errno);
    if (!S_ISREG(info.st_mode)) return Refusal(kNotAFile);
    if (replaceable(info)) {
        auto replaced = replace_whole(target, info, content);
        if (!replaced) return cannot_save(replaced.error());
        if (*replaced == Replaced::Done) return {};
    }
    if (auto written = write_in_place(out.get(), content); !written) return cannot_save(written.error());
    if (const int error = out.close(); error != 0) return cannot_save(error);
    return {};
}

}  // namespace

bool has_markdown_extension(std::string_view path) {
    const std::string_view name = last_component(path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return std::ranges::find(kExtensions, ascii_lower(name.substr(dot + 1))) != kExtensions.end();
}

void to_json(nlohmann::ordered_json& out, const MarkdownFile& file) {
    out = {{"path", file.path}, {"file_name", file.file_name}, {"content", file.content}};
}

std::expected<MarkdownFile, std::string> read_markdown_file(const std::string& path) {
    log::info(kTarget, "Opening markdown file: {}", path);
    auto checked = check_file(path);
    if (!checked) return Refusal(std::move(checked.error()));
    if (const auto size = static_cast<std::uint64_t>(checked->info.st_size); size > MARKDOWN_SIZE_LIMIT)
        return too_large_to_open(size);
    auto content = read_whole(checked->target);
    if (!content) return Refusal(std::move(content.error()));
    if (!net::utf8::is_valid(net::as_bytes(*content))) return Refusal("File is not valid UTF-8 text");
    return MarkdownFile{path, file_name_of(path), std::move(*content)};
}

std::expected<void, std::string> write_markdown_file(const std::string& path, const std::string& content) {
    log::info(kTarget, "Saving markdown file: {}", path);
    auto checked = check_file(path);
    if (!checked) return Refusal(std::move(checked.error()));
    if (content.size() > MARKDOWN_SIZE_LIMIT) {
        return Refusal(fmt::format("Document too large to save ({:.1f} MB; limit is 5 MB)", megabytes(content.size())));
    }
    return save(checked->target, content);
}

}  // namespace nerim::content::markdown_files
