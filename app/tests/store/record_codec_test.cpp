/*
 * Checks how parsed JSON becomes plain values and records, and how records become JSON again, down
 * to the exact text of the errors. The table-driven cases flatten a reading result into one
 * string, through `outcome` for plain values and `record_outcome` for records, so that an expected
 * success and an expected failure fit the same column. Records are compared after a trip through
 * `to_answer`, so the reader tests also depend on that writer's field order and on how it shows
 * absent fields. The tests share no state and can run in any order.
 */
#include "store/record_codec.hpp"
#include "store/records.hpp"

#include <gtest/gtest.h>

namespace nerim::store {
namespace {

// Renders a reading result the way the tests compare it: the value's JSON, or "error: <text>".
template <class T>
std::string outcome(const Read<T>& read) {
    // A failed read holds no value, so this test comes before `*read`. The prefix cannot be
    // mistaken for a text value: a string that itself began with `error: ` would be dumped with
    // its surrounding quotes.
    if (!read) return "error: " + read.error();
    return Json(*read).dump();
}

// Same rendering for records, which go through `to_answer` so that the expected text shows the
// defaults a reader filled in as well as the fields that were present.
template <class R>
std::string record_outcome(const Read<R>& read) {
    if (!read) return "error: " + read.error();
    return to_answer(*read).dump();
}

// One JSON value is given to four readers. An integer out of range is an `invalid value`, while a
// value of another kind is an `invalid type`. The kind comes from the parser: 18446744073709551615
// is still an integer, but one more no longer fits 64 bits and becomes a floating point number, so
// even the u64 reader reports a type error. Whole numbers written as `2.0` or `1e3` are refused
// too, and the message shows the parsed number (`1000.0`), not its spelling in the input.
TEST(ValueReaders, AcceptOrRejectEachJsonKindWithTheReadersTexts) {
    struct Case {
        const char* json;
        const char* u32;
        const char* u64;
        const char* i32;
        // A string that is read successfully is dumped again, so this column holds quoted and
        // escaped JSON text rather than the bare characters.
        const char* text;
    } cases[] = {
        {"5", "5", "5", "5", "error: invalid type: integer `5`, expected a string"},
        {"4294967295", "4294967295", "4294967295", "error: invalid value: integer `4294967295`, expected i32",
         "error: invalid type: integer `4294967295`, expected a string"},
        {"4294967296", "error: invalid value: integer `4294967296`, expected u32", "4294967296",
         "error: invalid value: integer `4294967296`, expected i32",
         "error: invalid type: integer `4294967296`, expected a string"},
        {"18446744073709551615", "error: invalid value: integer `18446744073709551615`, expected u32",
         "18446744073709551615", "error: invalid value: integer `18446744073709551615`, expected i32",
         "error: invalid type: integer `18446744073709551615`, expected a string"},
        {"18446744073709551616", "error: invalid type: floating point `18446744073709552000.0`, expected u32",
         "error: invalid type: floating point `18446744073709552000.0`, expected u64",
         "error: invalid type: floating point `18446744073709552000.0`, expected i32",
         "error: invalid type: floating point `18446744073709552000.0`, expected a string"},
        {"-1", "error: invalid value: integer `-1`, expected u32", "error: invalid value: integer `-1`, expected u64",
         "-1", "error: invalid type: integer `-1`, expected a string"},
        {"-2147483649", "error: invalid value: integer `-2147483649`, expected u32",
         "error: invalid value: integer `-2147483649`, expected u64",
         "error: invalid value: integer `-2147483649`, expected i32",
         "error: invalid type: integer `-2147483649`, expected a string"},
        {"2.0", "error: invalid type: floating point `2.0`, expected u32",
         "error: invalid type: floating point `2.0`, expected u64",
         "error: invalid type: floating point `2.0`, expected i32",
         "error: invalid type: floating point `2.0`, expected a string"},
        {"1e3", "error: invalid type: floating point `1000.0`, expected u32",
         "error: invalid type: floating point `1000.0`, expected u64",
         "error: invalid type: floating point `1000.0`, expected i32",
         "error: invalid type: floating point `1000.0`, expected a string"},
        {"0.001", "error: invalid type: floating point `0.001`, expected u32",
         "error: invalid type: floating point `0.001`, expected u64",
         "error: invalid type: floating point `0.001`, expected i32",
         "error: invalid type: floating point `0.001`, expected a string"},
        {"-2.5", "error: invalid type: floating point `-2.5`, expected u32",
         "error: invalid type: floating point `-2.5`, expected u64",
         "error: invalid type: floating point `-2.5`, expected i32",
         "error: invalid type: floating point `-2.5`, expected a string"},
        {"2.5", "error: invalid type: floating point `2.5`, expected u32",
         "error: invalid type: floating point `2.5`, expected u64",
         "error: invalid type: floating point `2.5`, expected i32",
         "error: invalid type: floating point `2.5`, expected a string"},
        {R"("a\"b\n")", R"(error: invalid type: string "a\"b\n", expected u32)",
         R"(error: invalid type: string "a\"b\n", expected u64)",
         R"(error: invalid type: string "a\"b\n", expected i32)", R"("a\"b\n")"},
        {"null", "error: invalid type: null, expected u32", "error: invalid type: null, expected u64",
         "error: invalid type: null, expected i32", "error: invalid type: null, expected a string"},
        {"true", "error: invalid type: boolean `true`, expected u32",
         "error: invalid type: boolean `true`, expected u64", "error: invalid type: boolean `true`, expected i32",
         "error: invalid type: boolean `true`, expected a string"},
        {"[1]", "error: invalid type: sequence, expected u32", "error: invalid type: sequence, expected u64",
         "error: invalid type: sequence, expected i32", "error: invalid type: sequence, expected a string"},
        {"{}", "error: invalid type: map, expected u32", "error: invalid type: map, expected u64",
         "error: invalid type: map, expected i32", "error: invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        // Malformed JSON in a row would throw here, before a reader is called; the rows must be
        // valid JSON even where they expect an error.
        Json value = Json::parse(c.json);
        EXPECT_EQ(outcome(read_u32(value)), c.u32) << c.json;
        EXPECT_EQ(outcome(read_u64(value)), c.u64) << c.json;
        EXPECT_EQ(outcome(read_i32(value)), c.i32) << c.json;
        EXPECT_EQ(outcome(read_text(value)), c.text) << c.json;
    }
}

TEST(ValueReaders, OptionalTextBooleanNumberAndListReaders) {
    // The check is on the inner optional: null is a successful read that holds no text, not an
    // error.
    EXPECT_FALSE(read_optional_text(Json(nullptr)).value());
    EXPECT_EQ(read_optional_text(Json(7)).error(), "invalid type: integer `7`, expected a string");
    // Numbers are not converted to booleans, not even 1.
    EXPECT_EQ(read_bool(Json(1)).error(), "invalid type: integer `1`, expected a boolean");
    // The conversion goes one way: an integer is accepted as f64, although the integer readers
    // refuse a floating point `2.0`.
    EXPECT_EQ(read_f64(Json(10)).value(), 10.0);
    EXPECT_EQ(read_f64(Json("x")).error(), "invalid type: string \"x\", expected f64");
    // One bad element fails the whole list, and the error is the element's own text, without its
    // position.
    EXPECT_EQ(read_text_list(Json::parse(R"(["a",2])")).error(), "invalid type: integer `2`, expected a string");
    EXPECT_EQ(read_text_list(Json::parse("{}")).error(), "invalid type: map, expected a sequence");
    EXPECT_EQ(read_optional_json(Json(nullptr)).value(), std::nullopt);
    // `false` is a value that is present; it must not be confused with null, which gives an empty
    // optional.
    EXPECT_EQ(read_optional_json(Json(false)).value(), Json(false));
}

// A bookmark can be read from an object or from an array in field order. In an object a missing
// `favicon` becomes null and unknown fields are ignored. In an array the favicon's place must be
// filled: two elements fail with length 2, not 3. Elements are read before a surplus is reported,
// so `["a.eth",1,null,5,6]` fails on the 1 and not on its length.
TEST(RecordReaders, BookmarkObjectAndArrayForms) {
    struct Case {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"({"domain":"a.eth","title":"A","favicon":null,"created_at":5})",
         R"({"domain":"a.eth","title":"A","favicon":null,"created_at":5})"},
        {R"({"created_at":5,"title":"A","domain":"a.eth"})",
         R"({"domain":"a.eth","title":"A","favicon":null,"created_at":5})"},
        {R"({"domain":"a","domain":"b","title":"T","created_at":1,"extra":{"x":[1,2]}})",
         R"({"domain":"b","title":"T","favicon":null,"created_at":1})"},
        // `created_at` is read before `title`: its fault is the one reported.
        {R"({"domain":"a","title":7,"created_at":"5"})", "error: invalid type: string \"5\", expected u64"},
        {R"({"domain":"a","created_at":5})", "error: missing field `title`"},
        {R"({"title":"t"})", "error: missing field `domain`"},
        {R"(["a.eth","A",null,5])", R"({"domain":"a.eth","title":"A","favicon":null,"created_at":5})"},
        {R"(["a.eth","A",null])", "error: invalid length 3, expected struct Bookmark with 4 elements"},
        {R"(["a.eth","A",null,5,6])", "error: invalid length 5, expected fewer elements in array"},
        {R"(["a.eth",1,null,5,6])", "error: invalid type: integer `1`, expected a string"},
        {R"(["a.eth","A"])", "error: invalid length 2, expected struct Bookmark with 4 elements"},
        {R"("a.eth")", "error: invalid type: string \"a.eth\", expected struct Bookmark"},
        {"null", "error: invalid type: null, expected struct Bookmark"},
    };
    // The parser keeps the last value of a repeated key, so the row with two domains reaches the
    // reader with `b` alone.
    for (const auto& c : cases)
        EXPECT_EQ(record_outcome(bookmark_from_value(Json::parse(c.json))), c.expected) << c.json;
}

TEST(RecordReaders, HistoryWindowSessionAndSidePanelRules) {
    auto history = [](const Json& v) { return record_outcome(history_entry_from_value(v)); };
    auto window = [](const Json& v) { return record_outcome(window_state_from_value(v)); };
    auto tab = [](const Json& v) { return record_outcome(session_tab_from_value(v)); };
    auto panel = [](const Json& v) { return record_outcome(side_panel_state_from_value(v)); };
    auto frequent = [](const Json& v) { return record_outcome(frequent_visit_from_value(v)); };

    const char* entry = R"({"domain":"d","path":"/","title":"t","last_visited":1,"visit_count":%s})";
    // Splices the number in as raw text, so that spellings such as `2.0` and `1e3` reach the
    // parser as they are. The 2 is the length of the `%s` placeholder; without the placeholder in
    // the template, `replace` would throw.
    auto with_count = [&](const char* count) {
        std::string text = entry;
        text.replace(text.find("%s"), 2, count);
        return Json::parse(text);
    };
    // The error of a field is passed on as it is, without the field's name.
    EXPECT_EQ(history(with_count("4294967296")), "error: invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(history(with_count("-1")), "error: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(history(with_count("2.0")), "error: invalid type: floating point `2.0`, expected u32");
    EXPECT_EQ(history(with_count("1e3")), "error: invalid type: floating point `1000.0`, expected u32");
    // The largest u32 is still accepted, and the favicon left out of the template comes back as
    // null.
    EXPECT_EQ(history(with_count("4294967295")),
              R"({"domain":"d","path":"/","title":"t","favicon":null,"last_visited":1,"visit_count":4294967295})");
    EXPECT_EQ(history(Json::parse(R"(["d","/","t",null,1])")),
              "error: invalid length 5, expected struct HistoryEntry with 6 elements");
    EXPECT_EQ(frequent(Json::parse(R"(["d","t"])")),
              "error: invalid length 2, expected struct FrequentVisit with 4 elements");
    EXPECT_EQ(frequent(Json::parse("3")), "error: invalid type: integer `3`, expected struct FrequentVisit");

    // Negative positions and a zero size are read as they stand; the reader sets no minimum size.
    EXPECT_EQ(window(Json::parse(R"({"x":-8,"y":-8,"width":0,"height":0,"maximized":false})")),
              R"({"x":-8,"y":-8,"width":0,"height":0,"maximized":false})");
    // A missing `maximized` is an error, not false.
    EXPECT_EQ(window(Json::parse(R"({"x":-8,"y":-8,"width":0,"height":0})")), "error: missing field `maximized`");
    // One past the largest i32, 2147483647.
    EXPECT_EQ(window(Json::parse(R"({"x":2147483648,"y":0,"width":0,"height":0,"maximized":false})")),
              "error: invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(window(Json::parse(R"({"x":1.5,"y":0,"width":0,"height":0,"maximized":false})")),
              "error: invalid type: floating point `1.5`, expected i32");
    EXPECT_EQ(window(Json::parse(R"({"x":1,"y":0,"width":0,"height":0,"maximized":"no"})")),
              "error: invalid type: string \"no\", expected a boolean");
    EXPECT_EQ(window(Json::parse(R"([1,2,3,4])")),
              "error: invalid length 4, expected struct WindowState with 5 elements");

    EXPECT_EQ(tab(Json::parse(R"(["d","/p","T"])")), R"({"domain":"d","path":"/p","title":"T"})");
    EXPECT_EQ(tab(Json::parse(R"(["d","/p"])")), "error: invalid length 2, expected struct SessionTab with 3 elements");
    EXPECT_EQ(tab(Json::parse(R"({"domain":"d","title":"T","pinned":true})")), "error: missing field `path`");

    // Here an empty object is enough, as the four fields have defaults, among them a width of 380.
    EXPECT_EQ(panel(Json::parse("{}")), R"({"open":false,"pinned":false,"width":380,"agent":null})");
    // Unlike the arrays above, a short one is accepted: places left out at the end take their
    // defaults.
    EXPECT_EQ(panel(Json::parse("[true]")), R"({"open":true,"pinned":false,"width":380,"agent":null})");
    // Defaults replace absent fields only; a width that is present but bad still fails the read.
    EXPECT_EQ(panel(Json::parse(R"({"width":-5})")), "error: invalid value: integer `-5`, expected u32");
    EXPECT_EQ(panel(Json::parse(R"({"width":3.5})")), "error: invalid type: floating point `3.5`, expected u32");
    // Short arrays are allowed, but a fifth element is still one too many.
    EXPECT_EQ(panel(Json::parse(R"([false,false,380,null,1])")),
              "error: invalid length 5, expected fewer elements in array");
}

TEST(RecordReaders, InstalledAgentDefaultsAndRequiredFields) {
    auto minimal = installed_agent_from_value(Json::parse(R"({"name":"a.kiv","label":"a","installed_at":7})"));
    // Stops the test here on failure, since the next check dereferences the result.
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(to_answer(*minimal).dump(),
              R"({"name":"a.kiv","label":"a","display_name":null,"description":null,"icon":null,"endpoints":[],)"
              R"("manifest_status":"","verified":false,"manifest_uri":null,"resolved_via":null,"installed_at":7,)"
              R"("last_used":0,"last_refreshed":0,"order":0})");
    EXPECT_EQ(installed_agent_from_value(Json::parse(R"({"name":"a.kiv","label":"a"})")).error(),
              "missing field `installed_at`");
    // `installed_at` is the eleventh field, so ten elements end just before a required one. The
    // next case adds it and succeeds, with `last_used`, `last_refreshed` and `order` left out.
    EXPECT_EQ(installed_agent_from_value(Json::parse(R"(["a.kiv","a",null,null,null,[],"",false,null,null])")).error(),
              "invalid length 10, expected struct InstalledAgent with 14 elements");
    auto short_array =
        installed_agent_from_value(Json::parse(R"(["a.kiv","a",null,null,null,[],"",false,null,null,7])"));
    ASSERT_TRUE(short_array) << short_array.error();
    EXPECT_EQ(short_array->installed_at, 7u);
    // A fault inside a nested endpoint fails the whole agent with the endpoint's own error text.
    EXPECT_EQ(installed_agent_from_value(
                  Json::parse(R"({"name":"a","label":"a","installed_at":1,"endpoints":[{"url":"u"}]})"))
                  .error(),
              "missing field `protocol`");
}

// The two writers differ in key order: answers follow the order of the fields, while store values
// are sorted by the bytes of their keys, so `description` comes before `display_name` and both
// before `name`.
TEST(RecordWriters, AnswersFollowFieldOrderAndStoreValuesByteOrder) {
    InstalledAgent agent;
    agent.name = "a.kiv";
    agent.label = "a";
    agent.endpoints = {{"mcp", "http://127.0.0.1:1/", std::nullopt}};
    // The endpoint's empty third field is left out altogether, whereas an agent's own empty fields
    // are written as null.
    EXPECT_EQ(to_answer(agent)["endpoints"].dump(), R"([{"protocol":"mcp","url":"http://127.0.0.1:1/"}])");
    EXPECT_EQ(to_store_value(agent).dump(),
              R"({"description":null,"display_name":null,"endpoints":[{"protocol":"mcp","url":"http://127.0.0.1:1/"}],)"
              R"("icon":null,"installed_at":0,"label":"a","last_refreshed":0,"last_used":0,"manifest_status":"",)"
              R"("manifest_uri":null,"name":"a.kiv","order":0,"resolved_via":null,"verified":false})");
    HistoryEntry entry{"d", "/", "t", std::nullopt, 1, 2};
    EXPECT_EQ(to_store_value(entry).dump(),
              R"({"domain":"d","favicon":null,"last_visited":1,"path":"/","title":"t","visit_count":2})");
    // An absent record is answered with null, not with an empty object.
    EXPECT_EQ(to_answer(std::optional<WindowState>{}).dump(), "null");
    EXPECT_EQ(to_answer(std::vector<SessionTab>{{"d", "/", "t"}}).dump(), R"([{"domain":"d","path":"/","title":"t"}])");
}

}  // namespace
}  // namespace nerim::store
