/*
 * Builds contract call data and reads dynamic values back from return data. Encoding fills a head
 * of one word per argument and a tail for the dynamic ones, whose head word is an offset into the
 * arguments. Decoding follows those offsets: each one opens a child decoder at the value's start,
 * where the length or count is read next. Reads are checked against the bytes left, and a failed
 * check is passed up as an AbiError.
 */
#include "net/abi.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "net/hex.hpp"

namespace nerim::net {
namespace abi {
namespace {

constexpr std::size_t WORD_SIZE = 32;

// Big-endian, with the lowest byte last: 258 (0x0102) puts 1 in byte 30 and 2 in byte 31.
Word word_of(std::uint64_t value) {
    Word w{};
    for (int i = 0; i < 8; ++i) w[31 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    return w;
}

void append(Bytes& out, const Word& w) { out.insert(out.end(), w.begin(), w.end()); }

// Length word, then the bytes padded with zeros to a multiple of 32.
void append_padded(Bytes& out, ByteView bytes) {
    append(out, word_of(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    // Five bytes get 27 zeros. The outer remainder turns a padding of 32 into 0, so 32 bytes or an
    // empty value get none.
    out.resize(out.size() + (WORD_SIZE - bytes.size() % WORD_SIZE) % WORD_SIZE, 0);
}

// Offsets count from just after the count word, where the offset words begin. For "a" and "b" the
// first is 2 * 32 = 64; "a" then takes 64 bytes of tail (length and padded text), so the second is
// 128.
void append_string_array(Bytes& out, const std::vector<std::string>& items) {
    append(out, word_of(items.size()));
    Bytes tails;
    for (const auto& item : items) {
        append(out, word_of(items.size() * WORD_SIZE + tails.size()));
        append_padded(tails, as_bytes(item));
    }
    out.insert(out.end(), tails.begin(), tails.end());
}

}  // namespace

Selector selector(std::string_view signature) {
    Hash32 hash = keccak256(signature);
    Selector s;
    std::copy_n(hash.begin(), s.size(), s.begin());
    return s;
}

Argument bytes32(const Hash32& value) { return Word(value); }
Argument uint256(std::uint64_t value) { return word_of(value); }
Argument uint256(const Word& big_endian) { return big_endian; }
Argument uint16(std::uint16_t value) { return word_of(value); }

Argument address(const Address& value) {
    Word w{};
    // The 20 address bytes fill bytes 12 to 31; the 12 before them stay zero.
    std::ranges::copy(value.bytes, w.begin() + 12);
    return w;
}

Argument string(std::string_view value) { return DynamicBytes{Bytes(as_bytes(value).begin(), as_bytes(value).end())}; }

Argument string_array(std::vector<std::string> items) { return StringArray{std::move(items)}; }

Bytes encode_call(std::string_view signature, const std::vector<Argument>& arguments) {
    Selector s = selector(signature);
    Bytes head(s.begin(), s.end());
    Bytes tail;
    const std::size_t head_size = arguments.size() * WORD_SIZE;
    for (const auto& argument : arguments) {
        if (auto* w = std::get_if<Word>(&argument)) {
            append(head, *w);
            continue;
        }
        // Offsets count from the end of the selector, and the tail is measured before this
        // argument joins it. For a bytes32 and the string "hi" the head is 64 bytes, so the
        // string's offset is 64; with its 64 bytes of tail the call is 4 + 64 + 64 = 132 bytes.
        append(head, word_of(head_size + tail.size()));
        if (auto* bytes = std::get_if<DynamicBytes>(&argument)) append_padded(tail, bytes->bytes);
        else append_string_array(tail, std::get<StringArray>(argument).items);
    }
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The view must hold at least 32 bytes; the length is not checked here.
Address address_of_word(ByteView word) {
    Address a;
    std::copy_n(word.begin() + 12, a.bytes.size(), a.bytes.begin());
    return a;
}

}  // namespace abi

namespace {

// The outermost decoder has depth 0 and a child of depth 16 is refused, so the deepest one has
// depth 15.
constexpr int RECURSION_LIMIT = 16;

AbiError overrun() { return {"buffer overrun while deserializing"}; }

}  // namespace

std::expected<abi::Word, AbiError> AbiDecoder::take_word() {
    if (remaining() < 32) return std::unexpected(overrun());
    abi::Word w;
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), w.size(), w.begin());
    position_ += w.size();
    return w;
}

std::expected<AbiDecoder, AbiError> AbiDecoder::child(std::size_t offset) const {
    if (depth_ + 1 >= RECURSION_LIMIT)
        return std::unexpected(AbiError{fmt::format("recursion limit of {} exceeded", RECURSION_LIMIT)});
    // An offset equal to the size is allowed and gives an empty decoder, whose next word read
    // fails.
    if (offset > data_.size()) return std::unexpected(overrun());
    return AbiDecoder(data_.subspan(offset), depth_ + 1);
}

std::expected<ByteView, AbiError> AbiDecoder::take_bytes(std::size_t length) {
    // Comparing with what is left, rather than adding to the position, keeps a huge length from
    // wrapping around. The result is a view into the decoder's data, not a copy.
    if (length > remaining()) return std::unexpected(overrun());
    ByteView out = data_.subspan(position_, length);
    position_ += length;
    return out;
}

std::expected<std::size_t, AbiError> abi_decode_offset(AbiDecoder& decoder) {
    auto word = decoder.take_word();
    if (!word) return std::unexpected(word.error());
    if (!std::all_of(word->begin(), word->begin() + 24, [](std::uint8_t b) { return b == 0; }))
        return std::unexpected(
            AbiError{fmt::format("type check failed for \"offset (usize)\" with data: {}", to_hex(*word))});
    std::uint64_t value = 0;
    for (int i = 24; i < 32; ++i) value = value << 8 | (*word)[i];
    return static_cast<std::size_t>(value);
}

std::expected<Bytes, AbiError> abi_decode_bytes(AbiDecoder& decoder) {
    auto offset = abi_decode_offset(decoder);
    if (!offset) return std::unexpected(offset.error());
    // The child starts at the length word, and this decoder has moved past the offset word only,
    // ready for the next head. Padding after the bytes is neither required nor checked.
    auto value = decoder.child(*offset);
    if (!value) return std::unexpected(value.error());
    auto length = abi_decode_offset(*value);
    if (!length) return std::unexpected(length.error());
    auto bytes = value->take_bytes(*length);
    if (!bytes) return std::unexpected(bytes.error());
    return Bytes(bytes->begin(), bytes->end());
}

std::expected<std::vector<Bytes>, AbiError> abi_decode_string_array(AbiDecoder& decoder) {
    auto offset = abi_decode_offset(decoder);
    if (!offset) return std::unexpected(offset.error());
    auto array = decoder.child(*offset);
    if (!array) return std::unexpected(array.error());
    auto count = abi_decode_offset(*array);
    if (!count) return std::unexpected(count.error());
    // Every element needs at least its head word, so the count is bounded by what is left.
    if (*count > array->remaining() / 32) return std::unexpected(overrun());
    // Element offsets are relative to the first head word, not to the count, as
    // `append_string_array` writes them.
    auto heads = array->raw_child();
    if (!heads) return std::unexpected(heads.error());
    std::vector<Bytes> items;
    items.reserve(*count);
    // Heads may all point at one long element; capping the sum of the elements at the size
    // of the data keeps a small answer from expanding into a huge list.
    std::size_t total = 0;
    for (std::size_t i = 0; i < *count; ++i) {
        auto item = abi_decode_bytes(*heads);
        if (!item) return std::unexpected(item.error());
        total += item->size();
        // `array` does not move during the loop, so the cap is fixed. Three heads sharing one
        // 100-byte element leave 96 + 32 + 128 = 256 bytes after the count; the sums are 100, 200
        // and 300, so the third is refused.
        if (total > array->remaining()) return std::unexpected(overrun());
        items.push_back(std::move(*item));
    }
    return items;
}

}  // namespace nerim::net
