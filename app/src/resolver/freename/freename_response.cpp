// The reader of the Freename API's answer. It reads the document as a stream of events, so it
// sees what a parsed JSON value hides: a member given twice. Unknown members are skipped
// without being kept, however deep they nest.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "outside_json/outside_json.hpp"
#include "resolver/freename/freename.hpp"
#include "store/record_codec.hpp"

namespace nerim::resolver::freename {
namespace {

using Json = nlohmann::json;

// The records the answer is made of, and the fields of each in declaration order.
enum class Shape { Response, Data, Records, Record };

// The position of an entry in the tables below carries meaning: it is the element index in the
// array form, the bit in Frame::seen, and the number that next_slot and text_target test.
// Reordering a table means changing those tests too.
struct FieldName {
    std::string_view name;
    bool optional;  // may be absent or null in the object form
};

constexpr FieldName RESPONSE_FIELDS[] = {{"data", false}};
constexpr FieldName DATA_FIELDS[] = {{"name", false}, {"network", false}, {"records", false}};
constexpr FieldName RECORD_FIELDS[] = {{"key", true}, {"type", true}, {"value", false}};

// Records has no named fields; its empty span makes missing_field accept a list of any length, an
// empty one included.
std::span<const FieldName> fields_of(Shape shape) {
    switch (shape) {
    case Shape::Response: return RESPONSE_FIELDS;
    case Shape::Data: return DATA_FIELDS;
    case Shape::Record: return RECORD_FIELDS;
    case Shape::Records: break;
    }
    return {};
}

std::string_view struct_name(Shape shape) {
    switch (shape) {
    case Shape::Response: return "ApiResponse";
    case Shape::Data: return "ApiData";
    case Shape::Record: return "ApiRecord";
    case Shape::Records: break;
    }
    return "";
}

// What the next value is read as.
enum class Slot { Response, Data, Records, Record, Text, OptionalText, Ignored };

// Keeps the open records on a stack and asks next_slot what each arriving value must be. On the
// way to a record's text the stack grows Response, Data, Records, Record, and it shrinks as they
// close. A callback returns false only once error_ is set, which stops the parser and lets
// result() decide by error_ alone.
class ResponseReader final : public nlohmann::json_sax<Json> {
public:
    std::expected<ApiResponse, std::string> result() && {
        if (error_) return std::unexpected(std::move(*error_));
        return std::move(response_);
    }

    bool null() override { return scalar(Json(nullptr)); }
    bool boolean(bool value) override { return scalar(Json(value)); }
    bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool string(string_t& value) override {
        if (skipping()) return true;
        const Slot slot = next_slot();
        if (error_) return false;
        if (slot == Slot::Text || slot == Slot::OptionalText) {
            // The parser hands its string over by non-const reference, so the text can be moved
            // out instead of copied.
            text_target() = std::move(value);
            return advance();
        }
        if (slot == Slot::Ignored) return advance();
        return wrong_type(Json(std::move(value)), slot);
    }

    bool start_object(std::size_t) override { return start(false); }
    bool start_array(std::size_t) override { return start(true); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    bool key(string_t& name) override {
        // Keys inside a skipped value must leave the open frame alone: its `field` and `seen`
        // describe the record around that value.
        if (skipping()) return true;
        Frame& frame = frames_.back();
        const auto fields = fields_of(frame.shape);
        // Set before the search; otherwise an unknown member would keep the index of the member
        // before it, and its value would land in that field.
        frame.field = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != name) continue;
            // The bit is set when the name is met, before its value, so a repeated `key` is
            // refused even if the first one was null. For `type`, index 1, the bit is 2.
            if (frame.seen & (1u << i)) return fail(fmt::format("duplicate field `{}`", name));
            frame.seen |= 1u << i;
            frame.field = i;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        if (!error_) error_ = outside_json::describe(error);
        return false;
    }

private:
    struct Frame {
        Shape shape;
        bool array;
        std::size_t field = 0;  // object: the member being read (fields().size() for an unknown one)
        std::size_t count = 0;  // array: the elements read so far
        unsigned seen = 0;      // object: the members met, one bit per field
    };

    bool skipping() const { return skip_depth_ > 0; }

    bool fail(std::string text) {
        if (!error_) error_ = std::move(text);
        return false;
    }

    // Where the next value goes, from the innermost open record.
    Slot next_slot() {
        if (frames_.empty()) return Slot::Response;
        const Frame& frame = frames_.back();
        if (frame.shape == Shape::Records) return Slot::Record;
        const auto fields = fields_of(frame.shape);
        const std::size_t field = current_field();
        // Past the last field an object's member is merely unknown, but an array element has no
        // name to be unknown by, so it is an error: the fourth element of a Record arrives with
        // count 3 and is reported as length 4. The Ignored returned with that error is a filler,
        // which is why callers check error_ before using the slot.
        if (field >= fields.size()) {
            if (!frame.array) return Slot::Ignored;
            fail(store::invalid_length(frame.count + 1, "fewer elements in array"));
            return Slot::Ignored;
        }
        switch (frame.shape) {
        case Shape::Response: return Slot::Data;
        case Shape::Data: return field == 2 ? Slot::Records : Slot::Text;
        default: return field == 2 ? Slot::Text : Slot::OptionalText;
        }
    }

    // The field of the innermost record that the next value fills.
    std::size_t current_field() const {
        const Frame& frame = frames_.back();
        return frame.array ? frame.count : frame.field;
    }

    // Valid only after next_slot gave Text or OptionalText, so in Data the index is 0 or 1. The
    // emplace() makes an empty string for the caller to assign into.
    std::string& text_target() {
        const std::size_t field = current_field();
        if (frames_.back().shape == Shape::Data) return field == 0 ? response_.data.name : response_.data.network;
        if (field == 2) return record_.value;
        return optional_target().emplace();
    }

    std::optional<std::string>& optional_target() { return current_field() == 0 ? record_.key : record_.type; }

    // Two cases pass here: a value of an unknown member, and null for an optional text. A null
    // `name` or a numeric `value` goes on to wrong_type, which gets the value itself to describe
    // what was found.
    bool scalar(const Json& value) {
        if (skipping()) return true;
        const Slot slot = next_slot();
        if (error_) return false;
        if (slot == Slot::Ignored) return advance();
        if (slot == Slot::OptionalText && value.is_null()) {
            optional_target().reset();
            return advance();
        }
        return wrong_type(value, slot);
    }

    bool wrong_type(const Json& found, Slot slot) {
        switch (slot) {
        case Slot::Response: return fail(store::invalid_type(found, "struct ApiResponse"));
        case Slot::Data: return fail(store::invalid_type(found, "struct ApiData"));
        case Slot::Record: return fail(store::invalid_type(found, "struct ApiRecord"));
        case Slot::Records: return fail(store::invalid_type(found, "a sequence"));
        default: return fail(store::invalid_type(found, "a string"));
        }
    }

    // Response, Data and Record may open as an object or an array, Records only as an array. The
    // empty container passed to wrong_type conveys just the kind, as no content has been read yet.
    bool start(bool array) {
        if (skipping()) {
            ++skip_depth_;
            return true;
        }
        const Slot slot = next_slot();
        if (error_) return false;
        switch (slot) {
        // From here the depth counts containers open within the ignored value: for "x":[{}] it
        // runs 1, 2, 1, 0, and at 0 end() treats the member as read.
        case Slot::Ignored: skip_depth_ = 1; return true;
        case Slot::Response: frames_.push_back({Shape::Response, array}); return true;
        case Slot::Data: frames_.push_back({Shape::Data, array}); return true;
        case Slot::Record:
            // A moved-from optional still holds a value, so without this reset a record lacking
            // `key` would show one left over from the record before it.
            record_ = {};
            frames_.push_back({Shape::Record, array});
            return true;
        case Slot::Records:
            if (array) {
                frames_.push_back({Shape::Records, true});
                return true;
            }
            break;
        default: break;
        }
        return wrong_type(array ? Json::array() : Json::object(), slot);
    }

    bool end() {
        if (skipping()) {
            if (--skip_depth_ == 0) return advance();
            return true;
        }
        // Copied because pop_back destroys the frame, and popped before advance() so that the
        // closed value is counted in its parent.
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (auto missing = missing_field(frame)) return fail(std::move(*missing));
        if (frame.shape == Shape::Record) response_.data.records.push_back(std::move(record_));
        return advance();
    }

    // A record closed before all its members came.
    static std::optional<std::string> missing_field(const Frame& frame) {
        const auto fields = fields_of(frame.shape);
        // In the array form even optional members need a place: ["a", null] ends at count 2 of 3
        // and fails. In the object form {"value":"v"} passes, since the two unset bits belong to
        // optional fields, while {"key":"a"} is refused for `value`.
        if (frame.array) {
            if (frame.count >= fields.size()) return std::nullopt;
            return store::invalid_length(
                frame.count, store::detail::struct_length_expectation(struct_name(frame.shape), fields.size()));
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!(frame.seen & (1u << i)) && !fields[i].optional) return store::missing_field(fields[i].name);
        return std::nullopt;
    }

    // A value of the innermost record is complete.
    bool advance() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().count;
        return true;
    }

    std::vector<Frame> frames_;
    std::size_t skip_depth_ = 0;
    ApiResponse response_;
    ApiRecord record_;
    std::optional<std::string> error_;
};

}  // namespace

std::expected<ApiResponse, std::string> parse_freename_response(std::string_view body) {
    // Comes before the reader, so a depth error takes precedence over anything else wrong with the
    // body.
    if (auto shallow = outside_json::check_depth(body); !shallow) return std::unexpected(std::move(shallow.error()));
    ResponseReader reader;
    // The final argument is strict mode: text after the document raises parse_error, and result()
    // then returns that error although the response was complete. The returned bool can be dropped
    // because a false one leaves error_ set.
    Json::sax_parse(body, &reader, nlohmann::json::input_format_t::json, true);
    return std::move(reader).result();
}

}  // namespace nerim::resolver::freename
