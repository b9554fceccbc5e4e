/*
 * Checks which log records a filter text lets through, using a table of text, level, target and
 * expected verdict, and then checks the most verbose level a filter can pass. The table hands each
 * text straight to LogFilter::from_env, so the process environment is neither read nor changed by
 * the tests' own code. Rows mostly sit on a boundary, where a neighbouring rule would give the
 * opposite verdict.
 */
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "log/log_filter.hpp"

namespace nerim::log {
namespace {

struct FilterCase {
    const char* variable;  // null: unset
    Level level;
    const char* target;
    bool passes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FilterCase. A null text is replaced because streaming a null char pointer is undefined.
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << '"' << (c.variable ? c.variable : "(unset)") << "\" " << static_cast<int>(c.level) << ' ' << c.target;
}

// Empty because it only ties the parameter type to the test; the suite's rows arrive through
// GetParam().
class FilterFromEnvironment : public ::testing::TestWithParam<FilterCase> {};

// For the row "warn" with Level::Info, the filter must refuse, and with Level::Warn it must allow:
// the configured level itself is included.
TEST_P(FilterFromEnvironment, LetsThroughExactlyTheConfiguredLevels) {
    const auto& c = GetParam();
    EXPECT_EQ(LogFilter::from_env(c.variable).allows(c.level, c.target), c.passes)
        << (c.variable ? c.variable : "(unset)") << " / " << c.target;
}

// Several rows tell apart rules that look alike. In "debug,nerim::net=loud" one unreadable item
// spoils the whole text: if only that item were dropped, the bare "debug" would let the Debug
// record through. In "nerim::resolver::ens=error, nerim=debug" the Warn record for ens is refused,
// though the later and broader item would allow it. In the text that names nerim::net twice,
// "trace" would pass the Info record, so its refusal shows that the later "warn" replaced it.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterFromEnvironment,
    ::testing::Values(
        // Unset, empty or unreadable: "info".
        FilterCase{nullptr, Level::Debug, "nerim::resolver::ens", false},
        FilterCase{nullptr, Level::Info, "nerim::resolver::ens", true},
        FilterCase{nullptr, Level::Error, "anything", true}, FilterCase{"", Level::Debug, "nerim", false},
        FilterCase{"", Level::Info, "nerim", true}, FilterCase{"verbose", Level::Debug, "nerim", false},
        FilterCase{"verbose", Level::Info, "nerim", true},
        FilterCase{"debug,nerim::net=loud", Level::Debug, "nerim::net", false},
        FilterCase{"=debug", Level::Debug, "nerim", false},
        // A bare level is the default, in any case.
        FilterCase{"DEBUG", Level::Debug, "nerim::store", true}, FilterCase{"warn", Level::Info, "nerim::store", false},
        FilterCase{"warn", Level::Warn, "nerim::store", true}, FilterCase{"off", Level::Error, "nerim::store", false},
        // A target covers itself and the modules below it, not names that merely start alike.
        FilterCase{"nerim::resolver=debug", Level::Debug, "nerim::resolver", true},
        FilterCase{"nerim::resolver=debug", Level::Debug, "nerim::resolver::ens", true},
        FilterCase{"nerim::resolver=debug", Level::Debug, "nerim::resolvers", false},
        FilterCase{"nerim::resolver=debug", Level::Debug, "nerim::content", false},
        FilterCase{"nerim::resolver=debug", Level::Info, "nerim::content", true},
        // The most specific target wins, whatever the order.
        FilterCase{"nerim::resolver::ens=error, nerim=debug", Level::Debug, "nerim::resolver::dns", true},
        FilterCase{"nerim::resolver::ens=error, nerim=debug", Level::Warn, "nerim::resolver::ens", false},
        FilterCase{"nerim=debug,nerim::resolver::ens=error", Level::Error, "nerim::resolver::ens", true},
        // The last word on one target counts; blanks and empty items are ignored.
        FilterCase{" nerim::net = trace , ,nerim::net=warn ", Level::Info, "nerim::net", false},
        FilterCase{"error,nerim::gateway=off", Level::Error, "nerim::gateway", false}));

// The maximum is taken in both directions: in "error,nerim::net=debug" the target is more verbose
// than the default, while in "trace,nerim::net=off" the default stays the answer although one
// target is silenced. An empty filter gives Info, in line with the unset rows above. The results
// of parse() are dereferenced unchecked, so texts used here must be readable ones.
TEST(FilterMostVerbose, IsTheMostVerboseOfTheDefaultAndEveryTarget) {
    EXPECT_EQ(LogFilter{}.most_verbose(), Threshold::Info);
    EXPECT_EQ(LogFilter::parse("error,nerim::net=debug")->most_verbose(), Threshold::Debug);
    EXPECT_EQ(LogFilter::parse("trace,nerim::net=off")->most_verbose(), Threshold::Trace);
}

}  // namespace
}  // namespace nerim::log
