#include "store/json_layout.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace nerim::store {
namespace {

constexpr int indent_step = 2;

constexpr std::uint64_t ones = 0x0101010101010101;
constexpr std::uint64_t highs = 0x8080808080808080;

// Whether any byte of `word` is below `limit` (at most 0x80).
constexpr std::uint64_t any_below(std::uint64_t word, std::uint64_t limit) {
    return (word - ones * limit) & ~word & highs;
}

bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Text nlohmann writes as it is: printable ASCII other than the quote and the backslash (it
// escapes only those two and the control characters below 0x20). Eight bytes at a time.
bool plain(std::string_view text) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        if ((word & highs) | any_below(word, 0x20) | any_below(word ^ (ones * '"'), 1) |
            any_below(word ^ (ones * '\\'), 1))
            return false;
    }
    for (; at < text.size(); ++at) {
        if (!plain_byte(static_cast<unsigned char>(text[at]))) return false;
    }
    return true;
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
        const auto& members = value.get_ref<const Json::object_t&>();
        if (members.empty()) {
            out_ += "{}";
            return;
        }
        const int inner = indent + indent_step;
        out_ += "{\n";
        bool first = true;
        for (const auto& [key, member] : members) {
            if (!first) out_ += ",\n";
            first = false;
            out_.append(static_cast<std::size_t>(inner), ' ');
            if (plain(key)) {
                out_ += '"';
                out_ += key;
                out_ += '"';
            } else {
                delegate(Json(key), inner);
            }
            out_ += ": ";
            this->value(member, inner);
        }
        out_ += '\n';
        out_.append(static_cast<std::size_t>(indent), ' ');
        out_ += '}';
    }

    void array(const Json& value, int indent) {
        const auto& items = value.get_ref<const Json::array_t&>();
        if (items.empty()) {
            out_ += "[]";
            return;
        }
        const int inner = indent + indent_step;
        out_ += "[\n";
        bool first = true;
        for (const auto& item : items) {
            if (!first) out_ += ",\n";
            first = false;
            out_.append(static_cast<std::size_t>(inner), ' ');
            this->value(item, inner);
        }
        out_ += '\n';
        out_.append(static_cast<std::size_t>(indent), ' ');
        out_ += ']';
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
        serializer.dump(value, true, false, indent_step, static_cast<unsigned>(indent));
    }

    std::string& out_;
};

}  // namespace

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
