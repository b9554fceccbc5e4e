/*
 * Turns page bytes into UTF-8 text by the charset their content type names. decode takes the
 * charset parameter out of the content type, maps it through LABELS to a standard name, lets a
 * byte-order mark overrule that name, and then picks lossy UTF-8, a lone replacement character,
 * the private-use mapping or iconv. Encoding names are compared exactly, case included, so LABELS,
 * ICONV_NAMES, sniff_bom and decode must spell them alike. No state is kept between calls; an
 * iconv descriptor lives only within one conversion.
 */
#include "net/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "ascii/ascii.hpp"
#include "net/utf8.hpp"

namespace nerim::net::charset {
namespace {

// One row of the label table. Many labels may share an encoding, but a label should stand only
// once, since the lookup takes the first match. Labels carry no surrounding white space, because
// only the caller's side is trimmed.
struct Label {
    std::string_view label;
    // decode tests this text directly: spelling "replacement" or "x-user-defined" differently here
    // would send those pages to iconv.
    std::string_view encoding;
};

// The Encoding Standard's label table (https://encoding.spec.whatwg.org/#names-and-labels).
constexpr auto LABELS = std::to_array<Label>({
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"},
    {"csgb2312", "GBK"},
    {"csiso58gb231280", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"cn-big5", "Big5"},
    {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"},
    {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"},
    {"csksc56011987", "EUC-KR"},
    {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
});

// glibc's names where they differ from the standard's; each is the superset the web uses
// (Big5 with the HKSCS additions, Shift_JIS as Windows-31J, EUC-KR as Windows-949).
constexpr auto ICONV_NAMES = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"macintosh", "MACINTOSH"},
    {"windows-874", "CP874"},
    {"windows-1250", "CP1250"},
    {"windows-1251", "CP1251"},
    {"windows-1252", "CP1252"},
    {"windows-1253", "CP1253"},
    {"windows-1254", "CP1254"},
    {"windows-1255", "CP1255"},
    {"windows-1256", "CP1256"},
    {"windows-1257", "CP1257"},
    {"windows-1258", "CP1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"gb18030", "GB18030"},
    {"Big5", "BIG5-HKSCS"},
    {"Shift_JIS", "CP932"},
    {"EUC-KR", "CP949"},
});

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The Encoding Standard's ASCII white space: C's without the vertical tab.
constexpr std::string_view ASCII_WHITE_SPACE = " \t\n\f\r";

// Translates only the names that have a row in ICONV_NAMES: "windows-1251" gives "CP1251", while
// "KOI8-R" has none and goes to iconv_open as it is. A new encoding needs a row only when glibc
// knows it by another name.
std::string_view iconv_name(std::string_view encoding) {
    for (const auto& [standard, glibc] : ICONV_NAMES)
        if (standard == encoding) return glibc;
    return encoding;
}

// Writes one code point as one, two or three UTF-8 bytes. There is no four-byte form, so c must
// not exceed U+FFFF; decode_user_defined passes values below 0x80 or from U+F780 to U+F7FF.
void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // U+F780 comes out as EF 9E 80: the top four bits are 0xF, the middle six 0x1E and the low
        // six 0, each behind its marker bits.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Bytes from 0x80 up are kept apart in the private-use area U+F780 to U+F7FF.
std::string decode_user_defined(net::ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    // 0x80 becomes U+F780 and 0xFF becomes U+F7FF, so the low eight bits of the code point are
    // still the original byte.
    for (const auto byte : bytes) append_code_point(out, byte < 0x80 ? char32_t{byte} : char32_t{0xF780} + byte - 0x80);
    return out;
}

// iconv stops at a sequence it cannot convert; that sequence's first byte becomes U+FFFD and
// the conversion goes on after it.
std::string decode_with_iconv(net::ByteView bytes, std::string_view encoding) {
    // The copy gives iconv_open the null-terminated name it needs, which a string_view does not
    // promise.
    const std::string from(iconv_name(encoding));
    const iconv_t converter = iconv_open("UTF-8", from.c_str());
    // iconv_open reports failure as -1, not null. There is no descriptor to close then, and the
    // caller still gets text, read as UTF-8.
    if (converter == reinterpret_cast<iconv_t>(-1)) return net::utf8::lossy(bytes);

    std::string out;
    std::array<char, 16384> chunk;
    // iconv takes a non-const input pointer, hence the cast. It moves in and in_left past whatever
    // it consumed, so the two must change together everywhere in the loop.
    auto* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* produced = chunk.data();
        std::size_t room = chunk.size();
        const auto result = iconv(converter, &in, &in_left, &produced, &room);
        // The output is kept before the result is looked at, because iconv also writes what it
        // converted ahead of a stop. Otherwise the good text before each bad byte would be lost.
        out.append(chunk.data(), static_cast<std::size_t>(produced - chunk.data()));
        // E2BIG only means that the chunk is full: 20000 ASCII bytes fill it with 16384 and leave
        // 3616 for the next pass. errno counts only after a result of -1.
        if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        out += REPLACEMENT_CHARACTER;  // EILSEQ, or EINVAL for a sequence cut off at the end
        // Skipping a single byte gives the rest of the failed sequence another try as the start of
        // a new one. It also makes the loop end, since a pass that fails still shortens the input.
        ++in;
        --in_left;
        // A call without buffers puts the descriptor back into its initial shift state, so in a
        // stateful encoding such as ISO-2022-JP the bytes after an error are read as at the start
        // of a text.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    char* produced = chunk.data();
    std::size_t room = chunk.size();
    iconv(converter, nullptr, nullptr, &produced, &room);  // a stateful encoding's closing bytes
    out.append(chunk.data(), static_cast<std::size_t>(produced - chunk.data()));
    // A return added anywhere after iconv_open succeeds must close the descriptor too.
    iconv_close(converter);
    return out;
}

// The standard's byte-order-mark check: a mark names the encoding whatever the label said.
std::string_view sniff_bom(net::ByteView& bytes, std::string_view encoding) {
    const auto starts = [&](std::initializer_list<std::uint8_t> mark) {
        // The size test has to come first, since first() must not ask for more bytes than the span
        // has. A one-byte body therefore matches no mark.
        return bytes.size() >= mark.size() && std::ranges::equal(bytes.first(mark.size()), mark);
    };
    if (starts({0xEF, 0xBB, 0xBF})) {
        bytes = bytes.subspan(3);
        return "UTF-8";
    }
    if (starts({0xFE, 0xFF})) {
        bytes = bytes.subspan(2);
        return "UTF-16BE";
    }
    if (starts({0xFF, 0xFE})) {
        // bytes is the caller's own view, so the mark is gone for the decoder as well: FF FE 41 00
        // leaves 41 00, which UTF-16LE reads as "A".
        bytes = bytes.subspan(2);
        return "UTF-16LE";
    }
    return encoding;
}

}  // namespace

// Tries the rows in order. The result points into the static table and not at the label, so it
// outlives the caller's text. An empty label matches no row.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
    label = ascii::trim(label, ASCII_WHITE_SPACE);
    for (const auto& entry : LABELS)
        if (ascii::equal_ignoring_case(entry.label, label)) return entry.encoding;
    return std::nullopt;
}

// Walks the parameters after the first semicolon. In text/html; Charset="latin1" the part before
// the semicolon is dropped, the name matches in any case, and the quotes come off, leaving latin1.
// The result is a view into content_type and is valid only as long as that text.
std::optional<std::string_view> charset_parameter(std::string_view content_type) {
    for (auto rest = content_type; !rest.empty();) {
        const auto semicolon = rest.find(';');
        if (semicolon == std::string_view::npos) break;
        // Moves past the semicolon before any check, so that each continue below goes on to the
        // next parameter instead of finding the same one again.
        rest = rest.substr(semicolon + 1);
        auto parameter = ascii::trim(rest.substr(0, rest.find(';')), ASCII_WHITE_SPACE);
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (!ascii::equal_ignoring_case(ascii::trim(parameter.substr(0, equals), ASCII_WHITE_SPACE), "charset"))
            continue;
        auto value = ascii::trim(parameter.substr(equals + 1), ASCII_WHITE_SPACE);
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // The first charset parameter wins, even with a useless value: "charset=" gives an empty
        // text, not none, and decode then finds no encoding for it.
        return value;
    }
    return std::nullopt;
}

std::string decode(net::ByteView bytes, std::string_view content_type) {
    const auto label = charset_parameter(content_type);
    const auto named = label ? encoding_for_label(*label) : std::nullopt;
    // This comes before the mark check, so bytes without a known label are not sniffed, and a mark
    // at their front is passed on with them.
    if (!named || *named == "UTF-8") return net::utf8::lossy(bytes);

    const auto encoding = sniff_bom(bytes, *named);
    // Reached only when a mark named UTF-8, since a label meaning UTF-8 has already returned
    // above.
    if (encoding == "UTF-8") return net::utf8::lossy(bytes);
    // Encodings grouped under this name are not decoded: a body of any length gives one U+FFFD,
    // and an empty one gives empty text.
    if (encoding == "replacement") return bytes.empty() ? std::string() : std::string(REPLACEMENT_CHARACTER);
    if (encoding == "x-user-defined") return decode_user_defined(bytes);
    return decode_with_iconv(bytes, encoding);
}

}  // namespace nerim::net::charset
