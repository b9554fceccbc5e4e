/*
 * Checks the browsing history: a list of visited pages, newest first and limited in length, and
 * beside it a list of visit counts per domain kept for pages the user has hidden. Both lists share
 * history.json. Recording a visit updates or adds a page, hiding a page moves its visits into the
 * domain's kept count, and the frequent sites are worked out from both lists together. Deleting a
 * page drops its visits, and deleting a domain drops its kept count as well. The later tests
 * compare random visits with a simple model, run visits and deletions on several threads, and
 * check visits handed to the background writer.
 */
#include "store/history.hpp"

#include <algorithm>
#include <limits>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/keys.hpp"
#include "store_fixture.hpp"

namespace nerim::store {
namespace {

// Gives the tests a short way to record a visit at the fixture's clock, to store a list directly,
// and to compare pages by name.
class HistoryTest : public testing::StoreTest {
protected:
    void visit(const std::string& domain, const std::string& path, const std::string& title,
               std::optional<std::string> favicon = std::nullopt) {
        ASSERT_TRUE(record_visit(stores, domain, path, title, std::move(favicon)));
    }

    // Stores the entries as they are, bypassing record_visit's ordering and limit.
    void store_entries(const std::vector<HistoryEntry>& entries) {
        auto store = stores.open(StoreFile::History);
        ASSERT_TRUE(store);
        ASSERT_TRUE(save(**store, ENTRIES_KEY, entries));
    }

    // Joins domain and path in the sequence of the list, so one comparison covers both which pages
    // are there and how they are sorted.
    std::vector<std::string> pages(const std::vector<HistoryEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.domain + e.path);
        return out;
    }
};

TEST_F(HistoryTest, ARepeatedVisitCountsOnceMoreTakesTheNewTitleAndIconAndMovesToTheFront) {
    visit("a.eth", "/", "Old", "icon");
    now_ms += 1;
    visit("b.eth", "/", "B");
    visit("a.eth", "/x", "Other path");
    visit("A.eth", "/", "Upper case");
    now_ms += 1;
    visit("a.eth", "/", "New");

    auto history = get_history(stores, std::nullopt);
    // The page visited twice leads with its time of +2. The other three share +1 and keep the
    // sequence they were recorded in. Another path or another letter case makes a different page.
    EXPECT_EQ(pages(history), (std::vector<std::string>{"a.eth/", "b.eth/", "a.eth/x", "A.eth/"}));
    // The second visit had no icon, and that replaces the old one; the count is 2.
    EXPECT_EQ(history[0], (HistoryEntry{"a.eth", "/", "New", std::nullopt, 1'700'000'000'002, 2}));
}

TEST_F(HistoryTest, TheOldestEntryGoesWhenTheListIsFullAndAVisitBefore1970IsStampedZero) {
    std::vector<HistoryEntry> full;
    // Times fall from 5000 to 4002, and the last two entries, d998 and d999, both get 4002. The
    // 1000 entries fill the list exactly, so the next new page pushes one out.
    for (int i = 0; i < 1000; ++i)
        full.push_back({fmt::format("d{}", i), "/", "t", std::nullopt, 5000u - (i < 998 ? i : 998), 1});
    store_entries(full);  // the last two share the oldest time; the later one in the list goes first

    now_ms = 9000;
    visit("new.eth", "/", "N");
    // A limit above the cap, so the answer is the whole list and its size shows the cap at work.
    auto history = get_history(stores, 2000);
    ASSERT_EQ(history.size(), 1000u);
    EXPECT_EQ(history.front().domain, "new.eth");
    // d999, the later of the two oldest, was dropped.
    EXPECT_EQ(history.back().domain, "d998");

    // Stored times are unsigned. Converted directly, a negative clock would become a huge number
    // and put the page at the front for good; it is stored as 0 instead.
    now_ms = -1000;
    visit("past.eth", "/", "P");
    history = get_history(stores, 2000);
    ASSERT_EQ(history.size(), 1000u);
    EXPECT_EQ(history.back().domain, "d998") << "a page stamped 0 sorts last and is dropped at once";
}

TEST_F(HistoryTest, VisitCountsSaturateInsteadOfWrapping) {
    // Starts at the largest 32-bit count, 4294967295, where one more visit would wrap to 0.
    store_entries({{"a", "/", "t", std::nullopt, 1, std::numeric_limits<std::uint32_t>::max()}});
    visit("a", "/", "t");
    EXPECT_EQ(get_history(stores, std::nullopt).at(0).visit_count, std::numeric_limits<std::uint32_t>::max());

    // Hiding removes the page and keeps its full count for the domain. The next visit therefore
    // creates a new entry with count 1, and hiding that one adds 1 to a kept count already at the
    // maximum. This covers the second place where counts are added.
    ASSERT_TRUE(hide_from_recent(stores, "a", "/"));
    visit("a", "/", "t");
    ASSERT_TRUE(hide_from_recent(stores, "a", "/"));
    EXPECT_EQ(get_frequent_visited(stores).at(0).visit_count, std::numeric_limits<std::uint32_t>::max());
}

TEST_F(HistoryTest, LimitsOfGetAndSearch) {
    std::vector<HistoryEntry> many;
    // d149 gets the latest time, 1149, though it is stored last.
    for (int i = 0; i < 150; ++i) many.push_back({fmt::format("d{}", i), "/", "t", std::nullopt, 1000u + i, 1});
    store_entries(many);  // stored oldest first: answers sort them

    // No limit means 100, zero gives an empty answer, and a limit beyond the list gives the 150
    // there are. The largest 64-bit value must not overflow on the way.
    struct Case {
        std::optional<std::uint64_t> limit;
        std::size_t size;
    } cases[] = {
        {std::nullopt, 100}, {0, 0}, {3, 3}, {1'000'000, 150}, {std::numeric_limits<std::uint64_t>::max(), 150}};
    for (const auto& c : cases) {
        auto history = get_history(stores, c.limit);
        EXPECT_EQ(history.size(), c.size);
        if (!history.empty()) {
            EXPECT_EQ(history.front().domain, "d149");
        }
        // An empty query matches every entry, so search has to agree with get_history in sequence
        // as well as in limit.
        EXPECT_EQ(search_history(stores, "", c.limit), history);
    }
}

TEST_F(HistoryTest, SearchComparesDomainsAndTitlesInUnicodeLowerCase) {
    // The times fall from 6 to 1, so matches come back in the sequence written here.
    store_entries({
        {"vitalik.ETH", "/", "Home", std::nullopt, 6, 1},
        {"x.com", "/eth", "Nothing", std::nullopt, 5, 1},
        {"news.org", "/", "Ethereum News", std::nullopt, 4, 1},
        {"greek.org", "/", "ΟΔΟΣ", std::nullopt, 3, 1},
        {"straße.de", "/", "Street", std::nullopt, 2, 1},
        {"İstanbul.tr", "/", "City", std::nullopt, 1, 1},
    });
    // Query and text are both lower-cased and the query must occur somewhere in the domain or
    // title: "ETH" finds "vitalik.ETH" by domain and "Ethereum News" by title. "STRASSE" becomes
    // "strasse", which does not contain ß, while the capital ẞ becomes ß and matches.
    struct Case {
        const char* query;
        std::vector<std::string> found;
    } cases[] = {
        {"ETH", {"vitalik.ETH/", "news.org/"}},         // paths are not searched
        {"οδος", {"greek.org/"}},                        // final sigma: ΟΔΟΣ lower-cases to οδος
        {"ΟΔΟΣ", {"greek.org/"}},
        {"ΟΔΟΣ ", {}},                                  // the query is not trimmed
        {"STRASSE", {}},                                 // lower-casing, not case folding
        {"STRAẞE", {"straße.de/"}},
        {"i̇stanbul", {"İstanbul.tr/"}},                 // İ maps to i + combining dot (full mapping)
    };
    for (const auto& c : cases) EXPECT_EQ(pages(search_history(stores, c.query, std::nullopt)), c.found) << c.query;
}

TEST_F(HistoryTest, HidingMovesVisitsIntoTheDomainsPreservedCount) {
    // Three pages of one domain with 2, 5 and 0 visits, the newest with its own title and icon, so
    // the result shows which page each part was taken from.
    store_entries({
        {"a.eth", "/new", "Newest", "n.png", 30, 2},
        {"a.eth", "/", "Home", std::nullopt, 20, 5},
        {"a.eth", "/zero", "Zero", std::nullopt, 10, 0},
        {"b.eth", "/", "B", std::nullopt, 5, 1},
    });
    ASSERT_TRUE(hide_from_recent(stores, "a.eth", "/"));
    EXPECT_EQ(pages(get_history(stores, std::nullopt)),
              (std::vector<std::string>{"a.eth/new", "a.eth/zero", "b.eth/"}));
    // The 5 visits of the hidden page are kept, under the title and icon of the domain's newest
    // page and not those of the page that was hidden.
    EXPECT_EQ(load(stores, FREQUENT_KEY), (std::vector<FrequentVisit>{{"a.eth", "Newest", "n.png", 5}}));
    // For a.eth the kept 5 and the listed 2 and 0 make 7, the same total as before hiding. Only
    // the list of recent pages has lost something.
    EXPECT_EQ(get_frequent_visited(stores),
              (std::vector<FrequentVisit>{{"a.eth", "Newest", "n.png", 7}, {"b.eth", "B", std::nullopt, 1}}));

    // The 2 visits of this page join the kept 5. The total stays 7 instead of starting again.
    ASSERT_TRUE(hide_from_recent(stores, "a.eth", "/new"));
    EXPECT_EQ(load(stores, FREQUENT_KEY), (std::vector<FrequentVisit>{{"a.eth", "Newest", "n.png", 7}}));

    // New stores without a file start from an empty history, so a "frequent" key could come only
    // from the calls below.
    std::filesystem::remove(path("history.json"));
    Stores fresh = reopened();
    ASSERT_TRUE(record_visit(fresh, "z", "/", "Z", std::nullopt));
    ASSERT_TRUE(hide_from_recent(fresh, "absent", "/"));
    EXPECT_EQ(get_history(fresh, std::nullopt).size(), 1u);
    EXPECT_FALSE((*fresh.open(StoreFile::History))->get("frequent")) << "an unknown page touches no count";
}

TEST_F(HistoryTest, HidingAnEntryWithoutVisitsNeitherLoadsNorSavesTheCounts) {
    // "frequent" holds a string where a list belongs, so loading it would fail and saving it would
    // overwrite the string. Either would show below.
    put("history.json",
        R"({"entries":[{"domain":"a","path":"/","title":"t","favicon":null,"last_visited":1,"visit_count":0}],)"
        R"("frequent":"unreadable"})");
    Stores fresh = reopened();
    ASSERT_TRUE(hide_from_recent(fresh, "a", "/"));
    EXPECT_TRUE(get_history(fresh, std::nullopt).empty());
    // With no visits to move, the page goes and the unreadable value is still there.
    EXPECT_EQ((*fresh.open(StoreFile::History))->get("frequent"), Json("unreadable"));
}

TEST_F(HistoryTest, FrequentVisitsMergeEntriesAndPreservedCountsPerDomain) {
    // Domain a has visits in both lists, and c has two pages with the same time, which tests the
    // choice of title.
    store_entries({
        {"a", "/1", "Older", "o", 10, 2},
        {"a", "/2", "Newer", std::nullopt, 20, 3},
        {"c", "/", "C1", "c1", 7, 1},
        {"c", "/x", "C2", "c2", 7, 1},  // equal latest times: the later one in the list wins
    });
    auto store = stores.open(StoreFile::History);
    ASSERT_TRUE(save(**store, FREQUENT_KEY, {{"a", "Kept", "k", 4}, {"only", "Only kept", "ok", 12}}));

    // Sorted by total: 12 for the domain that has only a kept count, 2 + 3 + 4 = 9 for a, 1 + 1 =
    // 2 for c. A listed page supplies title and icon even if its icon is absent, so a loses the
    // kept "k"; the kept ones serve only when no page is listed.
    EXPECT_EQ(get_frequent_visited(stores), (std::vector<FrequentVisit>{
                                                {"only", "Only kept", "ok", 12},
                                                {"a", "Newer", std::nullopt, 9},
                                                {"c", "C2", "c2", 2},
                                            }));
}

TEST_F(HistoryTest, DeletingAnEntryADomainOrEverything) {
    store_entries({{"a", "/", "t", std::nullopt, 3, 1},
                   {"a", "/x", "t", std::nullopt, 2, 1},
                   {"b", "/", "t", std::nullopt, 1, 1}});
    auto store = stores.open(StoreFile::History);
    ASSERT_TRUE(save(**store, FREQUENT_KEY, {{"a", "A", std::nullopt, 4}, {"b", "B", std::nullopt, 1}}));

    ASSERT_TRUE(delete_history_entry(stores, "a", "/x"));
    EXPECT_EQ(pages(get_history(stores, std::nullopt)), (std::vector<std::string>{"a/", "b/"}));
    // Unlike hiding, deletion does not carry the page's visits over either: they are simply gone.
    EXPECT_EQ(load(stores, FREQUENT_KEY).size(), 2u) << "deleting an entry keeps the counts";

    ASSERT_TRUE(delete_history_domain(stores, "a"));
    EXPECT_EQ(pages(get_history(stores, std::nullopt)), (std::vector<std::string>{"b/"}));
    // Only b remains, with 1 listed and 1 kept visit. Its title comes from the listed page, not
    // from the kept "B".
    EXPECT_EQ(get_frequent_visited(stores), (std::vector<FrequentVisit>{{"b", "t", std::nullopt, 2}}));

    ASSERT_TRUE(clear_history(stores));
    EXPECT_TRUE(get_history(stores, std::nullopt).empty());
    EXPECT_TRUE(get_frequent_visited(stores).empty());
    // Clearing writes both lists as empty rather than removing the file or its keys. The exact
    // text also fixes the indent of two spaces and the final line break.
    EXPECT_EQ(file("history.json"), "{\n  \"entries\": [],\n  \"frequent\": []\n}\n");
}

// A visit changes the kept list in place, without sorting it: the list must come out as sorting
// the whole list by time would leave it (ties, clocks that go back, stamps in the future, more
// entries than the cap, a list stored out of order), and the file must hold exactly that list as
// the pretty printer lays it out. Checked against that model over many random visits.
TEST_F(HistoryTest, VisitsLeaveTheListAndTheFileAsSortingTheWholeListWould) {
    // The samples include empty texts, quotes, a backslash, a tab and letters outside ASCII, so
    // the comparison with the file covers escaping as well as order.
    const std::vector<std::string> domains = {"a.eth", "b.eth", "ünï.eth", "x"};
    const std::vector<std::string> paths = {"/", "/p", "", "/a/long/path/of/a/page?q=\"x\"&y=1"};
    const std::vector<std::string> titles = {
        "T", "", "Back \\ slash", "日本語のページ", "tab\there", "A plain title of a page"};
    const std::vector<std::optional<std::string>> favicons = {std::nullopt, "", "https://a.eth/favicon.ico"};
    // A fixed seed, with values taken by remainder: the standard fixes the numbers of mt19937 but
    // not those of its distributions, so the visits are the same with any library and a failing
    // step can be repeated.
    std::mt19937 random(21);
    auto pick = [&](const auto& list) { return list[random() % list.size()]; };
    // The plain way to record a visit: replace the page where it stands or append it, sort the
    // whole list, cut it. Replacing in place matters for ties, because the stable sort leaves a
    // page visited again at an equal time ahead of the equals that followed it, while a new page
    // goes behind them.
    auto model_visit = [](std::vector<HistoryEntry>& model, HistoryEntry visit) {
        auto found = std::ranges::find_if(
            model, [&](const auto& e) { return e.domain == visit.domain && e.path == visit.path; });
        if (found != model.end()) {
            // A page visited again adds one to its old count, stopping at the maximum; the other
            // fields are taken from the new visit.
            visit.visit_count = found->visit_count == std::numeric_limits<std::uint32_t>::max()
                                    ? found->visit_count
                                    : found->visit_count + 1;
            *found = visit;
        } else {
            model.push_back(visit);
        }
        std::ranges::stable_sort(model, std::greater{}, &HistoryEntry::last_visited);
        // Cutting comes after sorting, so what goes is the oldest, which may be the visit just
        // made if the clock went back.
        if (model.size() > MAX_HISTORY_ENTRIES) model.resize(MAX_HISTORY_ENTRIES);
    };
    // Builds a list of distinct pages, since the index is part of the domain. Times are drawn from
    // just 40 values, 1000 to 1039, so hundreds of entries are full of ties. About one entry in
    // ten has the maximum count.
    auto entries = [&](std::size_t count, bool in_order) {
        std::vector<HistoryEntry> list;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t visits =
                random() % 10 == 0 ? std::numeric_limits<std::uint32_t>::max() : 1 + random() % 5;
            list.push_back({fmt::format("{}{}", pick(domains), i), pick(paths), pick(titles), pick(favicons),
                            static_cast<std::uint64_t>(1000 + random() % 40), visits});
        }
        if (in_order) std::ranges::stable_sort(list, std::greater{}, &HistoryEntry::last_visited);
        return list;
    };
    // The starting lists reach different paths: 995 entries grow to the cap during the run, 300
    // unsorted ones must be put in order by the first visit, and 1003 must be cut down by it.
    const struct {
        const char* what;
        std::vector<HistoryEntry> stored;
    } starts[] = {
        {"empty", {}},
        {"newest first, near the cap", entries(995, true)},
        {"out of order", entries(300, false)},
        {"more than the cap", entries(1003, true)},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.what);
        store_entries(start.stored);
        auto store = stores.open(StoreFile::History);
        // A key that the history does not use, and below it a kept count. Saving visits must carry
        // both through unchanged.
        ASSERT_TRUE((*store)->write_and_save("zzz", Json::parse(R"([1, "two"])")));
        ASSERT_TRUE(save(**store, FREQUENT_KEY, {{"a.eth", "A", std::nullopt, 3}}));
        std::vector<HistoryEntry> model = start.stored;
        for (int step = 0; step < 100; ++step) {
            now_ms = 1000 + static_cast<std::int64_t>(random() % 50);  // earlier, equal and later than stored
            // Now and then a title that cannot be written: the visit fails and changes nothing,
            // unless its entry sorts past the cap and is never written.
            const std::string title = step % 23 == 11 ? "not UTF-8 \xff" : pick(titles);
            // About a third of the visits go to a domain not seen before. The rest choose among 16
            // pages (4 domains, 4 paths), so over 100 steps pages are visited again and again.
            // Their domains carry no index, so they do not match the entries stored at the start.
            HistoryEntry visit{random() % 3 == 0 ? fmt::format("new{}.eth", step) : pick(domains),
                               pick(paths),
                               title,
                               pick(favicons),
                               static_cast<std::uint64_t>(now_ms),
                               1};
            // The visit is tried on a copy, because the model may take it over only if the store
            // accepts it.
            auto changed = model;
            model_visit(changed, visit);
            // JSON text must be valid UTF-8 and the byte 0xff never is, so a list holding that
            // title cannot be written. If the cap has already cut the entry off, the title is not
            // in the copy and the visit has to succeed.
            const bool writable =
                !title.ends_with('\xff') || std::ranges::find(changed, title, &HistoryEntry::title) == changed.end();
            ASSERT_EQ(record_visit(stores, visit.domain, visit.path, visit.title, visit.favicon).has_value(), writable)
                << "after step " << step;
            // After a refused visit the model stays as it was, so the two comparisons below prove
            // that neither the list in memory nor the file was changed.
            if (writable) model = std::move(changed);
            ASSERT_EQ(get_history(stores, 2000), model) << "after step " << step;
            // Builds the whole expected file from the model, including the two values saved before
            // the loop, to compare it byte by byte.
            Json document{{"entries", Json::array()},
                          {"frequent", Json::array({to_store_value(FrequentVisit{"a.eth", "A", std::nullopt, 3})})},
                          {"zzz", Json::parse(R"([1, "two"])")}};
            for (const auto& entry : model) document["entries"].push_back(to_store_value(entry));
            ASSERT_EQ(file("history.json"), document.dump(2) + "\n") << "after step " << step;
        }
        // Opens the file anew, so the list must also read back from disk as it was written.
        Stores after_restart = reopened();
        EXPECT_EQ(get_history(after_restart, 2000), model);
    }
}

// Navigations record visits on runtime threads while the page deletes history on the main
// thread: every changing operation holds the file's writer lock from load to save, so no visit
// is lost and no deletion is undone.
TEST_F(HistoryTest, VisitsFromManyThreadsAgainstDeletesLoseNoUpdate) {
    constexpr int threads = 4, visits = 25;
    std::vector<std::thread> navigations;
    // A thread visits a site of its own, which nobody deletes, and in turn a page of the one
    // domain the main thread keeps deleting.
    for (int t = 0; t < threads; ++t) {
        navigations.emplace_back([this, t] {
            for (int i = 0; i < visits; ++i) {
                EXPECT_TRUE(record_visit(stores, fmt::format("site{}.eth", t), "/", "S", std::nullopt));
                EXPECT_TRUE(record_visit(stores, "doomed.eth", fmt::format("/{}", t), "D", std::nullopt));
            }
        });
    }
    // How many doomed pages remain after this loop depends on timing, so nothing is checked until
    // the threads have ended.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(delete_history_domain(stores, "doomed.eth"));
    for (auto& navigation : navigations) navigation.join();
    // With the threads joined no visit can follow, so this removes the last of the doomed pages
    // and makes the result certain.
    ASSERT_TRUE(delete_history_domain(stores, "doomed.eth"));

    auto history = get_history(stores, std::nullopt);
    ASSERT_EQ(history.size(), static_cast<std::size_t>(threads));
    // All 25 visits must be counted for each site. A save built on an outdated list would leave a
    // lower count or drop the site.
    for (const auto& entry : history) EXPECT_EQ(entry.visit_count, static_cast<std::uint32_t>(visits)) << entry.domain;
    Stores after_restart = reopened();
    EXPECT_EQ(get_history(after_restart, std::nullopt), history) << "the file holds what memory holds";
}

// A visit given to the writer comes before every history operation made after it, and is on
// disk once its stores are gone, as on a clean quit.
TEST_F(HistoryTest, AVisitLeftToTheWriterIsSeenByLaterOperationsAndSavedBeforeTheStoresGo) {
    {
        // Separate stores in an inner scope, because the test has to destroy them before it looks
        // at the file; the fixture's own stores live until the test ends.
        Stores own = reopened();
        record_visit_later(own, "a.eth", "/", "A", std::nullopt);
        EXPECT_EQ(pages(get_history(own, std::nullopt)), std::vector<std::string>{"a.eth/"});
        record_visit_later(own, "b.eth", "/", "B", std::nullopt);
        ASSERT_TRUE(delete_history_entry(own, "b.eth", "/")) << "the delete comes after the visit it follows";
        // No history call follows this visit, so only the end of the stores at the closing brace
        // can bring it to disk.
        record_visit_later(own, "c.eth", "/", "C", std::nullopt);
    }
    Stores after_restart = reopened();
    // The clock stands still, so the entries keep the order they were recorded in.
    EXPECT_EQ(pages(get_history(after_restart, std::nullopt)), (std::vector<std::string>{"a.eth/", "c.eth/"}));
}

}  // namespace
}  // namespace nerim::store
