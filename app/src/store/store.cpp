#include "store/store.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "log/log.hpp"
#include "outside_json/outside_json.hpp"
#include "store/json_layout.hpp"

namespace nerim::store {
namespace {

constexpr std::string_view LOG_TARGET = "nerim::store";
constexpr std::string_view APP_IDENTIFIER = "ai.nerim.browser";

std::string os_error(std::string_view what, const std::filesystem::path& path, int error) {
    return fmt::format("{} {}: {} (os error {})", what, path.string(), std::strerror(error), error);
}

// What the file held at open: its document, and whether there was content no one could read.
// Only a regular file can be kept aside; anything else in its place is left alone.
struct Loaded {
    Json document = Json::object();
    bool unreadable = false;
    bool regular = true;
};

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads the whole file, or none when reading fails or it holds more than MAX_STORE_FILE_BYTES.
std::optional<std::string> read_bounded(int fd) {
    std::string text;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        if (text.size() + static_cast<std::size_t>(n) > MAX_STORE_FILE_BYTES) return std::nullopt;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

// Opened without blocking and checked on the open descriptor, so that a FIFO, a device or a
// directory in the file's place never stalls or floods the program.
Loaded load_document(const std::filesystem::path& file) {
    const Descriptor in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0) return {Json::object(), errno != ENOENT};
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) return {Json::object(), true};
    if (!S_ISREG(info.st_mode)) {
        log::warn(LOG_TARGET, "store: {} is not a regular file; it is neither read nor kept", file.string());
        return {Json::object(), true, false};
    }
    if (static_cast<std::uint64_t>(info.st_size) > MAX_STORE_FILE_BYTES) return {Json::object(), true};
    const auto text = read_bounded(in.fd);
    if (!text) return {Json::object(), true};
    auto document = outside_json::parse<Json>(*text, MAX_STORE_DEPTH);
    if (!document) {
        log::warn(LOG_TARGET, "store: {} cannot be read: {}", file.string(), document.error());
        return {Json::object(), true};
    }
    if (!document->is_object()) return {Json::object(), true};
    return {std::move(*document), false};
}

// Writes all of `text` to `fd`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes a rename within `directory` durable.
void sync_directory(const std::filesystem::path& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// How many links a path may pass through, as the system counts them before ELOOP.
constexpr int MAX_LINK_HOPS = 40;

// The file a save puts the new document in. A store file that is a link (to a folder of dotfiles,
// say) stays one: the save goes through it to the regular file it leads to, or that it names and
// that does not exist yet. Anything else a link leads to (a device, a FIFO, a folder, a loop) is
// never written through: the link itself is replaced.
std::filesystem::path save_target(const std::filesystem::path& file) {
    std::filesystem::path at = file;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) return errno == ENOENT ? at : file;
        if (!S_ISLNK(info.st_mode)) return S_ISREG(info.st_mode) ? at : file;
        std::error_code error;
        const auto next = std::filesystem::read_symlink(at, error);
        if (error) return file;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return file;
}

// A file the user made read-only keeps its text: the save is refused, whoever runs the program
// (root writes any file, so the mode says it as much as the permission check does).
bool read_only(const std::filesystem::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if ((info.st_mode & S_IWUSR) == 0) return true;
    return ::access(target.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

// Removes what a save that was cut short (a crash, a kill) left of its temporary file.
void remove_leftover_temporaries(const std::filesystem::path& file) {
    const std::string prefix = fmt::format(".{}.tmp-", file.filename().string());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
        if (entry.path().filename().string().starts_with(prefix)) std::filesystem::remove(entry.path(), error);
    }
}

}  // namespace

Store::Store(std::filesystem::path file) : file_(std::move(file)) {
    remove_leftover_temporaries(save_target(file_));
    Loaded loaded = load_document(file_);
    document_value_ = std::move(loaded.document);
    keep_before_save_ = loaded.unreadable && loaded.regular;
}

std::optional<Json> Store::get(const std::string& key) const {
    std::lock_guard lock(document_);
    as_json(key);
    auto found = document_value_.find(key);
    if (found == document_value_.end()) return std::nullopt;
    return *found;
}

void Store::note_readable(const std::string& key, bool readable) {
    std::lock_guard lock(document_);
    readable_[key] = readable;
}

bool Store::readability_known(const std::string& key) const {
    std::lock_guard lock(document_);
    return readable_.contains(key);
}

// The store's layout: two-space indentation, members in byte order, a final newline. Written into
// a buffer kept across saves: a fresh allocation of this size costs more in page faults than the
// serialising itself.
// A key kept as records is written from them; the `listed` key, when given, from its `lay_out`.
// The text, or the JSON writer's error: text that is not UTF-8, or a document the store could
// not read back.
std::expected<const std::string*, std::string> Store::serialize(const Listed* listed) {
    buffer_.clear();
    try {
        lay_out_document(listed);
        if (buffer_.size() > MAX_STORE_FILE_BYTES) throw ReadBackLimit::too_large();
    } catch (const Json::exception& e) {
        return std::unexpected(outside_json::describe(e));
    } catch (const ReadBackLimit& e) {
        return std::unexpected(fmt::format("cannot save {}: {}", file_.filename().string(), e.what()));
    }
    return &buffer_;
}

void Store::lay_out_document(const Listed* listed) {
    if (lists_.empty() && !listed) {
        append_laid_out(document_value_, buffer_);
    } else {
        ObjectLayout document(buffer_, 0);
        for (const auto& [key, value] : document_value_.items()) {
            auto& out = document.member(key);
            if (listed && key == listed->key) listed->lay_out(out, 2);
            else if (auto kept = lists_.find(key); kept != lists_.end())
                kept->second.lay_out(kept->second.items.get(), out, 2);
            else append_laid_out(value, out, 2);
        }
        document.end();
    }
    buffer_ += '\n';
}

// A reader of the key's JSON gets it built from the records the key is kept as. The records stay
// what the key is (a change of them in place may be under way), and the JSON stays beside them
// until they change: a kept key holds null in the document while its JSON is not built.
void Store::as_json(const std::string& key) const {
    auto kept = lists_.find(key);
    if (kept == lists_.end()) return;
    auto& value = document_value_[key];
    if (value.is_null()) value = kept->second.to_value(kept->second.items.get());
}

// Memory follows disk: readers go on seeing the saved value until the file holds the new one,
// and a failed save leaves the document as it was before the change.
Saved Store::write_and_save(const std::string& key, Json value) {
    std::lock_guard saving(save_);
    std::expected<const std::string*, std::string> text;
    bool was_unreadable = false;
    decltype(lists_)::node_type kept;  // the key's records, out of the way of the new value
    {
        std::lock_guard lock(document_);
        kept = lists_.extract(key);
        auto found = document_value_.find(key);
        const bool had_key = found != document_value_.end();
        Json saved = had_key ? std::move(*found) : Json();
        document_value_[key] = std::move(value);
        text = serialize();
        value = std::move(document_value_[key]);
        restore(key, had_key, std::move(saved));
        if (kept) lists_.insert(std::move(kept));
        if (!text) return std::unexpected(std::move(text.error()));
        if (auto known = readable_.find(key); known != readable_.end() && !known->second) was_unreadable = true;
    }
    if (auto written = write_file(**text, was_unreadable || keep_before_save_); !written) return written;
    std::lock_guard lock(document_);
    lists_.erase(key);
    document_value_[key] = std::move(value);
    readable_[key] = true;
    return {};
}

Saved Store::write_list_and_save(const std::string& key, RecordList list) {
    std::lock_guard saving(save_);
    std::expected<const std::string*, std::string> text;
    bool was_unreadable = false;
    {
        std::lock_guard lock(document_);
        const bool had_key = document_value_.contains(key);
        if (!had_key) document_value_[key] = nullptr;  // takes its place among the members
        const std::function<void(std::string&, int)> lay_out = [&](std::string& out, int indent) {
            list.lay_out(list.items.get(), out, indent);
        };
        const Listed listed{key, lay_out};
        text = serialize(&listed);
        if (!had_key) document_value_.erase(key);
        if (!text) return std::unexpected(std::move(text.error()));
        if (auto known = readable_.find(key); known != readable_.end() && !known->second) was_unreadable = true;
    }
    if (auto written = write_file(**text, was_unreadable || keep_before_save_); !written) return written;
    std::lock_guard lock(document_);
    document_value_[key] = nullptr;
    lists_.insert_or_assign(key, std::move(list));
    readable_[key] = true;
    return {};
}

void* Store::kept_list(const std::string& key, const std::type_info& type) const {
    auto kept = lists_.find(key);
    if (kept == lists_.end() || *kept->second.type != type) return nullptr;
    return kept->second.items.get();
}

// The kept records are read by the layout and changed by `apply` under the document's lock, so
// no reader sees them half changed, and none sees the change before the file holds it.
std::optional<Saved> Store::change_list_and_save(const std::string& key, const std::type_info& type,
                                                 const Change& change) {
    std::lock_guard saving(save_);
    std::expected<const std::string*, std::string> text;
    {
        std::lock_guard lock(document_);
        void* kept = kept_list(key, type);
        if (!kept) return std::nullopt;
        const std::function<void(std::string&, int)> lay_out = [&](std::string& out, int indent) {
            change.lay_out(kept, out, indent);
        };
        const Listed listed{key, lay_out};
        text = serialize(&listed);
        if (!text) return std::unexpected(std::move(text.error()));
    }
    // The key was saved by this program: unreadable content the file held is kept aside by now.
    if (auto written = write_file(**text, false); !written) return written;
    std::lock_guard lock(document_);
    change.apply(kept_list(key, type));  // still kept: only saves of the key, held off by save_, drop it
    document_value_[key] = nullptr;
    return Saved{};
}

void Store::restore(const std::string& key, bool had_key, Json saved) {
    if (had_key) document_value_[key] = std::move(saved);
    else document_value_.erase(key);
}

// Keeps the file as it stands (the unreadable content included) beside the store, under a name
// no later save reuses. A hard link keeps the exact bytes without copying them.
void Store::keep_unreadable_copy(const std::filesystem::path& target) {
    keep_before_save_ = false;
    std::error_code error;
    if (!std::filesystem::exists(target, error)) return;
    auto millis = unix_millis(std::chrono::system_clock::now());
    for (;; ++millis) {
        std::filesystem::path kept = file_;
        kept += fmt::format(".corrupt-{}", millis);
        if (std::filesystem::exists(kept, error)) continue;
        if (::link(target.c_str(), kept.c_str()) != 0) {
            std::filesystem::copy_file(target, kept, error);
            if (error) {
                log::warn(LOG_TARGET, "store: unreadable {} could not be kept: {}", file_.string(), error.message());
                return;
            }
        }
        log::warn(LOG_TARGET, "store: unreadable content of {} kept as {}", file_.string(), kept.string());
        return;
    }
}

Saved Store::write_file(const std::string& text, bool keep_first) {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error)
        return std::unexpected(fmt::format("cannot create {}: {}", file_.parent_path().string(), error.message()));
    const auto target = save_target(file_);
    if (read_only(target)) return std::unexpected(fmt::format("cannot save {}: the file is read-only", file_.string()));
    if (keep_first) keep_unreadable_copy(target);
    const auto directory = target.parent_path();

    std::string temporary = (directory / fmt::format(".{}.tmp-XXXXXX", target.filename().string())).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return std::unexpected(os_error("cannot create a file in", directory, errno));
    if (!write_all(fd, text) || ::fsync(fd) != 0) {
        int failure = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(os_error("cannot write", temporary, failure));
    }
    ::close(fd);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int failure = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(os_error("cannot replace", target, failure));
    }
    sync_directory(directory);
    return {};
}

std::string_view file_name(StoreFile file) {
    switch (file) {
    case StoreFile::Bookmarks: return "bookmarks.json";
    case StoreFile::History: return "history.json";
    case StoreFile::Session: return "session.json";
    case StoreFile::Agents: return "agents.json";
    }
    return "";
}

std::uint64_t unix_millis(std::chrono::system_clock::time_point time) {
    auto since_epoch = time.time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// One thread, started with the first job, working through the jobs in the order given. Jobs are
// numbered, so settling waits for those given before it and not for later ones.
//
// The thread runs as a batch thread: woken by a new job, it never takes the core of the thread
// that gave it (a navigation about to hand its page over) but waits for a free one. Its share of
// the processor stays that of any other thread, so its jobs are not held back under load.
class Stores::Writer {
public:
    ~Writer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void add(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            ++given_;
            if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
        }
        changed_.notify_all();
    }

    void settle() {
        std::unique_lock lock(mutex_);
        if (std::this_thread::get_id() == thread_.get_id()) return;
        const std::uint64_t wanted = given_;
        changed_.wait(lock, [&] { return done_ >= wanted; });
    }

private:
    void work() {
        // Failing, or on a system without the policy, the thread simply stays a normal one.
#ifdef SCHED_BATCH
        const sched_param no_priority{};
        pthread_setschedparam(pthread_self(), SCHED_BATCH, &no_priority);
#endif
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and nothing left to do
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            run(job);
            lock.lock();
            ++done_;
            changed_.notify_all();
        }
    }

    static void run(const std::function<void()>& job) {
        try {
            job();
        } catch (const std::exception& e) {
            log::warn(LOG_TARGET, "store: a deferred write failed: {}", e.what());
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::uint64_t given_ = 0;
    std::uint64_t done_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

Stores::Stores(Directory directory, Clock clock)
    : directory_(std::move(directory)), clock_(std::move(clock)), writer_(std::make_unique<Writer>()) {}

Stores::~Stores() {
    writer_->settle();
    writer_.reset();
}

void Stores::later(std::function<void()> job) { writer_->add(std::move(job)); }

void Stores::settle() { writer_->settle(); }

std::expected<Store*, std::string> Stores::open(StoreFile file) {
    if (!directory_) return std::unexpected(directory_.error());
    std::lock_guard lock(opening_);
    auto& store = stores_[static_cast<std::size_t>(file)];
    if (!store) store = std::make_unique<Store>(*directory_ / file_name(file));
    return store.get();
}

Stores::Directory app_data_dir() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && *data_home && std::filesystem::path(data_home).is_absolute())
        return std::filesystem::path(data_home) / APP_IDENTIFIER;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* user = ::getpwuid(::getuid());
        home = user ? user->pw_dir : nullptr;
    }
    if (!home || !*home) return std::unexpected(std::string("no application data directory: HOME is not set"));
    return std::filesystem::path(home) / ".local" / "share" / APP_IDENTIFIER;
}

Stores& app_stores() {
    static Stores stores(app_data_dir());
    return stores;
}

}  // namespace nerim::store
