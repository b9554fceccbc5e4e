#include "store/store.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <future>
#include <numeric>
#include <random>
#include <sstream>

#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "log/log_line.hpp"
#include "log/log_outputs.hpp"
#include "log/logging.hpp"
#include "store/agents.hpp"
#include "store/bookmarks.hpp"
#include "store/history.hpp"
#include "store/session.hpp"
#include "store_fixture.hpp"

namespace nerim::store {
namespace {

using testing::StoreTest;

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path().filename());
    std::ranges::sort(files);
    return files;
}

std::vector<std::filesystem::path> kept_copies(const std::filesystem::path& dir, const std::string& file) {
    std::vector<std::filesystem::path> kept;
    for (const auto& name : files_in(dir)) {
        if (name.string().starts_with(file + ".corrupt-")) kept.push_back(dir / name);
    }
    return kept;
}

TEST_F(StoreTest, AMissingFileReadsEmptyAndTheFirstVisitWritesAPrivateDocumentWithNoTemporaryLeft) {
    EXPECT_TRUE(get_history(stores, std::nullopt).empty());
    EXPECT_TRUE(get_frequent_visited(stores).empty());
    EXPECT_FALSE(std::filesystem::exists(path("history.json")));

    ASSERT_TRUE(record_visit(stores, "a.eth", "/", "A", std::nullopt));
    EXPECT_EQ(file("history.json"), testing::golden("history_first_visit.json"));
    struct stat info {};
    ASSERT_EQ(::stat(path("history.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(files_in(dir), std::vector<std::filesystem::path>{"history.json"});
}

TEST_F(StoreTest, StoreFilesHoldEveryObjectsKeysInByteOrderAndKeepOtherKeys) {
    ASSERT_TRUE(add_bookmark(stores, "a.eth", "A", std::nullopt));
    now_ms += 1;
    ASSERT_TRUE(add_bookmark(stores, "b.eth", "B", "https://b.example/icon.png"));
    EXPECT_EQ(file("bookmarks.json"), testing::golden("bookmarks.json"));

    ASSERT_TRUE(save_session(stores, {{"a.eth", "/", "A"}, {"b.eth", "/x", "B"}}));
    ASSERT_TRUE(save_window_state(stores, {-8, -8, 1280, 800, true}));
    ASSERT_TRUE(save_side_panel(stores, {true, true, 420, "helper.kiv"}));
    ASSERT_TRUE(save_window_state(stores, {10, 20, 1280, 800, false}));
    EXPECT_EQ(file("session.json"), testing::golden("session.json"));
}

TEST_F(StoreTest, AHandEditedFileReadsWhateverItsLayoutAndWrittenOrder) {
    put("bookmarks.json", testing::golden("bookmarks_hand_edited.json"));
    auto bookmarks = get_bookmarks(stores);
    ASSERT_EQ(bookmarks.size(), 2u);
    EXPECT_EQ(bookmarks[0], (Bookmark{"b.eth", "B", std::nullopt, 7}));  // `domain` given twice: the last wins
    EXPECT_EQ(bookmarks[1], (Bookmark{"c.eth", "C", "i", 9}));          // array form
}

// Log lines of this process, captured once: the logging outputs are installed for good.
std::ostringstream& captured_log() {
    static auto& terminal = *new std::ostringstream;
    static const bool installed = [] {
        log::LogEnvironment environment;
        environment.dir = {testing::make_temp_dir(), false};
        environment.colour = false;
        environment.terminal = std::make_shared<spdlog::sinks::ostream_sink_mt>(terminal);
        (void)log::init_logging(environment);
        return true;
    }();
    (void)installed;
    if (auto* outputs = log::installed()) outputs->drain();
    return terminal;
}

TEST_F(StoreTest, AnUnparsableFileReadsEmptyAndIsKeptBesideTheStoreBeforeItIsReplaced) {
    captured_log();
    put("history.json", "{\"entries\": [ truncated");
    Stores fresh = reopened();
    EXPECT_TRUE(get_history(fresh, std::nullopt).empty());
    EXPECT_TRUE(search_history(fresh, "", std::nullopt).empty());
    EXPECT_TRUE(kept_copies(dir, "history.json").empty()) << "reads keep the file as it is";

    ASSERT_TRUE(record_visit(fresh, "a.eth", "/", "A", std::nullopt));
    auto kept = kept_copies(dir, "history.json");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::read_file(kept[0]), "{\"entries\": [ truncated");
    EXPECT_EQ(get_history(fresh, std::nullopt).size(), 1u);
    EXPECT_NE(captured_log().str().find(" WARN nerim::store: store: unreadable content of " +
                                        path("history.json").string() + " kept as " + kept[0].string()),
              std::string::npos)
        << captured_log().str();

    ASSERT_TRUE(record_visit(fresh, "b.eth", "/", "B", std::nullopt));
    EXPECT_EQ(kept_copies(dir, "history.json").size(), 1u) << "only the first overwriting save keeps a copy";
}

TEST_F(StoreTest, AnUnreadableKeyIsKeptBeforeTheFirstSaveThatReplacesIt) {
    const std::string history =
        R"({"entries":[{"domain":"a","path":"/","title":"A","last_visited":1,"visit_count":-1}],)"
        R"("frequent":[]})";
    const std::string bookmarks = R"({"bookmarks":[{"domain":"a","title":"A","favicon":null,"created_at":1},)"
                                  R"({"domain":"b","title":"B","favicon":null}]})";
    const std::string session = R"({"tabs":[["a","/","A"]],"window":{"x":0}})";
    put("history.json", history);
    put("bookmarks.json", bookmarks);
    put("session.json", session);

    struct Case {
        const char* file;
        const std::string& raw;
        std::function<Saved()> overwrite;
    } cases[] = {
        // Saves without a load of their own still notice what they replace.
        {"history.json", history, [&] { return clear_history(stores); }},
        {"bookmarks.json", bookmarks, [&] { return add_bookmark(stores, "c", "C", std::nullopt); }},
        {"session.json", session,
         [&] {
             return save_window_state(stores, {1, 2, 3, 4, false});
         }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.overwrite()) << c.file;
        auto kept = kept_copies(dir, c.file);
        ASSERT_EQ(kept.size(), 1u) << c.file;
        EXPECT_EQ(testing::read_file(kept[0]), c.raw) << c.file;
    }
    EXPECT_EQ(get_bookmarks(stores).size(), 1u);
    EXPECT_EQ(get_session(stores), (std::vector<SessionTab>{{"a", "/", "A"}})) << "the other keys are untouched";

    ASSERT_TRUE(save_session(stores, {}));
    EXPECT_EQ(kept_copies(dir, "session.json").size(), 1u) << "a readable key is replaced without a copy";
}

// A store file is one JSON value and nothing after it. A NUL, which the JSON reader takes for the
// end of the text, and whatever follows make the file unreadable like any other fault: read as
// empty, named in a warning, and kept aside whole before the first save replaces it.
TEST_F(StoreTest, BytesAfterTheValueMakeAStoreFileUnreadable) {
    captured_log();
    const std::string tail("\0and more", 9);
    const struct {
        const char* file;
        std::string value;
        std::function<std::size_t(Stores&)> count;
        std::function<Saved(Stores&)> save;
    } cases[] = {
        {"bookmarks.json", R"({"bookmarks":[{"domain":"a","title":"A","favicon":null,"created_at":1}]})",
         [](Stores& s) { return get_bookmarks(s).size(); },
         [](Stores& s) { return add_bookmark(s, "b", "B", std::nullopt); }},
        {"history.json",
         R"({"entries":[{"domain":"a","path":"/","title":"A","favicon":null,"last_visited":1,"visit_count":1}]})",
         [](Stores& s) { return get_history(s, std::nullopt).size(); },
         [](Stores& s) { return record_visit(s, "b", "/", "B", std::nullopt); }},
        {"session.json", R"({"tabs":[["a","/","A"]]})", [](Stores& s) { return get_session(s).size(); },
         [](Stores& s) {
             return save_window_state(s, {1, 2, 3, 4, false});
         }},
        {"agents.json", R"({"agents":[{"name":"a.kiv","label":"a","installed_at":1}]})",
         [](Stores& s) { return get_installed_agents(s).size(); },
         [](Stores& s) { return uninstall_agent(s, "b.kiv"); }},
    };
    for (const auto& c : cases) {
        put(c.file, c.value);
        {
            Stores plain = reopened();
            EXPECT_EQ(c.count(plain), 1u) << c.file << " without its tail reads";
        }

        put(c.file, c.value + tail);
        Stores fresh = reopened();
        EXPECT_EQ(c.count(fresh), 0u) << c.file;
        EXPECT_NE(captured_log().str().find(fmt::format("store: {} cannot be read: a NUL byte at offset {}",
                                                        path(c.file).string(), c.value.size())),
                  std::string::npos)
            << c.file;
        ASSERT_TRUE(c.save(fresh)) << c.file;
        const auto kept = kept_copies(dir, c.file);
        ASSERT_EQ(kept.size(), 1u) << c.file;
        EXPECT_EQ(testing::read_file(kept[0]), c.value + tail) << c.file;
        EXPECT_EQ(file(c.file).find('\0'), std::string::npos) << c.file;
    }
}

// A start brings back the first MAX_RESTORED_TABS saved tabs at most, so that a session grown
// without end cannot hold the window up for minutes; a warning names the address of every tab
// left out. The file itself is not touched by the read.
TEST_F(StoreTest, AStartRestoresAtMostFiveHundredTabsAndNamesTheRestInAWarning) {
    captured_log();
    for (const std::size_t saved : {MAX_RESTORED_TABS, MAX_RESTORED_TABS + 2, std::size_t{10'000}}) {
        std::vector<SessionTab> tabs;
        for (std::size_t i = 0; i < saved; ++i)
            tabs.push_back({fmt::format("t{}.eth", i), fmt::format("/p{}", i), "T"});
        ASSERT_TRUE(save_session(stores, tabs));
        const std::string on_disk = file("session.json");
        captured_log().str("");

        Stores fresh = reopened();
        const auto restored = get_session(fresh);
        EXPECT_EQ(restored, std::vector(tabs.begin(), tabs.begin() + MAX_RESTORED_TABS)) << saved;
        const std::string log = captured_log().str();
        const auto at = log.find(" WARN nerim::store::session: ");
        if (saved == MAX_RESTORED_TABS) {
            EXPECT_EQ(at, std::string::npos) << log;
        } else {
            ASSERT_NE(at, std::string::npos) << log.substr(0, 300);
            EXPECT_EQ(log.substr(at, log.find('\n', at) - at),
                      fmt::format(" WARN nerim::store::session: session: {} tabs were saved; the first 500 are "
                                  "restored, these {} are not:",
                                  saved, saved - MAX_RESTORED_TABS));
            // Every address left out, in order, on lines the log never cuts.
            std::vector<std::string> named;
            constexpr std::string_view NOT_RESTORED = "session: not restored: ";
            for (auto line_at = log.find(NOT_RESTORED); line_at != std::string::npos;
                 line_at = log.find(NOT_RESTORED, line_at + 1)) {
                const auto line_end = log.find('\n', line_at);
                const auto list = log.substr(line_at + NOT_RESTORED.size(), line_end - line_at - NOT_RESTORED.size());
                EXPECT_LT(list.size(), log::MAX_MESSAGE_BYTES);
                for (std::size_t from = 0;;) {
                    const auto comma = list.find(", ", from);
                    named.push_back(list.substr(from, comma - from));
                    if (comma == std::string::npos) break;
                    from = comma + 2;
                }
            }
            std::vector<std::string> left_out;
            for (std::size_t i = MAX_RESTORED_TABS; i < saved; ++i) left_out.push_back(fmt::format("t{0}.eth/p{0}", i));
            EXPECT_EQ(named, left_out);
        }
        EXPECT_EQ(file("session.json"), on_disk);
    }
}

// A store file the user keeps elsewhere behind a link stays a link, and what it leads to takes
// the save; a store file the user made read-only is never replaced, the save refused with why.
TEST_F(StoreTest, ALinkedStoreFileIsSavedThroughAndAReadOnlyOneIsRefused) {
    const std::string one = R"({"bookmarks":[{"domain":"a","title":"A","favicon":null,"created_at":1}]})";
    const auto elsewhere = testing::make_temp_dir();
    const auto bookmarks = path("bookmarks.json");
    const struct {
        const char* what;
        std::function<void()> place;
        std::filesystem::path holder;  // the file that holds the bookmarks
        bool read_only;
    } cases[] = {
        {"a link to a file elsewhere",
         [&] {
             testing::write_file(elsewhere / "real.json", one);
             std::filesystem::create_symlink(elsewhere / "real.json", bookmarks);
         },
         elsewhere / "real.json", false},
        {"a relative link to a relative link",
         [&] {
             testing::write_file(elsewhere / "real.json", one);
             std::filesystem::create_symlink("../" + elsewhere.filename().string() + "/real.json",
                                             elsewhere / "hop.json");
             std::filesystem::create_symlink("../" + elsewhere.filename().string() + "/hop.json", bookmarks);
         },
         elsewhere / "real.json", false},
        {"a link to a file not made yet", [&] { std::filesystem::create_symlink(elsewhere / "new.json", bookmarks); },
         elsewhere / "new.json", false},
        {"a read-only file",
         [&] {
             put("bookmarks.json", one);
             std::filesystem::permissions(bookmarks, std::filesystem::perms(0444));
         },
         bookmarks, true},
        {"a link to a read-only file",
         [&] {
             testing::write_file(elsewhere / "real.json", one);
             std::filesystem::permissions(elsewhere / "real.json", std::filesystem::perms(0400));
             std::filesystem::create_symlink(elsewhere / "real.json", bookmarks);
         },
         elsewhere / "real.json", true},
    };
    for (const auto& c : cases) {
        c.place();
        const bool linked = std::filesystem::is_symlink(bookmarks);
        const bool existed = std::filesystem::exists(c.holder);
        const auto mode = existed ? std::filesystem::status(c.holder).permissions() : std::filesystem::perms::none;
        {
            Stores own(dir, clock());
            const std::size_t before = get_bookmarks(own).size();
            const auto saved = add_bookmark(own, "b", "B", std::nullopt);
            if (c.read_only) {
                ASSERT_FALSE(saved) << c.what;
                EXPECT_EQ(saved.error(), "cannot save " + bookmarks.string() + ": the file is read-only") << c.what;
                EXPECT_EQ(testing::read_file(c.holder), one) << c.what;
                EXPECT_EQ(std::filesystem::status(c.holder).permissions(), mode) << c.what;
                EXPECT_EQ(get_bookmarks(own).size(), before) << c.what << ": memory follows the file";
            } else {
                ASSERT_TRUE(saved) << c.what << ": " << saved.error();
            }
        }
        EXPECT_EQ(std::filesystem::is_symlink(bookmarks), linked) << c.what;
        EXPECT_EQ(files_in(dir), std::vector<std::filesystem::path>{"bookmarks.json"}) << c.what;
        Stores restarted(dir, clock());
        EXPECT_EQ(get_bookmarks(restarted).size(), c.read_only ? 1u : existed ? 2u : 1u) << c.what;
        if (!c.read_only) {
            EXPECT_NE(testing::read_file(c.holder).find(R"("domain": "b")"), std::string::npos) << c.what;
        }
        std::filesystem::remove(bookmarks);
        for (const auto& entry : std::filesystem::directory_iterator(elsewhere)) std::filesystem::remove(entry.path());
    }
    // A link into a folder that is not there makes no folder: the save fails and says where.
    std::filesystem::create_symlink(elsewhere / "gone" / "real.json", bookmarks);
    Stores own(dir, clock());
    const auto saved = add_bookmark(own, "b", "B", std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("cannot create a file in " + (elsewhere / "gone").string())) << saved.error();
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "gone"));
    std::filesystem::remove_all(elsewhere);
}

// What the program answers afterwards must match what the file holds: a change that could not
// be saved is not in memory either.
TEST_F(StoreTest, AFailedFileSaveAnswersItsTextAndLeavesTheDocumentAsItWas) {
    ASSERT_TRUE(add_bookmark(stores, "a.eth", "A", std::nullopt));
    std::filesystem::remove(path("bookmarks.json"));
    std::filesystem::create_directory(path("bookmarks.json"));
    auto refused = add_bookmark(stores, "b.eth", "B", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("bookmarks.json"), std::string::npos) << refused.error();
    EXPECT_EQ(get_bookmarks(stores),
              (std::vector<Bookmark>{{"a.eth", "A", std::nullopt, static_cast<std::uint64_t>(now_ms)}}));
    EXPECT_FALSE(is_bookmarked(stores, "b.eth"));
    std::filesystem::remove(path("bookmarks.json"));
    ASSERT_TRUE(add_bookmark(stores, "c.eth", "C", std::nullopt));
    Stores after_restart = reopened();
    EXPECT_EQ(get_bookmarks(after_restart).size(), 2u) << "the refused change never reached the file either";

    put("not-a-directory", "");
    Stores broken(dir / "not-a-directory", clock());
    auto saved = add_bookmark(broken, "a.eth", "A", std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("not-a-directory"), std::string::npos) << saved.error();
    EXPECT_TRUE(get_bookmarks(broken).empty());
    EXPECT_TRUE(get_session(broken).empty());

    Stores nowhere(std::unexpected(std::string("no application data directory: HOME is not set")));
    EXPECT_EQ(add_bookmark(nowhere, "a.eth", "A", std::nullopt).error(),
              "no application data directory: HOME is not set");
    EXPECT_TRUE(get_bookmarks(nowhere).empty());
    EXPECT_FALSE(is_bookmarked(nowhere, "a.eth"));
}

// Opens the stores of `dir` in a child process and counts the bookmarks it reads there: none
// when that takes longer than `limit`, so that a read that never ends is killed, not waited for.
std::optional<int> bookmarks_read_in_a_child(const std::filesystem::path& dir, std::chrono::seconds limit) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        Stores own(dir);
        ::_exit(static_cast<int>(get_bookmarks(own).size()));
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return std::nullopt;
        }
        ::usleep(10'000);
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

// Only a regular file of bounded size is read: a FIFO or a device in the store file's place
// must neither stall nor flood the program, and is left alone rather than kept aside.
TEST_F(StoreTest, ReadsOnlyARegularFileOfBoundedSize) {
    captured_log();
    const std::string one = R"({"bookmarks":[{"domain":"a","title":"A","favicon":null,"created_at":1}]})";
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> place;
        bool kept_aside;
    } cases[] = {
        {"a FIFO", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
        {"a link to /dev/null", [](const auto& file) { std::filesystem::create_symlink("/dev/null", file); }, false},
        {"a directory", [](const auto& file) { std::filesystem::create_directory(file); }, false},
        // Valid JSON, but more of it than a store file ever holds.
        {"a regular file of 64 MiB and one byte",
         [&](const auto& file) {
             std::ofstream out(file, std::ios::binary);
             out << one << std::string(MAX_STORE_FILE_BYTES + 1 - one.size(), ' ');
         },
         true},
        {"a link to /dev/zero", [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); }, false},
    };
    for (const auto& c : cases) {
        const auto here = testing::make_temp_dir();
        const auto file = here / "bookmarks.json";
        c.place(file);
        ASSERT_EQ(bookmarks_read_in_a_child(here, std::chrono::seconds(20)), 0) << c.what;

        Stores own(here, clock());
        EXPECT_TRUE(get_bookmarks(own).empty()) << c.what;
        const bool directory = std::filesystem::is_directory(file);
        EXPECT_EQ(add_bookmark(own, "b", "B", std::nullopt).has_value(), !directory) << c.what;
        EXPECT_EQ(kept_copies(here, "bookmarks.json").size(), c.kept_aside ? 1u : 0u) << c.what;
        if (!c.kept_aside) {
            EXPECT_NE(captured_log().str().find("store: " + file.string() + " is not a regular file"),
                      std::string::npos)
                << c.what;
        }
        std::filesystem::remove_all(here);
    }
    EXPECT_TRUE(std::filesystem::exists("/dev/zero")) << "a save replaces the link, never what it points at";
}

std::string nested(std::size_t depth, std::string_view inside = "") {
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

// A store file is outside input: one nested deeper than any other outside JSON may be is
// unreadable, kept aside before the first save, and never meets anything recursive. (A file of
// 10,000 levels once made the next save lay out 200 MB, a file no later start could read, so
// the bookmark that save had acknowledged was gone.)
TEST_F(StoreTest, AFileNestedDeeperThanOutsideJsonMayBeIsUnreadableAndKeptAside) {
    const std::string good = R"({"domain":"a.eth","title":"A","favicon":null,"created_at":1})";
    const struct {
        std::size_t depth;  // of the document, its own object counted
        bool readable;
    } cases[] = {{MAX_STORE_DEPTH, true}, {MAX_STORE_DEPTH + 1, false}, {10'000, false}, {100'000, false}};
    for (const auto& c : cases) {
        const auto here = testing::make_temp_dir();
        const std::string raw = R"({"bookmarks":[)" + good + R"(],"x":)" + nested(c.depth - 1) + "}";
        testing::write_file(here / "bookmarks.json", raw);
        {
            captured_log();
            Stores own(here, clock());
            EXPECT_EQ(get_bookmarks(own).size(), c.readable ? 1u : 0u) << c.depth;
            ASSERT_TRUE(add_bookmark(own, "b.eth", "B", std::nullopt)) << c.depth;
            if (!c.readable) {
                EXPECT_NE(
                    captured_log().str().find(fmt::format("store: {} cannot be read: nested deeper than 256 levels",
                                                          (here / "bookmarks.json").string())),
                    std::string::npos)
                    << captured_log().str();
            }
        }
        EXPECT_LT(std::filesystem::file_size(here / "bookmarks.json"), 300'000u) << c.depth;
        Stores restarted(here, clock());
        EXPECT_EQ(get_bookmarks(restarted).back().domain, "b.eth")
            << "the acknowledged bookmark is there at the next start";
        EXPECT_EQ(get_bookmarks(restarted).size(), c.readable ? 2u : 1u) << c.depth;
        const auto kept = kept_copies(here, "bookmarks.json");
        ASSERT_EQ(kept.size(), c.readable ? 0u : 1u) << c.depth;
        if (!c.readable) {
            EXPECT_EQ(testing::read_file(kept[0]), raw);
        }
        std::filesystem::remove_all(here);
    }
}

// The store never writes a file it could not read back: a save over the read limits is refused
// with its reason, and neither the file nor what later reads see changes.
TEST_F(StoreTest, ASaveTheStoreCouldNotReadBackIsRefusedAndChangesNothing) {
    // The bookmarks file of one bookmark titled `title` is this much longer than its title.
    const std::size_t frame = [&] {
        const auto here = testing::make_temp_dir();
        Stores probe(here, clock());
        EXPECT_TRUE(add_bookmark(probe, "a.eth", "", std::nullopt));
        const auto size = std::filesystem::file_size(here / "bookmarks.json");
        std::filesystem::remove_all(here);
        return size;
    }();
    // A title that makes the file one byte longer than the store reads.
    auto refused = add_bookmark(stores, "a.eth", std::string(MAX_STORE_FILE_BYTES - frame + 1, 't'), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot save bookmarks.json: the file would hold more than 64 MiB");
    EXPECT_TRUE(get_bookmarks(stores).empty());
    EXPECT_FALSE(std::filesystem::exists(path("bookmarks.json")));

    // A value nested deeper than a store file may be, however it came into memory.
    Store& session = **stores.open(StoreFile::Session);
    ASSERT_TRUE(session.write_and_save("x", Json::parse(nested(MAX_STORE_DEPTH - 1))));
    const std::string saved = file("session.json");
    refused = session.write_and_save("x", Json::parse(nested(MAX_STORE_DEPTH)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot save session.json: a value is nested deeper than 256 levels");
    EXPECT_EQ(session.get("x"), Json::parse(nested(MAX_STORE_DEPTH - 1)));
    EXPECT_EQ(file("session.json"), saved);
}

TEST_F(StoreTest, TheWriterRunsJobsInTheirOrderAndSettlingWaitsForThoseGivenBefore) {
    std::vector<int> ran;  // touched by the writer only until settle returns
    std::promise<void> open_gate;
    std::shared_future<void> gate = open_gate.get_future().share();
    stores.later([gate] { gate.wait(); });
    for (int i = 0; i < 50; ++i) stores.later([&ran, i] { ran.push_back(i); });

    auto settled = std::async(std::launch::async, [this] { stores.settle(); });
    EXPECT_EQ(settled.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "settling did not wait for the jobs given before it";
    open_gate.set_value();
    settled.get();
    std::vector<int> in_order(50);
    std::iota(in_order.begin(), in_order.end(), 0);
    EXPECT_EQ(ran, in_order);
}

// The history is kept in memory as its records and written straight from them. Whatever the
// operation, the file must hold the store's layout of the same document (other keys and their
// order included), and every reader, after a restart too, must see what the file holds.
TEST_F(StoreTest, TheHistoryKeptAsItsRecordsIsWrittenAndReadAsItsJson) {
    put("history.json", R"({"zzz": [1, 2.5], "entries": [
        {"domain": "old.eth", "path": "/", "title": "Old", "favicon": null, "last_visited": 5, "visit_count": 2,
         "extra": "dropped on the next save"},
        ["array.eth", "/a", "In array form", "icon", 4, 1]], "aaa": {"kept": true}})");
    auto store = stores.open(StoreFile::History);
    ASSERT_TRUE(store);
    auto check = [&](const std::string& step) {
        SCOPED_TRACE(step);
        const std::string text = file("history.json");
        const Json document = Json::parse(text);
        EXPECT_EQ(text, document.dump(2) + "\n");
        EXPECT_EQ(document["aaa"], Json({{"kept", true}}));
        EXPECT_EQ(document["zzz"], Json::parse("[1, 2.5]"));
        Stores after_restart = reopened();
        EXPECT_EQ(get_history(after_restart, 1000), get_history(stores, 1000));
        EXPECT_EQ(get_frequent_visited(after_restart), get_frequent_visited(stores));
        EXPECT_EQ((*store)->get("entries"), document["entries"]);
    };
    ASSERT_TRUE(record_visit(stores, "new.eth", "/", "Ünïcode \"quoted\" title", std::nullopt));
    check("first visit");
    now_ms += 10;
    ASSERT_TRUE(record_visit(stores, "old.eth", "/", "Old again", "icon \\ back"));
    ASSERT_TRUE(record_visit(stores, "array.eth", "/a", "Array", std::nullopt));
    check("visits");
    ASSERT_TRUE(hide_from_recent(stores, "old.eth", "/"));
    check("frequent written while the entries are kept as records");
    EXPECT_FALSE(record_visit(stores, "bad.eth", "/", "not UTF-8 \xff", std::nullopt));
    check("a record that cannot be written");
    std::filesystem::remove(path("history.json"));
    std::filesystem::create_directory(path("history.json"));
    EXPECT_FALSE(record_visit(stores, "refused.eth", "/", "Refused", std::nullopt));
    EXPECT_EQ(get_history(stores, 1000).size(), 2u) << "a visit that could not be saved is not in memory either";
    std::filesystem::remove(path("history.json"));
    ASSERT_TRUE(delete_history_entry(stores, "array.eth", "/a"));
    check("after a failed save");
    EXPECT_EQ(get_history(stores, 1000).size(), 1u);
    ASSERT_TRUE(clear_history(stores));
    check("cleared");
}

// Visits change the kept records in place once the file holds the change; a reader asking for
// the entries' JSON meanwhile gets it built beside them, and neither loses the other's work.
TEST_F(StoreTest, ReadersOfTheHistorysJsonDuringVisitsSeeWholeListsAndLoseNoVisit) {
    ASSERT_TRUE(record_visit(stores, "first.eth", "/", "First", std::nullopt));
    auto store = stores.open(StoreFile::History);
    ASSERT_TRUE(store);
    std::atomic<bool> visiting = true;
    auto reader = std::async(std::launch::async, [&] {
        std::size_t seen = 1;
        while (visiting) {
            const auto entries = (*store)->get("entries");
            if (!entries || entries->size() < seen) return false;  // a list shrank, or went
            seen = entries->size();
        }
        return true;
    });
    for (int i = 0; i < 60; ++i) {
        now_ms += i % 2;
        ASSERT_TRUE(record_visit(stores, fmt::format("site{}.eth", i % 40), "/", "S", std::nullopt));
    }
    visiting = false;
    EXPECT_TRUE(reader.get());
    EXPECT_EQ(get_history(stores, 1000).size(), 41u);
    EXPECT_EQ((*store)->get("entries"), Json::parse(file("history.json"))["entries"]);
    Stores after_restart = reopened();
    EXPECT_EQ(get_history(after_restart, 1000), get_history(stores, 1000));
}

// A child process saves two documents in turn as fast as it can and is killed at a random
// moment: the file on disk is always one of the two, whole.
TEST_F(StoreTest, AProcessKilledWhileSavingLeavesTheOldOrTheNewDocument) {
    auto tabs = [](const std::string& title) {
        std::vector<SessionTab> list;
        for (std::size_t i = 0; i < MAX_RESTORED_TABS; ++i)
            list.push_back({fmt::format("site{}.eth", i), "/some/path/a/little/longer/than/most", title});
        return list;
    };
    const auto first = tabs("first"), second = tabs("second");
    ASSERT_TRUE(save_session(stores, first));
    std::mt19937 random(42);
    for (int round = 0; round < 8; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Stores own(dir);
            for (int i = 0;; ++i) (void)save_session(own, i % 2 ? first : second);
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(2'000, 40'000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        auto on_disk = reopened();
        auto read = get_session(on_disk);
        EXPECT_TRUE(read == first || read == second) << "round " << round << ": " << read.size() << " tabs";
        EXPECT_EQ(files_in(dir), std::vector<std::filesystem::path>{"session.json"}) << "no temporary is left behind";
    }
}

}  // namespace
}  // namespace nerim::store
