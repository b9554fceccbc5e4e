/*
 * Checks that the bookmark list keeps one entry per domain as bookmarks are added, stays in the
 * sequence of adding, and that a change is saved to bookmarks.json while an unreadable list counts
 * as empty.
 */
#include "store/bookmarks.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace nerim::store {
namespace {

using BookmarksTest = testing::StoreTest;

TEST_F(BookmarksTest, AddingADomainTwiceKeepsTheFirstBookmarkAndCaseMakesADifferentDomain) {
    ASSERT_TRUE(add_bookmark(stores, "b.eth", "First", "icon-1"));
    // The clock moves so that a second add which replaced the first would also show in created_at.
    // The title, icon and time must remain those of the first call.
    now_ms += 10;
    ASSERT_TRUE(add_bookmark(stores, "b.eth", "Second", std::nullopt));
    ASSERT_TRUE(add_bookmark(stores, "a.eth", "A", std::nullopt));
    ASSERT_TRUE(add_bookmark(stores, "B.eth", "Upper", std::nullopt));

    EXPECT_EQ(get_bookmarks(stores), (std::vector<Bookmark>{
                                         {"b.eth", "First", "icon-1", 1'700'000'000'000},
                                         {"a.eth", "A", std::nullopt, 1'700'000'000'010},
                                         {"B.eth", "Upper", std::nullopt, 1'700'000'000'010},
                                     }))
        << "in the order added, never sorted";
    EXPECT_TRUE(is_bookmarked(stores, "B.eth"));
    EXPECT_FALSE(is_bookmarked(stores, "A.eth"));
}

TEST_F(BookmarksTest, RemovingSavesEvenWhenNothingMatchesAndDropsEveryCopyOfADomain) {
    // Holds "d" twice, which add_bookmark would not produce, so the file is written by hand and
    // read by new stores.
    put("bookmarks.json", R"({"bookmarks":[{"domain":"d","title":"1","favicon":null,"created_at":1},)"
                          R"({"domain":"e","title":"2","favicon":null,"created_at":2},)"
                          R"({"domain":"d","title":"3","favicon":null,"created_at":3}]})");
    Stores fresh = reopened();
    EXPECT_TRUE(is_bookmarked(fresh, "d"));
    ASSERT_TRUE(add_bookmark(fresh, "d", "again", std::nullopt));
    // Adding a domain that is present succeeds without adding a fourth entry or tidying the
    // duplicates.
    EXPECT_EQ(get_bookmarks(fresh).size(), 3u);

    ASSERT_TRUE(remove_bookmark(fresh, "d"));
    EXPECT_EQ(get_bookmarks(fresh), (std::vector<Bookmark>{{"e", "2", std::nullopt, 2}}));

    // The file is deleted so that its return proves the save.
    std::filesystem::remove(path("bookmarks.json"));
    ASSERT_TRUE(remove_bookmark(fresh, "absent"));
    EXPECT_TRUE(std::filesystem::exists(path("bookmarks.json"))) << "saved with the same list";
}

TEST_F(BookmarksTest, AnUnreadableListAnswersEmptyAndFalse) {
    // The second record has only a domain. That spoils the whole list, including the complete
    // record before it.
    put("bookmarks.json", R"({"bookmarks":[{"domain":"d","title":"t","favicon":null,"created_at":1},{"domain":"e"}]})");
    Stores fresh = reopened();
    EXPECT_TRUE(get_bookmarks(fresh).empty());
    EXPECT_FALSE(is_bookmarked(fresh, "d"));
}

}  // namespace
}  // namespace nerim::store
