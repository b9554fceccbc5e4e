#include "content/markdown_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ascii/ascii.hpp"
#include "log/log.hpp"
#include "net/bytes.hpp"
#include "net/multibase.hpp"
#include "net/utf8.hpp"

namespace nerim::content::markdown_files {
namespace {

constexpr std::string_view TARGET = "nerim::content::markdown";
constexpr std::array<std::string_view, 6> EXTENSIONS{"md", "mkd", "mdwn", "mdown", "mdtext", "markdown"};

constexpr std::array<std::string_view, 6> IMAGE_EXTENSIONS{"png", "jpg", "jpeg", "gif", "webp", "svg"};

constexpr const char* NOT_MARKDOWN = "Not a Markdown file (expected .md or .markdown)";
constexpr const char* NOT_A_FILE = "Not a file";
constexpr const char* NOT_AN_IMAGE = "Not an image (expected PNG, JPEG, GIF, WebP or SVG)";
constexpr const char* OUTSIDE_FOLDER = "Only images in the document\u2019s folder are shown";

// A save's temporary file is named "." + the document's name + ".nerim-" + mkostemp's six random
// letters and digits.
constexpr std::string_view TEMPORARY_TAG = ".nerim-";
constexpr std::size_t TEMPORARY_RANDOM_LENGTH = 6;
// A temporary file a killed save left behind is this old at least; a younger one may belong to
// a save still under way in another process.
constexpr std::chrono::seconds STALE_TEMPORARY_AGE{60};

// Before a document is written in place, its old text is kept whole beside it as "notes.md" +
// this tag ("notes.md.nerim-backup"; "notes.md.nerim-backup-2" and on while earlier copies are
// still there), until the new text is on disk.
constexpr std::string_view BACKUP_TAG = ".nerim-backup";
// Copies that interrupted saves left and the user has not looked at yet; past this many the
// document is not written in place until some are gone.
constexpr int MAX_BACKUPS = 100;

using Refusal = std::unexpected<std::string>;

// Why the system refused, in words for the page: a missing file says so plainly, any other
// error is the system's own text.
std::string reason(int error) {
    if (error == ENOENT) return "it does not exist";
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = ascii::lower(text[0]);
    return text;
}

// "Cannot open file “/home/u/notes.md”: it does not exist": the file named, the reason in words.
Refusal cannot(std::string_view what, std::string_view path, int error) {
    return Refusal(fmt::format("Cannot {} \u201c{}\u201d: {}", what, path, reason(error)));
}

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
// name given, the metadata with links followed, the kind of file (a link named zero.md to a
// device is "Not a file"), and the name of the file the links lead to (a link named notes.md
// must not open or overwrite ~/.bashrc).
struct Checked {
    std::string target;  // links followed
    struct stat info;
};

std::expected<Checked, std::string> check_file(const std::string& path) {
    if (!has_markdown_extension(path)) return Refusal(NOT_MARKDOWN);
    Checked checked{};
    if (::stat(path.c_str(), &checked.info) != 0) return cannot("open file", path, errno);
    if (!S_ISREG(checked.info.st_mode)) return Refusal(NOT_A_FILE);
    auto target = final_target(path);
    if (!target) return cannot("open file", path, target.error());
    if (!has_markdown_extension(*target)) return Refusal(NOT_MARKDOWN);
    checked.target = std::move(*target);
    return checked;
}

// The bytes read are the bytes checked: the open descriptor is checked again (the name may have
// been given to a FIFO or a bigger file meanwhile) and at most the limit and one byte are read.
// `shown` is the name the page knows the file by.
std::expected<std::string, std::string> read_whole(const std::string& target, std::string_view shown) {
    Descriptor in(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!in.open()) return cannot("read file", shown, errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return cannot("read file", shown, errno);
    if (!S_ISREG(info.st_mode)) return Refusal(NOT_A_FILE);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > MARKDOWN_SIZE_LIMIT) return too_large_to_open(size);

    std::string text(MARKDOWN_SIZE_LIMIT + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t n = ::read(in.get(), text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return cannot("read file", shown, errno);
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > MARKDOWN_SIZE_LIMIT) return too_large_to_open(filled);
    text.resize(filled);
    return text;
}

bool write_all(int fd, std::string_view bytes, off_t offset = -1) {
    while (!bytes.empty()) {
        const ssize_t n =
            offset < 0 ? ::write(fd, bytes.data(), bytes.size()) : ::pwrite(fd, bytes.data(), bytes.size(), offset);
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

// Where a file lives (its real path: never empty, never ending in "/") and its name there.
struct Place {
    std::string directory;
    std::string name;
};

Place place_of(const std::string& target) {
    const auto slash = target.rfind('/');
    return {slash == 0 ? "/" : target.substr(0, slash), target.substr(slash + 1)};
}

// "/home/u/.notes.md.nerim-XXXXXX": what mkostemp makes a temporary file beside the target of.
std::string temporary_pattern(const std::string& target) {
    const std::string name = place_of(target).name;
    return target.substr(0, target.size() - name.size()) + "." + name + std::string(TEMPORARY_TAG) +
           std::string(TEMPORARY_RANDOM_LENGTH, 'X');
}

// Writes the new text to a temporary file beside the target (mode 0600 until it is complete),
// gives it the target's group and mode, syncs it and renames it over the target. A failure
// removes the temporary file and leaves the target as it was. NotHere: the directory takes no
// new file, or the new one could not have the target's group.
std::expected<Replaced, int> replace_whole(const std::string& target, const struct stat& info,
                                           std::string_view content) {
    const Place place = place_of(target);
    std::string temporary = temporary_pattern(target);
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
    sync_directory(place.directory);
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

// "notes.md.nerim-backup", "notes.md.nerim-backup-2", ...
std::string backup_name(std::string_view name, int number) {
    return fmt::format("{}{}{}", name, BACKUP_TAG, number == 1 ? std::string() : fmt::format("-{}", number));
}

bool is_backup_of(std::string_view entry, std::string_view name) {
    if (!entry.starts_with(name) || !entry.substr(name.size()).starts_with(BACKUP_TAG)) return false;
    const std::string_view number = entry.substr(name.size() + BACKUP_TAG.size());
    if (number.empty()) return true;
    return number.size() >= 2 && number[0] == '-' && number[1] != '0' &&
           std::ranges::all_of(number.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

// Copies every byte `from` holds into `to`, from the start of both.
bool copy_bytes(int from, int to) {
    std::array<char, 64 * 1024> chunk;
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write_all(to, std::string_view(chunk.data(), static_cast<std::size_t>(n)), at)) return false;
        at += n;
    }
}

// Keeps the document's text whole beside it before it is written over: copied into a temporary
// file (user-only, as every file mkostemp makes), synced, and only then given a backup name,
// so that a copy under that name is always complete. The name is taken with link(), which never
// replaces a file already there. Answers the copy's path.
std::expected<std::string, int> keep_backup(const std::string& target) {
    const Place place = place_of(target);
    const std::string folder = target.substr(0, target.size() - place.name.size());
    std::string temporary = temporary_pattern(target);
    Descriptor copy(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!copy.open()) return std::unexpected(errno);
    auto abandon = [&](int error) -> std::expected<std::string, int> {
        copy.close();
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    Descriptor old(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!old.open()) return abandon(errno);
    if (!copy_bytes(old.get(), copy.get()) || ::fsync(copy.get()) != 0) return abandon(errno);
    if (const int error = copy.close(); error != 0) return abandon(error);
    for (int number = 1; number <= MAX_BACKUPS; ++number) {
        std::string backup = folder + backup_name(place.name, number);
        if (::link(temporary.c_str(), backup.c_str()) == 0) {
            ::unlink(temporary.c_str());
            sync_directory(place.directory);
            return backup;
        }
        if (errno != EEXIST) return abandon(errno);
    }
    return abandon(EEXIST);
}

// Puts the kept text back after a write that failed part-way; true when the document is whole
// again.
bool put_back(int document, const std::string& backup) {
    Descriptor kept(::open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    return kept.open() && ::fstat(kept.get(), &info) == 0 && copy_bytes(kept.get(), document) &&
           ::ftruncate(document, info.st_size) == 0 && ::fsync(document) == 0;
}

// ".notes.md.nerim-" and six letters or digits: a temporary of the document "notes.md".
bool is_temporary_of(std::string_view entry, std::string_view name) {
    const std::size_t prefix = 1 + name.size() + TEMPORARY_TAG.size();
    if (entry.size() != prefix + TEMPORARY_RANDOM_LENGTH || !entry.starts_with('.')) return false;
    if (entry.substr(1, name.size()) != name || entry.substr(1 + name.size(), TEMPORARY_TAG.size()) != TEMPORARY_TAG)
        return false;
    return std::ranges::all_of(entry.substr(prefix), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool older_than(const struct stat& info, std::chrono::seconds age) {
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
    return std::chrono::system_clock::now() - modified > age;
}

// Saves killed part-way leave their temporaries beside the document; the next save of the
// document takes them away. Only what this program would have made goes: the document's own
// name pattern, a regular file of this user (never a link or another user's file), and old
// enough that no save under way can still be writing it.
void remove_stale_temporaries(const std::string& target) {
    const Place place = place_of(target);
    const auto close = [](DIR* open) { ::closedir(open); };
    const std::unique_ptr<DIR, decltype(close)> dir(::opendir(place.directory.c_str()), close);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!is_temporary_of(entry->d_name, place.name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || !older_than(info, STALE_TEMPORARY_AGE)) continue;
        if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0)
            log::info(TARGET, "Removed a temporary file left by an earlier save: {}/{}", place.directory,
                      entry->d_name);
    }
}

// Why a document that must be written in place was not touched at all: no complete copy of its
// text could be kept beside it first.
Refusal no_backup(std::string_view path, int error) {
    if (error == EEXIST) {
        return Refusal(
            fmt::format("Cannot save file \u201c{}\u201d: {} copies that interrupted saves left beside it "
                        "are still there; delete those no longer needed",
                        path, MAX_BACKUPS));
    }
    return Refusal(
        fmt::format("Cannot save file \u201c{}\u201d: no copy of its text could be kept beside it for the "
                    "time of the save ({})",
                    path, reason(error)));
}

// In place, the old text is kept beside the document until the new text is on disk: a save cut
// short at any point leaves the document whole, old or new, or that copy whole beside it.
std::expected<void, std::string> save_in_place(Descriptor& out, const std::string& target, std::string_view shown,
                                               std::string_view content) {
    auto backup = keep_backup(target);
    if (!backup) return no_backup(shown, backup.error());
    auto written = write_in_place(out.get(), content);
    int error = written ? out.close() : written.error();
    if (error != 0) {
        if (out.open() && put_back(out.get(), *backup)) {
            ::unlink(backup->c_str());
            return cannot("save file", shown, error);
        }
        return Refusal(
            fmt::format("Cannot save file \u201c{}\u201d: {}; its text before the save is kept as "
                        "\u201c{}\u201d",
                        shown, reason(error), *backup));
    }
    ::unlink(backup->c_str());
    sync_directory(place_of(target).directory);
    return {};
}

std::expected<void, std::string> save(const std::string& target, std::string_view shown, std::string_view content) {
    auto cannot_save = [shown](int error) { return cannot("save file", shown, error); };
    // Opened for writing first: a file the user may not write is refused, even where the
    // directory would let a rename replace it.
    Descriptor out(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!out.open()) return cannot_save(errno);
    struct stat info {};
    if (::fstat(out.get(), &info) != 0) return cannot_save(errno);
    if (!S_ISREG(info.st_mode)) return Refusal(NOT_A_FILE);
    remove_stale_temporaries(target);
    if (replaceable(info)) {
        auto replaced = replace_whole(target, info, content);
        if (!replaced) return cannot_save(replaced.error());
        if (*replaced == Replaced::Done) return {};
    }
    return save_in_place(out, target, shown, content);
}

// The copies of the document's old text that interrupted saves left beside it, by name.
std::vector<std::string> backups_of(const std::string& target) {
    const Place place = place_of(target);
    std::vector<std::string> found;
    const auto close = [](DIR* open) { ::closedir(open); };
    const std::unique_ptr<DIR, decltype(close)> dir(::opendir(place.directory.c_str()), close);
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!is_backup_of(entry->d_name, place.name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            found.emplace_back(entry->d_name);
    }
    std::ranges::sort(found);
    return found;
}

// The extension of the last component, lower-cased; empty without one.
std::string extension_of(std::string_view path) {
    const std::string_view name = last_component(path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return ascii::lower(name.substr(dot + 1));
}

// The picture formats a document may show, known by their first bytes; SVG, which has none, by
// its name and an <svg> element in its text.
std::optional<std::string_view> image_type(std::string_view extension, std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (extension == "svg" && net::utf8::is_valid(net::as_bytes(bytes)) && bytes.find("<svg") != std::string_view::npos)
        return "image/svg+xml";
    return std::nullopt;
}

// The folder a document's relative references start from, links followed.
std::expected<std::string, int> folder_of(const std::string& document) {
    const std::filesystem::path parent = std::filesystem::path(document).parent_path();
    return final_target(parent.empty() ? std::string(".") : parent.string());
}

}  // namespace

bool has_markdown_extension(std::string_view path) {
    return std::ranges::find(EXTENSIONS, extension_of(path)) != EXTENSIONS.end();
}

void to_json(nlohmann::ordered_json& out, const MarkdownFile& file) {
    out = {{"path", file.path}, {"file_name", file.file_name}, {"content", file.content}, {"backups", file.backups}};
}

std::expected<MarkdownFile, std::string> read_markdown_file(const std::string& path) {
    log::info(TARGET, "Opening markdown file: {}", path);
    auto checked = check_file(path);
    if (!checked) return Refusal(std::move(checked.error()));
    if (const auto size = static_cast<std::uint64_t>(checked->info.st_size); size > MARKDOWN_SIZE_LIMIT)
        return too_large_to_open(size);
    auto content = read_whole(checked->target, path);
    if (!content) return Refusal(std::move(content.error()));
    if (!net::utf8::is_valid(net::as_bytes(*content))) return Refusal("File is not valid UTF-8 text");
    auto backups = backups_of(checked->target);
    for (const auto& backup : backups)
        log::warn(TARGET, "An interrupted save of {} left a copy of its earlier text: {}", path, backup);
    return MarkdownFile{path, file_name_of(path), std::move(*content), std::move(backups)};
}

std::expected<void, std::string> write_markdown_file(const std::string& path, const std::string& content) {
    log::info(TARGET, "Saving markdown file: {}", path);
    auto checked = check_file(path);
    if (!checked) return Refusal(std::move(checked.error()));
    if (content.size() > MARKDOWN_SIZE_LIMIT) {
        return Refusal(fmt::format("Document too large to save ({:.1f} MB; limit is 5 MB)", megabytes(content.size())));
    }
    return save(checked->target, path, content);
}

std::expected<std::string, std::string> read_markdown_image(const std::string& document, const std::string& source) {
    log::debug(TARGET, "Reading image {} of {}", source, document);
    if (!has_markdown_extension(document)) return Refusal(NOT_MARKDOWN);
    if (source.empty() || source.front() == '/' || source.find('\0') != std::string::npos)
        return Refusal(OUTSIDE_FOLDER);
    auto folder = folder_of(document);
    if (!folder) return cannot("open image", source, folder.error());
    auto image = final_target(*folder + "/" + source);
    if (!image) return cannot("open image", source, image.error());
    if (!image->starts_with(*folder == "/" ? *folder : *folder + "/")) return Refusal(OUTSIDE_FOLDER);
    const std::string extension = extension_of(*image);
    if (std::ranges::find(IMAGE_EXTENSIONS, extension) == IMAGE_EXTENSIONS.end()) return Refusal(NOT_AN_IMAGE);
    auto bytes = read_whole(*image, source);
    if (!bytes) return Refusal(std::move(bytes.error()));
    const auto type = image_type(extension, *bytes);
    if (!type) return Refusal(NOT_AN_IMAGE);
    return fmt::format("data:{};base64,{}", *type,
                       net::multibase::encode_bare(net::multibase::Base::Base64Pad, net::as_bytes(*bytes)));
}

}  // namespace nerim::content::markdown_files
