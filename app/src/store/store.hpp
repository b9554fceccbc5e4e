// The browser data's key-value store: one JSON document per file in the app data directory.
//
// A file's document is read at its first open (a regular file of at most 64 MiB holding JSON
// nested at most MAX_STORE_DEPTH levels; anything else counts as unreadable) and then lives in
// memory for the life of the process; every save writes the whole document atomically (a
// temporary file in the same directory, flushed to disk, renamed over the old one, the directory
// synced), mode 0600, members of every object in ascending byte order. A save whose file would
// be over those limits is refused: the store never writes a file it cannot read back. A store
// file that is a link to a regular file stays a link: saves replace the file it leads to. A file
// the user made read-only is never replaced: its saves fail with "the file is read-only".
// Unreadable content is never silently lost:
// before the first save that would overwrite an unreadable file or key, the file as it stands is
// kept beside the store as "<file>.corrupt-<millis>" and a warning is logged.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "store/json_layout.hpp"
#include "store/record_codec.hpp"

namespace nerim::store {

// Success, or the text of the store's or the JSON writer's error.
using Saved = std::expected<void, std::string>;

// A list value the store keeps as the records it was saved from, instead of their JSON: the file
// is written straight from them (the bytes of their JSON, laid out), the next load of the key
// takes them without reading JSON, and a reader of the key's JSON gets it built from them.
struct RecordList {
    std::shared_ptr<void> items;  // a std::vector of the records, never shared outside the store
    const std::type_info* type;   // &typeid of that vector
    void (*lay_out)(const void* items, std::string& out, int indent);
    Json (*to_value)(const void* items);
};

class Store {
public:
    explicit Store(std::filesystem::path file);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // A copy of the key's current value in memory (saved or not), or nothing.
    std::optional<Json> get(const std::string& key) const;

    // Runs `reader` on the key's current value (nullptr when absent) without copying it; the
    // value must not escape the call.
    template <class Reader>
    auto read(const std::string& key, Reader&& reader) const {
        std::lock_guard lock(document_);
        as_json(key);
        auto found = document_value_.find(key);
        return reader(found == document_value_.end() ? nullptr : &*found);
    }

    // Replaces the key's value and saves the whole document. The new value is in memory only
    // once the file holds it: when the document cannot be written as JSON or the file cannot be
    // written, the key keeps its old value.
    Saved write_and_save(const std::string& key, Json value);
    // The same for a list kept as its records (RecordList): what is saved, and what later loads
    // see, is exactly the list's JSON.
    Saved write_list_and_save(const std::string& key, RecordList list);

    // Runs `reader` on the records of a key that was last saved as a list of T (nullptr when it
    // is not kept so) without copying them; they must not escape the call.
    template <class T, class Reader>
    auto read_records(const std::string& key, Reader&& reader) const {
        std::lock_guard lock(document_);
        return reader(static_cast<const std::vector<T>*>(kept_list(key, typeid(std::vector<T>))));
    }

    // Changes a key kept as a list of T in place: the file is written with
    // `lay_out(kept, out, indent)` in the key's place, and only once it holds that does
    // `apply(kept)` turn the kept records into the list written. Nothing, and nothing written,
    // when the key is not kept as such a list (any more).
    template <class T, class LayOut, class Apply>
    std::optional<Saved> change_records_and_save(const std::string& key, LayOut&& lay_out, Apply&& apply) {
        using List = std::vector<T>;
        return change_list_and_save(key, typeid(List),
                                    {[&](const void* kept, std::string& out, int indent) {
                                         lay_out(*static_cast<const List*>(kept), out, indent);
                                     },
                                     [&](void* kept) { apply(*static_cast<List*>(kept)); }});
    }

    // The one-writer rule: an operation that changes this file holds this from before its load
    // until its save has returned.
    [[nodiscard]] std::unique_lock<std::mutex> lock_for_change() { return std::unique_lock(change_); }

    // What the last load found under a key; an unreadable key is kept aside before it is replaced.
    void note_readable(const std::string& key, bool readable);
    bool readability_known(const std::string& key) const;

    const std::filesystem::path& file() const { return file_; }

private:
    // A change of a list kept as its records: how the changed list is laid out from them, and
    // how they become it.
    struct Change {
        std::function<void(const void* kept, std::string& out, int indent)> lay_out;
        std::function<void(void* kept)> apply;
    };
    // A key written from `lay_out` instead of from the document.
    struct Listed {
        const std::string& key;
        const std::function<void(std::string& out, int indent)>& lay_out;
    };

    void* kept_list(const std::string& key, const std::type_info& type) const;
    std::optional<Saved> change_list_and_save(const std::string& key, const std::type_info& type, const Change& change);
    std::expected<const std::string*, std::string> serialize(const Listed* listed = nullptr);
    void lay_out_document(const Listed* listed);
    void as_json(const std::string& key) const;
    void restore(const std::string& key, bool had_key, Json saved);
    // Writes the document to the file, keeping what it held aside first when `keep_first`.
    Saved write_file(const std::string& text, bool keep_first);
    void keep_unreadable_copy(const std::filesystem::path& target);

    const std::filesystem::path file_;
    std::mutex change_;  // held by changing operations across load, change and save
    std::mutex save_;    // orders whole saves: snapshot and file write
    mutable std::mutex document_;
    // The document; a key kept as records (in lists_) holds null here, for the members' order, or
    // the JSON of the records once a reader asked for it.
    mutable Json document_value_ = Json::object();
    mutable std::map<std::string, RecordList, std::less<>> lists_;
    std::map<std::string, bool, std::less<>> readable_;
    bool keep_before_save_ = false;  // the file on disk holds content that no one could read
    std::string buffer_;             // the serialised document; guarded by save_
};

enum class StoreFile { Bookmarks, History, Session, Agents };

std::string_view file_name(StoreFile file);  // "bookmarks.json", ...

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Milliseconds since 1970-01-01 UTC (whole seconds times 1000 plus the truncated sub-second
// milliseconds); 0 when the time is before 1970.
std::uint64_t unix_millis(std::chrono::system_clock::time_point time);

// The four stores of one data directory, each opened once on first use and kept open, and their
// ordered writer: work that must not hold up its caller (recording a visit after the page has
// been shown) runs there, one job after another, in the order given.
class Stores {
public:
    using Directory = std::expected<std::filesystem::path, std::string>;

    explicit Stores(Directory directory, Clock clock = std::chrono::system_clock::now);
    // Runs every job given to the writer before it returns.
    ~Stores();
    Stores(const Stores&) = delete;
    Stores& operator=(const Stores&) = delete;

    // Runs `job` on the writer's thread after every job given before it; the caller does not
    // wait. A job reports its own failures.
    void later(std::function<void()> job);

    // Returns once every job given to the writer before the call has run: an operation that
    // must see what was given earlier (a read of the history after a recorded visit) settles
    // first, and the program settles before it exits. On the writer's own thread it returns at
    // once.
    void settle();

    // The store of a file; fails with a text only when there is no data directory.
    std::expected<Store*, std::string> open(StoreFile file);

    // The time stamp of browser-data records; an operation reads it once.
    std::uint64_t unix_millis_now() const { return unix_millis(clock_()); }

    const Directory& directory() const { return directory_; }

private:
    class Writer;

    Directory directory_;
    Clock clock_;
    std::mutex opening_;
    std::array<std::unique_ptr<Store>, 4> stores_;
    std::unique_ptr<Writer> writer_;
};

// "$XDG_DATA_HOME/ai.nerim.browser", or "$HOME/.local/share/ai.nerim.browser" when XDG_DATA_HOME
// is unset, empty or relative.
Stores::Directory app_data_dir();

// The process-wide stores in `app_data_dir()`, created on first use.
Stores& app_stores();

// A browser-data body `R body(Stores&, A...)` as the command table calls it: on the process-wide
// stores, with the page arguments only.
template <class R, class... A>
auto on_app_stores(R (*body)(Stores&, A...)) {
    return [body](A... args) -> R { return body(app_stores(), std::move(args)...); };
}

}  // namespace nerim::store
