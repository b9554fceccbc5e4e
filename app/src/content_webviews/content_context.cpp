#include "content_webviews/content_context.hpp"

#include <fmt/format.h>

#include "ascii/ascii.hpp"
#include "content/unicode_text.hpp"
#include "outside_json/outside_json.hpp"
#include "store/record_codec.hpp"

namespace nerim::content_webviews {
namespace {

using nlohmann::json;

// The UTF-16 unit of a "\uXXXX" escape starting at `at`, if there is one.
std::optional<char16_t> escaped_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (const char c : text.substr(at + 2, 4)) {
        const int digit = ascii::hex_digit(c);
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<char16_t>(unit);
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The page cuts the selection at a count of UTF-16 units, which can split a surrogate pair, and
// JSON.stringify writes the half left over as a "\uD83D" escape. That is no Unicode text, and the
// JSON reader refuses the whole answer for it; a lone half becomes U+FFFD instead, so that the
// address, title and the rest of the selection still arrive.
std::string mend_lone_surrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '\\') {
            out += text[at++];
            continue;
        }
        const auto unit = escaped_unit(text, at);
        if (!unit) {  // another escape: copied whole, so that its second character is not read anew
            out.append(text.substr(at, 2));
            at += 2;
            continue;
        }
        if (is_high_surrogate(*unit)) {
            if (const auto next = escaped_unit(text, at + 6); next && is_low_surrogate(*next)) {
                out.append(text.substr(at, 12));
                at += 12;
                continue;
            }
        }
        const bool lone = is_high_surrogate(*unit) || is_low_surrogate(*unit);
        out.append(lone ? std::string_view("\\ufffd") : text.substr(at, 6));
        at += 6;
    }
    return out;
}

// The first `count` characters of valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < text.size(); ++n) {
        const auto lead = static_cast<unsigned char>(text[end]);
        end += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    return text.substr(0, std::min(end, text.size()));
}

// A member holding a text that is more than white space, trimmed.
std::optional<std::string> text_member(const json& record, const char* key) {
    const auto member = record.find(key);
    if (member == record.end() || !member->is_string()) return std::nullopt;
    const auto trimmed = content::trim_unicode_space(member->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const ContentContext& context) {
    out = nlohmann::ordered_json::object();
    out["url"] = store::text_or_null(context.url);
    out["title"] = store::text_or_null(context.title);
    out["selection"] = store::text_or_null(context.selection);
}

const std::string& context_script() {
    static const std::string script = fmt::format(
        "(function(){{try{{var s=String(window.getSelection?window.getSelection():'').slice(0,{});"
        "return JSON.stringify({{url:String(location.href),title:String(document.title||''),selection:s}});"
        "}}catch(e){{return '{{}}';}}}})()",
        SELECTION_LIMIT);
    return script;
}

ContentContext parse_content_context(std::string_view answer) {
    // The page's own scripts run beside ours, so what comes back is outside JSON, twice over.
    auto value = outside_json::parse(answer);
    if (!value) return {};
    // The webview hands back the script's value JSON-encoded, and that value is a JSON text.
    if (value->is_string()) {
        value = outside_json::parse(mend_lone_surrogates(value->get_ref<const std::string&>()));
        if (!value) return {};
    }
    if (!value->is_object()) return {};

    ContentContext context{text_member(*value, "url"), text_member(*value, "title"), text_member(*value, "selection")};
    // Every content webview starts at the blank page, which is no address to offer.
    if (context.url == "about:blank") context.url.reset();
    if (context.selection) context.selection = std::string(first_characters(*context.selection, SELECTION_LIMIT));
    return context;
}

}  // namespace nerim::content_webviews
