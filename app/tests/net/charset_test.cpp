// Page bytes decoded by the charset their content type names.
#include "net/charset.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nerim::net::charset {
namespace {

TEST(CharsetLabelTest, MapsLabelsToTheStandardEncodings) {
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
        {"utf-8", "UTF-8"},
        {" UTF8\t", "UTF-8"},
        {"latin1", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {"iso-8859-15", "ISO-8859-15"},
        {"Shift_JIS", "Shift_JIS"},
        {"x-sjis", "Shift_JIS"},
        {"gb2312", "GBK"},
        {"koi8-r", "KOI8-R"},
        {"iso-2022-kr", "replacement"},
        {"utf-16", "UTF-16LE"},
        {"utf-16be", "UTF-16BE"},
        {"x-user-defined", "x-user-defined"},
        {"utf-7", std::nullopt},
        {"latin-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [label, encoding] : cases) EXPECT_EQ(encoding_for_label(label), encoding) << label;
}

TEST(CharsetLabelTest, ReadsTheCharsetParameterOfAContentType) {
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
        {"text/html; charset=iso-8859-1", "iso-8859-1"}, {"text/html;CHARSET=\"Shift_JIS\"", "Shift_JIS"},
        {"text/html; q=1; charset = koi8-r ", "koi8-r"}, {"text/html", std::nullopt},
        {"text/html; charsetx=utf-8", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [type, label] : cases) EXPECT_EQ(charset_parameter(type), label) << type;
}

using namespace std::string_literals;

std::string decode_text(std::string_view bytes, std::string_view content_type) {
    return decode(net::as_bytes(bytes), content_type);
}

TEST(CharsetDecodeTest, DecodesLegacyPagesByTheirLabelAndOthersAsUtf8) {
    struct Case {
        std::string bytes;
        std::string content_type;
        std::string text;
    };
    const std::vector<Case> cases = {
        // Without a label, or with UTF-8, the bytes are UTF-8 and each bad sequence one U+FFFD.
        {"caf\xe9 \xe2\x82", "text/html", "caf\uFFFD \uFFFD"},
        {"caf\xc3\xa9", "text/html; charset=utf-8", "caf\u00e9"},
        {"\xef\xbb\xbfok", "text/html", "\uFEFFok"},
        {"caf\xe9", "text/html; charset=no-such-charset", "caf\uFFFD"},
        // Latin-1 is read as windows-1252, as every browser does: 0x80 is the euro sign.
        {"caf\xe9 \x80", "text/html; charset=ISO-8859-1", "caf\u00e9 \u20ac"},
        {"\xd0\xd2\xc9\xd7\xc5\xd4", "text/html; charset=koi8-r", "\u043f\u0440\u0438\u0432\u0435\u0442"},
        {"\x93\xfa\x96\x7b", "text/html; charset=shift_jis", "\u65e5\u672c"},
        {"\x93\xfa\xff\x96\x7b", "text/html; charset=shift_jis", "\u65e5\uFFFD\u672c"},
        {"\xc4\xe3\xba\xc3", "text/plain; charset=gb2312", "\u4f60\u597d"},
        {"\x93\xfa\x96", "text/html; charset=shift_jis", "\u65e5\uFFFD"},
        {"h\0i\0"s, "text/html; charset=utf-16", "hi"},
        // A byte-order mark outranks the label.
        {"\xfe\xff\0h\0i"s, "text/html; charset=windows-1252", "hi"},
        {"\xef\xbb\xbf\xc3\xa9", "text/html; charset=latin1", "\u00e9"},
        {"anything", "text/html; charset=iso-2022-kr", "\uFFFD"},
        {"", "text/html; charset=iso-2022-kr", ""},
        {"a\x80\xff", "text/html; charset=x-user-defined", "a\uF780\uF7FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes, c.content_type), c.text) << c.content_type;
}

// Long runs of ASCII are scanned eight bytes at a time: a bad or a multi-byte sequence must be
// found wherever it falls in a run, at its very end included.
TEST(CharsetDecodeTest, FindsEverySequenceInLongAsciiRuns) {
    struct Case {
        std::string inserted;
        std::string decoded;
    };
    const std::vector<Case> cases = {
        {"\xff", "\uFFFD"},
        {"\xe2\x82", "\uFFFD"},
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate: three bad bytes
        {"\xc3\xa9", "\u00e9"},
        {"\xf0\x9f\x98\x80", "\U0001F600"},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= 17; ++at) {
            for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
                const std::string before(at, 'a'), rest(after, 'b');
                EXPECT_EQ(decode_text(before + c.inserted + rest, "text/html"), before + c.decoded + rest)
                    << "at " << at << ", " << after << " after";
            }
        }
    }
}

}  // namespace
}  // namespace nerim::net::charset
