// Every argument type's accept and reject rules, through a small table of echo commands that
// uses the same readers as the browser's table.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calls.hpp"

namespace probe {

// Lives outside nerim::commands, as a record type of another module would, so its reading and
// writing have to be found from there.
struct Point {
    std::uint32_t x = 0;
    std::string label;
};

// Found by argument-dependent lookup: the type_identity<Point> tag brings in namespace probe and
// also picks the overload for this record. It must therefore stay in the same namespace as Point.
nerim::commands::Reading<Point> read_record(const nlohmann::json& value, std::type_identity<Point>) {
    if (!value.is_object()) return std::unexpected(nerim::commands::invalid_type(value, "struct Point"));
    if (!value.contains("x")) return std::unexpected(std::string("missing field `x`"));
    auto x = nerim::commands::U32::read(value["x"]);
    // The member's error is passed on unchanged, so a bad x reports "expected u32" without naming
    // the record or the field.
    if (!x) return std::unexpected(x.error());
    // An absent label reads as empty and is no error, unlike an absent x.
    return Point{*x, value.value("label", "")};
}

// Writes x before label whatever order they came in, which the record case shows by sending label
// first.
void to_json(nlohmann::ordered_json& out, const Point& point) {
    out = nlohmann::ordered_json{{"x", point.x}, {"label", point.label}};
}

}  // namespace probe

namespace nerim::commands::testing {
namespace {

// Returns what the reader produced, so the answer shows the value after conversion: for "number"
// the input 10 comes back as 10.0.
auto echo = [](auto value) { return value; };

// Built on first use and then shared by the tests below, which only read it.
const CommandTable& echo_table() {
    static const CommandTable table{
        command("text", Sync, arg<Text>("v"), echo),
        command("opt_text", Sync, arg<OptText>("v"), echo),
        command("u32", Sync, arg<U32>("v"), echo),
        command("opt_unsigned", Sync, arg<OptUnsigned>("v"), echo),
        command("number", Sync, arg<Number>("v"), echo),
        command("boolean", Sync, arg<Boolean>("v"), echo),
        command("json", Sync, arg<JsonValue>("v"), echo),
        command("record", Sync, arg<Record<probe::Point>>("v"), echo),
        command("records", Sync, arg<Records<probe::Point>>("v"), echo),
    };
    return table;
}

struct Case {
    std::string command;
    std::optional<std::string> member;  // the JSON text under "v"; none: the member is absent
    bool ok;
    std::string answer;  // JSON text of the fulfilled value, or the rejection text
};

// GoogleTest finds this through the type's namespace and uses it to name the parameter in failure
// messages; without it a Case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.command << " " << c.member.value_or("<absent>"); }

class ArgumentReading : public ::testing::TestWithParam<Case> {};

TEST_P(ArgumentReading, AcceptsOrRejectsWithTheReadersText) {
    const Case& c = GetParam();
    auto payload = nlohmann::json::object();
    // An absent member and a null one are different inputs: with none, the payload stays an empty
    // object, and the required types report a missing key instead of a wrong type.
    if (c.member) payload["v"] = parse(*c.member);
    Calls calls;
    const auto reply = calls.call(echo_table(), c.command, payload);
    ASSERT_TRUE(reply.handled);
    ASSERT_EQ(reply.answers.size(), 1u);
    EXPECT_EQ(reply.answers[0].ok, c.ok);
    // Success is compared as text because JSON values compare by number: 10 and 10.0 would be
    // equal, and a reader that kept the integer would go unnoticed. A rejection is compared in
    // full, with the prefix that names the argument and the command.
    if (c.ok) EXPECT_EQ(reply.answers[0].value.dump(), c.answer);
    else EXPECT_EQ(reply.answers[0].value, Value("invalid args `v` for command `" + c.command + "`: " + c.answer));
}

// The rows put "command" and the command's name in front, so the complete rejection names the
// command twice.
const std::string missing = "missing required key v";

// Two kinds of number errors are told apart. "Invalid value" is an integer outside the range, such
// as -1 or 4294967296 for u32; "invalid type" is a number written as a float, so 3.0 and 1e2 fail
// although they are whole. 18446744073709551616 is 2^64, one more than 64 bits hold, so the parser
// has already made it a float and the message shows it rounded.
INSTANTIATE_TEST_SUITE_P(
    EveryType, ArgumentReading,
    ::testing::Values(
        // text: a string, unchanged
        Case{"text", R"(" a b ")", true, R"(" a b ")"}, Case{"text", R"("")", true, R"("")"},
        Case{"text", "null", false, "invalid type: null, expected a string"},
        Case{"text", "5", false, "invalid type: integer `5`, expected a string"},
        Case{"text", "[]", false, "invalid type: sequence, expected a string"},
        Case{"text", std::nullopt, false, "command text " + missing},
        // optional text: absent and null are no value
        Case{"opt_text", std::nullopt, true, "null"}, Case{"opt_text", "null", true, "null"},
        Case{"opt_text", R"("x")", true, R"("x")"},
        Case{"opt_text", "1.5", false, "invalid type: floating point `1.5`, expected a string"},
        Case{"opt_text", "{}", false, "invalid type: map, expected a string"},
        // u32: whole JSON integers 0..4294967295 only
        Case{"u32", "0", true, "0"}, Case{"u32", "4294967295", true, "4294967295"},
        Case{"u32", "3.0", false, "invalid type: floating point `3.0`, expected u32"},
        Case{"u32", "1e2", false, "invalid type: floating point `100.0`, expected u32"},
        Case{"u32", "4294967296", false, "invalid value: integer `4294967296`, expected u32"},
        Case{"u32", "-1", false, "invalid value: integer `-1`, expected u32"},
        Case{"u32", R"("3")", false, R"(invalid type: string "3", expected u32)"},
        Case{"u32", "true", false, "invalid type: boolean `true`, expected u32"},
        Case{"u32", "null", false, "invalid type: null, expected u32"},
        Case{"u32", std::nullopt, false, "command u32 " + missing},
        // optional unsigned: 64-bit, absent and null are no value
        Case{"opt_unsigned", std::nullopt, true, "null"}, Case{"opt_unsigned", "null", true, "null"},
        Case{"opt_unsigned", "18446744073709551615", true, "18446744073709551615"},
        Case{"opt_unsigned", "-1", false, "invalid value: integer `-1`, expected u64"},
        Case{"opt_unsigned", "2.5", false, "invalid type: floating point `2.5`, expected u64"},
        Case{"opt_unsigned", "18446744073709551616", false,
             "invalid type: floating point `18446744073709552000.0`, expected u64"},
        // number: any JSON number as a 64-bit float
        Case{"number", "10", true, "10.0"}, Case{"number", "-2.5", true, "-2.5"}, Case{"number", "-7", true, "-7.0"},
        Case{"number", "1e-7", true, "1e-07"},
        Case{"number", R"("1")", false, R"(invalid type: string "1", expected f64)"},
        Case{"number", "null", false, "invalid type: null, expected f64"},
        Case{"number", std::nullopt, false, "command number " + missing},
        // boolean
        Case{"boolean", "false", true, "false"},
        Case{"boolean", "1", false, "invalid type: integer `1`, expected a boolean"},
        Case{"boolean", "null", false, "invalid type: null, expected a boolean"},
        // JSON value: anything, null included, but it must be there
        Case{"json", "null", true, "null"},
        Case{"json", R"({"b":[1,{"c":null}],"a":2.5})", true, R"({"a":2.5,"b":[1,{"c":null}]})"},
        Case{"json", std::nullopt, false, "command json " + missing},
        // records, through the record's own reading
        Case{"record", R"({"label":"p","x":7})", true, R"({"x":7,"label":"p"})"},
        Case{"record", R"({"label":"p"})", false, "missing field `x`"},
        Case{"record", R"({"x":-3})", false, "invalid value: integer `-3`, expected u32"},
        Case{"record", "null", false, "invalid type: null, expected struct Point"},
        Case{"records", R"([{"x":1},{"x":2}])", true, R"([{"x":1,"label":""},{"x":2,"label":""}])"},
        Case{"records", "[]", true, "[]"},
        Case{"records", R"([{"x":1},{"x":2.0}])", false, "invalid type: floating point `2.0`, expected u32"},
        Case{"records", R"({"x":1})", false, "invalid type: map, expected a sequence"},
        Case{"records", "null", false, "invalid type: null, expected a sequence"}));

TEST(ArgumentReading, FoundStringsAreQuotedWithEscapes) {
    Calls calls;
    const auto reply = calls.call(echo_table(), "u32", nlohmann::json{{"v", "a\"b\\c\nd\te\x01"}});
    ASSERT_EQ(reply.answers.size(), 1u);
    EXPECT_EQ(reply.answers[0].value,
              Value(R"(invalid args `v` for command `u32`: invalid type: string "a\"b\\c\nd\te\u{1}", expected u32)"));
}

TEST(ArgumentReading, IntegersBuiltInCodeReadLikeParsedOnes) {
    // Values built in C++ hold non-negative integers as signed numbers.
    Calls calls;
    // The JSON library stores a parsed 7 as unsigned but one made from a C++ int as signed, so a
    // reader that accepted just the unsigned kind would refuse this. The sign itself is still
    // checked, as -7 shows.
    EXPECT_EQ(calls.call(echo_table(), "u32", nlohmann::json{{"v", 7}}).answers.at(0).value, Value(7));
    EXPECT_FALSE(calls.call(echo_table(), "u32", nlohmann::json{{"v", -7}}).answers.at(0).ok);
}

TEST(ArgumentReading, APayloadThatIsNoObjectHasNoMembers) {
    Calls calls;
    // None of these is searched for a value: the array's element is not taken by position, and the
    // string "v" is not taken for the key. A required argument is then missing, while an optional
    // one has no value and succeeds with null.
    for (const auto* payload : {"null", "[1]", R"("v")", "3"}) {
        const auto required = calls.call(echo_table(), "text", parse(payload));
        ASSERT_EQ(required.answers.size(), 1u) << payload;
        EXPECT_EQ(required.answers[0].value, Value("invalid args `v` for command `text`: command text " + missing));
        const auto optional = calls.call(echo_table(), "opt_unsigned", parse(payload));
        ASSERT_EQ(optional.answers.size(), 1u) << payload;
        EXPECT_TRUE(optional.answers[0].ok);
        EXPECT_EQ(optional.answers[0].value, Value(nullptr));
    }
}

TEST(ArgumentReading, KeysMatchExactlyAndOtherMembersAreIgnored) {
    Calls calls;
    // The near misses differ by case and by a leading blank. Both stand beside the real key, so a
    // lookup that folded case or trimmed could pick the wrong text.
    const auto reply = calls.call(echo_table(), "text", parse(R"({"V":"upper"," v":"blank","v":"x","state":1})"));
    EXPECT_EQ(reply.answers.at(0).value, Value("x"));
    // With the wrong case alone the argument counts as missing and the call is rejected.
    const auto wrong_case = calls.call(echo_table(), "text", parse(R"({"V":"upper"})"));
    EXPECT_FALSE(wrong_case.answers.at(0).ok);
}

}  // namespace
}  // namespace nerim::commands::testing
