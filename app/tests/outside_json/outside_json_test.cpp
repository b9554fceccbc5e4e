// The one door for outside JSON: the depth checked over the bytes before anything is built, and
// every failure in a short text of our own.
#include "outside_json/outside_json.hpp"

#include <gtest/gtest.h>

namespace nerim::outside_json {
namespace {

std::string nested(std::size_t depth, std::string_view inside = "") {
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

TEST(OutsideJson, RefusesADocumentNestedDeeperThanTheLimitBeforeBuildingIt) {
    const std::string objects = [] {
        std::string text;
        for (std::size_t i = 0; i < MAX_DEPTH; ++i) text += R"({"a":)";
        return text + "1" + std::string(MAX_DEPTH, '}');
    }();
    const struct {
        std::string document;
        bool accepted;
    } cases[] = {
        {nested(MAX_DEPTH), true},
        {objects, true},
        {nested(MAX_DEPTH + 1), false},
        {"[" + objects + "]", false},
        {nested(100'000), false},
        // An unfinished document is measured as far as it goes.
        {std::string(100'000, '['), false},
        // Brackets inside strings are text, an escaped quote ends no string, and closing
        // brackets never make room for more.
        {nested(MAX_DEPTH - 1, R"("[[[[\"[[[[\\")"), true},
        {nested(MAX_DEPTH - 1, "\"" + std::string(1000, '[') + "\""), true},
        {R"(["\\",)" + nested(MAX_DEPTH) + "]", false},
        {"]]]]" + nested(MAX_DEPTH + 1), false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.document);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.document.substr(0, 80);
        if (!c.accepted) {
            EXPECT_EQ(check_depth(c.document).error(), "nested deeper than 256 levels");
        }
    }
    EXPECT_EQ(parse(nested(3), 2).error(), "nested deeper than 2 levels");
    EXPECT_TRUE(parse(nested(2), 2));
}

TEST(OutsideJson, SaysWhyADocumentIsNoneInAShortTextOfItsOwn) {
    const std::string digits(400'000, '7');
    const std::pair<std::string, std::string> cases[] = {
        {"",
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected "
         "'[', '{', or a literal"},
        {R"({"a":1,})",
         "parse error at line 1, column 8: syntax error while parsing object key - unexpected '}'; "
         "expected string literal"},
        // Numbers no double holds: quoted, never echoed whole.
        {"[1e400]", "number overflow parsing '1e400'"},
        {"[" + digits + "]", "number overflow parsing '" + std::string(175, '7') + "…"},
        // Whatever the document's bytes, the text is printable ASCII and UTF-8.
        {"[\"\xff\"]",
         "parse error at line 1, column 3: syntax error while parsing value - invalid string: ill-formed "
         "UTF-8 byte; last read: '\"\\xFF'"},
        // The reader would end the text at a NUL and take the value before it for the whole.
        {std::string("{\"a\":1}\0tail", 12), "a NUL byte at offset 7"},
        {std::string("[\"a\0b\"]", 7), "a NUL byte at offset 3"},
        {"[\"a\nb\"]",
         "parse error at line 2, column 0: syntax error while parsing value - invalid string: control "
         "character U+000A (LF) must be escaped to \\u000A or \\n; last read: '\"a<U+000A>'"},
    };
    for (const auto& [document, text] : cases) {
        const auto parsed = parse(document);
        ASSERT_FALSE(parsed) << document.substr(0, 80);
        EXPECT_EQ(parsed.error(), text);
        EXPECT_LE(parsed.error().size(), QUOTE_BYTES + std::string_view("…").size());
    }
}

TEST(OutsideJson, ReadsBothValueKindsTheProgramUses) {
    const auto sorted = parse(R"({"b":1,"a":[true,null]})");
    ASSERT_TRUE(sorted);
    EXPECT_EQ(sorted->dump(), R"({"a":[true,null],"b":1})");
    const auto ordered = parse<nlohmann::ordered_json>(R"({"b":1,"a":[true,null]})");
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->dump(), R"({"b":1,"a":[true,null]})");
    EXPECT_EQ(parse<nlohmann::ordered_json>(nested(MAX_DEPTH + 1)).error(), "nested deeper than 256 levels");
}

TEST(OutsideJson, QuotesAtMostTwoHundredBytesOfPrintableAscii) {
    EXPECT_EQ(excerpt("plain text"), "plain text");
    EXPECT_EQ(excerpt("line\nbreak\x1b[31m\x7f"), "line\\x0Abreak\\x1B[31m\\x7F");
    EXPECT_EQ(excerpt("caf\xc3\xa9"), "caf\\xC3\\xA9");
    EXPECT_EQ(excerpt(std::string(QUOTE_BYTES, 'x')), std::string(QUOTE_BYTES, 'x'));
    EXPECT_EQ(excerpt(std::string(QUOTE_BYTES + 1, 'x')), std::string(QUOTE_BYTES, 'x') + "…");
    // An escape never straddles the cut.
    EXPECT_EQ(excerpt(std::string(QUOTE_BYTES - 2, 'x') + "\n"), std::string(QUOTE_BYTES - 2, 'x') + "…");
    EXPECT_EQ(excerpt_json(nlohmann::json{{"message", "é\n"}}), R"({"message":"\u00e9\n"})");
}

// A peer's message keeps its own words up to the bound, and a cut never splits a character.
TEST(OutsideJson, BoundsAPeersTextBetweenTwoCharacters) {
    const std::string x(QUOTE_BYTES - 1, 'x');
    const struct {
        std::string text, bounded;
    } cases[] = {
        {"caf\xc3\xa9\nline", "caf\xc3\xa9\nline"},
        {std::string(QUOTE_BYTES, 'x'), std::string(QUOTE_BYTES, 'x')},
        {std::string(400'000, 'x'), std::string(QUOTE_BYTES, 'x') + "…"},
        {x + "\xc3\xa9", x + "…"},                 // é would end one byte past the bound
        {x + "\xf0\x9f\x98\x80", x + "…"},         // so would a four-byte emoji
        {x.substr(3) + "\xf0\x9f\x98\x80!", x.substr(3) + "\xf0\x9f\x98\x80…"},
        {std::string(QUOTE_BYTES + 1, '\x80'), std::string(QUOTE_BYTES - 3, '\x80') + "…"},  // no lead byte at all
    };
    for (const auto& c : cases) EXPECT_EQ(bounded(c.text), c.bounded) << c.text.substr(0, 40);
    EXPECT_EQ(bounded("abcdef", 3), "abc…");
}

}  // namespace
}  // namespace nerim::outside_json
