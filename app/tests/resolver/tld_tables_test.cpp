/*
 * Pins the top-level domain tables and the lookups over them. The ICANN list is stored as text and
 * split by list_lines, while the other lists are ready-made arrays. Sizes and overlaps are exact,
 * so editing a table means updating the numbers here.
 */
#include "resolver/tld_tables.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "ascii/ascii.hpp"

namespace nerim::resolver::tld_tables {
namespace {

TEST(TldTables, IcannListIsTheAlphabeticalCrLfListOf1437Entries) {
    EXPECT_EQ(icann_list_text().size(), 10905u);
    const auto tlds = list_lines(icann_list_text());
    ASSERT_EQ(tlds.size(), 1437u);
    EXPECT_EQ(tlds.front(), "aaa");
    EXPECT_EQ(tlds.back(), "zw");
    EXPECT_TRUE(std::is_sorted(tlds.begin(), tlds.end()));
    // is_sorted accepts equal neighbours, so the set size is what rules out duplicates.
    EXPECT_EQ(std::set(tlds.begin(), tlds.end()).size(), 1437u);
    for (const auto& t : tlds) EXPECT_EQ(t, ascii::lower(t));
    for (const char* absent : {"eth", "kiv"}) EXPECT_EQ(std::count(tlds.begin(), tlds.end(), absent), 0) << absent;
}

TEST(TldTables, LineRuleDropsOneCrAndSkipsEmptyLinesOnly) {
    // The second line is a lone CR, empty once that is dropped, and is skipped. " c\r\r" loses one
    // CR and keeps its leading space. The final "d" counts without a line end.
    EXPECT_EQ(list_lines("a\r\n\r\nb\n c\r\r\n\nd"), (std::vector<std::string>{"a", "b", " c\r", "d"}));
    EXPECT_TRUE(list_lines("").empty());
}

TEST(TldTables, UnstoppableAndCommonListsOverlapIcannOnlyWhereExpected) {
    EXPECT_EQ(std::set(UNSTOPPABLE_TLDS.begin(), UNSTOPPABLE_TLDS.end()).size(), 123u);
    EXPECT_EQ(std::set(COMMON_TLDS.begin(), COMMON_TLDS.end()).size(), 88u);
    const auto icann = list_lines(icann_list_text());
    std::vector<std::string_view> shared;
    // shared follows the order of UNSTOPPABLE_TLDS, so a new overlap changes the expected vector.
    for (auto t : UNSTOPPABLE_TLDS)
        if (std::count(icann.begin(), icann.end(), t)) shared.push_back(t);
    EXPECT_EQ(shared, std::vector<std::string_view>{"pg"});
    EXPECT_TRUE(is_unstoppable_tld("x"));
    EXPECT_EQ(std::vector(FREENAME_TLDS.begin(), FREENAME_TLDS.end()),
              (std::vector<std::string_view>{"kiv", "token", "hodl", "metaverse", "genesis"}));
}

TEST(TldTables, MembershipFoldsAsciiCaseOnly) {
    EXPECT_FALSE(is_unstoppable_tld("crypto"));
    EXPECT_TRUE(is_unstoppable_tld("Web3"));
    EXPECT_TRUE(is_common_tld("COM"));
    EXPECT_TRUE(is_common_tld("onion"));
    EXPECT_FALSE(is_common_tld(""));
    EXPECT_FALSE(is_common_tld("eth"));
    // The Kelvin sign folds to "k" only under Unicode rules, which these tables do not apply.
    EXPECT_FALSE(is_common_tld("\xE2\x84\xAAr"));
}

}  // namespace
}  // namespace nerim::resolver::tld_tables
