#include "store/json_layout.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

namespace nerim::store {
namespace {

constexpr int INDENT_STEP = 2;

constexpr std::uint64_t ONES = 0x0101010101010101;
constexpr std::uint64_t HIGHS = 0x8080808080808080;

// Whether any byte of `word` is below `limit` (at most 0x80).
constexpr std::uint64_t any_below(std::uint64_t word, std::uint64_t limit) {
    return (word - ONES * limit) & ~word & HIGHS;
}

// Whether all eight bytes of `word` are printable ASCII other than the quote and the backslash.
constexpr bool plain_word(std::uint64_t word) {
    return !((word & HIGHS) | any_below(word, 0x20) | any_below(word ^ (ONES * '"'), 1) |
             any_below(word ^ (ONES * '\\'), 1));
}

// Text nlohmann writes as it is: printable ASCII other than the quote and the backslash (it
// escapes only those two and the control characters below 0x20). Eight bytes at a time, the last
// eight overlapping the ones before; a text shorter than that padded with a plain byte.
bool plain(std::string_view text) {
    const char* at = text.data();
    std::size_t left = text.size();
    std::uint64_t word = ONES * 'a';
    if (left < 8) {
        if (left != 0) std::memcpy(&word, at, left);
        return plain_word(word);
    }
    for (; left > 8; at += 8, left -= 8) {
        std::memcpy(&word, at, 8);
        if (!plain_word(word)) return false;
    }
    std::memcpy(&word, at + left - 8, 8);
    return plain_word(word);
}

class Layout {
public:
    explicit Layout(std::string& out) : out_(out) {}

    void value(const Json& value, int indent) {
        switch (value.type()) {
        case Json::value_t::object: return object(value, indent);
        case Json::value_t::array: return array(value, indent);
        case Json::value_t::string: return text(value.get_ref<const std::string&>(), value, indent);
        case Json::value_t::number_unsigned: return integer(value.get<std::uint64_t>());
        case Json::value_t::number_integer: return integer(value.get<std::int64_t>());
        case Json::value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::null: out_ += "null"; return;
        default: return delegate(value, indent);  // floating point, binary, discarded
        }
    }

private:
    void object(const Json& value, int indent) {
        container(value.get_ref<const Json::object_t&>(), "{}", indent, [&](const auto& entry, int inner) {
            const auto& [key, member] = entry;
            if (plain(key)) {
                out_ += '"';
                out_ += key;
                out_ += '"';
            } else {
                delegate(Json(key), inner);
            }
            out_ += ": ";
            this->value(member, inner);
        });
    }

    void array(const Json& value, int indent) {
        container(value.get_ref<const Json::array_t&>(), "[]", indent,
                  [&](const Json& item, int inner) { this->value(item, inner); });
    }

    // An object or array: empty as its two brackets, else one item a line, indented one step more.
    // Its items are indented by one step per level, so their indentation tells its depth.
    template <typename Items, typename WriteItem>
    void container(const Items& items, std::string_view brackets, int indent, WriteItem write_item) {
        const int inner = indent + INDENT_STEP;
        if (static_cast<std::size_t>(inner / INDENT_STEP) > MAX_STORE_DEPTH) throw ReadBackLimit::too_deep();
        if (items.empty()) {
            out_ += brackets;
            return;
        }
        out_ += brackets[0];
        out_ += '\n';
        bool first = true;
        for (const auto& item : items) {
            if (out_.size() > MAX_STORE_FILE_BYTES) throw ReadBackLimit::too_large();
            if (!first) out_ += ",\n";
            first = false;
            out_.append(static_cast<std::size_t>(inner), ' ');
            write_item(item, inner);
        }
        out_ += '\n';
        out_.append(static_cast<std::size_t>(indent), ' ');
        out_ += brackets[1];
    }

    void text(const std::string& text, const Json& value, int indent) {
        if (!plain(text)) return delegate(value, indent);
        out_ += '"';
        out_ += text;
        out_ += '"';
    }

    template <class I>
    void integer(I number) {
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        out_.append(digits, end);
    }

    // Escaped or non-ASCII text, and the kinds above that are rare in the store: nlohmann itself.
    void delegate(const Json& value, int indent) {
        nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(out_), ' ');
        serializer.dump(value, true, false, INDENT_STEP, static_cast<unsigned>(indent));
    }

    std::string& out_;
};

}  // namespace

ReadBackLimit ReadBackLimit::too_deep() {
    return ReadBackLimit(fmt::format("a value is nested deeper than {} levels", MAX_STORE_DEPTH));
}

ReadBackLimit ReadBackLimit::too_large() {
    return ReadBackLimit(fmt::format("the file would hold more than {} MiB", MAX_STORE_FILE_BYTES >> 20));
}

void append_laid_out(const Json& value, std::string& out, int indent) { Layout(out).value(value, indent); }

void append_text(std::string_view text, std::string& out) {
    if (plain(text)) {
        out += '"';
        out += text;
        out += '"';
    } else {
        append_laid_out(Json(text), out);
    }
}

void append_integer(std::uint64_t number, std::string& out) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

// Writes the member's opening and its value (`value(at)` returning the end of what it wrote,
// at most `value_bound` bytes) in one piece; false, and nothing written, when the name is not
// plain text.
template <class Value>
bool ObjectLayout::plain_member(std::string_view name, std::size_t value_bound, Value value) {
    if (!plain(name)) return false;
    const std::size_t start = out_.size();
    const auto spaces = static_cast<std::size_t>(indent_ + INDENT_STEP);
    const std::size_t bound = 2 + spaces + name.size() + 4 + value_bound;
    out_.resize_and_overwrite(start + bound, [&](char* data, std::size_t) {
        char* at = data + start;
        if (!empty_) *at++ = ',';
        *at++ = '\n';
        at = std::fill_n(at, spaces, ' ');
        *at++ = '"';
        at = std::copy(name.begin(), name.end(), at);
        at = std::copy_n("\": ", 3, at);
        return static_cast<std::size_t>(value(at) - data);
    });
    empty_ = false;
    return true;
}

void ObjectLayout::text(std::string_view name, std::string_view value) {
    const bool written = plain(value) && plain_member(name, value.size() + 2, [&](char* at) {
                             *at++ = '"';
                             at = std::copy(value.begin(), value.end(), at);
                             *at++ = '"';
                             return at;
                         });
    if (!written) append_text(value, member(name));
}

void ObjectLayout::integer(std::string_view name, std::uint64_t value) {
    constexpr std::size_t digits = std::numeric_limits<std::uint64_t>::digits10 + 1;
    const bool written =
        plain_member(name, digits, [&](char* at) { return std::to_chars(at, at + digits, value).ptr; });
    if (!written) append_integer(value, member(name));
}

void ObjectLayout::null(std::string_view name) {
    if (!plain_member(name, 4, [](char* at) { return std::copy_n("null", 4, at); })) member(name) += "null";
}

std::string& ObjectLayout::member(std::string_view name) {
    out_ += empty_ ? "\n" : ",\n";
    empty_ = false;
    out_.append(static_cast<std::size_t>(indent_ + 2), ' ');
    append_text(name, out_);
    out_ += ": ";
    return out_;
}

void ObjectLayout::end() {
    if (empty_) {
        out_ += '}';
        return;
    }
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_), ' ');
    out_ += '}';
}

}  // namespace nerim::store
