/*
 * Encodes a DNS question into bytes and decodes response bytes into text records. A response is
 * walked front to back with one running offset: header, questions, then the answer, authority and
 * additional sections, each record passing through its owner name, fixed fields and RDATA. The
 * order matters, because where a section starts is known only once the one before it has been
 * walked. Internal helpers report failure as views of constant texts, which the public functions
 * copy into strings. Nothing is kept between calls.
 */
#include "resolver/dns/dns_wire.hpp"

#include <array>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "ascii/ascii.hpp"
#include "net/hex.hpp"

namespace nerim::resolver::dns_wire {
namespace {

// Failure texts of the codec, in one place.
constexpr std::string_view RESPONSE_TOO_SHORT = "response too short";
constexpr std::string_view TRUNCATED_NAME = "truncated name";
constexpr std::string_view COMPRESSION_LOOP = "name compression loop";
constexpr std::string_view TRUNCATED_POINTER = "truncated pointer";
constexpr std::string_view LABEL_EXCEEDS_BUFFER = "label exceeds buffer";
constexpr std::string_view NON_UTF8_LABEL = "non-utf8 label";
constexpr std::string_view TRUNCATED_ANSWER = "truncated answer";
constexpr std::string_view TRUNCATED_RDATA = "truncated rdata";

// Labels, pointers and the final zero byte of one name; bounds hostile pointer chains.
constexpr int MAX_NAME_STEPS = 128;
constexpr std::size_t HEADER_SIZE = 12;
// What follows an owner name: type (2 bytes), class (2), TTL (4) and RDLENGTH (2).
constexpr std::size_t FIXED_FIELDS_SIZE = 10;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Big-endian, without a bounds check: callers first make sure that the bytes are there.
std::uint16_t read_u16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

std::uint32_t read_u32(Bytes b, std::size_t at) {
    // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more shifted
    // by 24 would run into the sign bit.
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(Bytes s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    // Almost every label and TXT string is plain ASCII: check eight bytes at a time.
    while (n - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        // A set top bit in one of the eight bytes means non-ASCII. The word is not consumed, so
        // the byte loop below starts at it and handles the rest of the string.
        if (word & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < n) {
        const std::uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // The second byte alone carries the special cases: after E0 it starts at A0 (below are
        // overlong forms), after ED it ends at 9F (above are surrogates), after F0 it starts at
        // 90, and after F4 it ends at 8F. C0 and C1 match no branch, as they could only begin
        // overlong forms.
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // Must precede the reads of s[i + 1] and beyond: a string may end in the middle of a
        // character.
        if (n - i < len) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Appends the name at `offset` to `out`, labels joined by "."; answers the offset after it.
// Owner names are lower-cased as they are copied, saving a second pass and a copy per record.
std::expected<std::size_t, std::string_view> read_name(Bytes message, std::size_t offset, std::string& out,
                                                       bool lower) {
    // Where the caller goes on reading. Once a pointer has been followed, `offset` is somewhere
    // else in the message and no longer tells this.
    std::size_t after_first_pointer = 0;
    bool jumped = false;
    bool first_label = true;
    for (int step = 1;; ++step) {
        // Checked on each step, since a pointer can lead to any offset up to 16383, whatever the
        // size of the message.
        if (offset >= message.size()) return std::unexpected(TRUNCATED_NAME);
        // A pointer that leads back to itself would otherwise loop forever. The final zero byte
        // may be step 128 at the latest.
        if (step > MAX_NAME_STEPS) return std::unexpected(COMPRESSION_LOOP);
        const std::uint8_t len = message[offset];
        if (len == 0) return jumped ? after_first_pointer : offset + 1;
        if (len >= 0xC0) {
            if (offset + 1 >= message.size()) return std::unexpected(TRUNCATED_POINTER);
            // Later pointers lie outside the record being read, so the first one alone fixes the
            // end: two bytes after its start.
            if (!jumped) {
                jumped = true;
                after_first_pointer = offset + 2;
            }
            // The low 14 bits are an offset from the start of the message: C0 0C gives 12, the
            // first byte after the header.
            offset = static_cast<std::size_t>(len & 0x3F) << 8 | message[offset + 1];
            continue;
        }
        // Cannot wrap below zero, because `offset` was found to be inside the message above.
        if (len > message.size() - offset - 1) return std::unexpected(LABEL_EXCEEDS_BUFFER);
        const Bytes label = message.subspan(offset + 1, len);
        if (!is_utf8(label)) return std::unexpected(NON_UTF8_LABEL);
        if (!first_label) out.push_back('.');
        first_label = false;
        const char* text = reinterpret_cast<const char*>(label.data());
        if (lower) {
            for (std::size_t i = 0; i < len; ++i) out.push_back(ascii::lower(text[i]));
        } else {
            out.append(text, len);
        }
        offset += 1 + len;
    }
}

void append_decimal(std::string& out, std::uint8_t v) {
    // No leading zeros, but inner ones stay: 205 gives "205", 7 gives "7".
    if (v >= 100) out.push_back(static_cast<char>('0' + v / 100));
    if (v >= 10) out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

std::string format_ipv4(Bytes b) {
    std::string out;
    out.reserve(15);
    for (std::size_t i = 0; i < 4; ++i) {
        if (i) out.push_back('.');
        append_decimal(out, b[i]);
    }
    return out;
}

// Valid UTF-8 character-strings concatenated; a string running past the RDATA ends the walk.
std::string txt_text(Bytes rdata) {
    std::string out;
    out.reserve(rdata.size());
    std::size_t pos = 0;
    while (pos < rdata.size()) {
        const std::size_t len = rdata[pos];
        // `pos` is below the size here, so the subtraction cannot wrap. What was gathered before a
        // string that is too long is kept.
        if (len > rdata.size() - pos - 1) break;
        const Bytes piece = rdata.subspan(pos + 1, len);
        // A piece that is not UTF-8 is left out and the walk goes on behind it. The bytes 02 "ab"
        // 01 "c" give "abc", with no separator.
        if (is_utf8(piece)) out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        pos += 1 + len;
    }
    return out;
}

// Writes the text form of the RDATA into `out`; answers the failure text when it cannot be read.
std::optional<std::string_view> rdata_text(Bytes message, std::size_t start, std::uint16_t rtype,
                                           std::uint16_t rdlength, std::string& out) {
    // The caller has already checked that `rdlength` bytes follow `start`; subspan itself does
    // not.
    const Bytes rdata = message.subspan(start, rdlength);
    switch (rtype) {
    case TYPE_A:
        // An address record of the wrong length is no failure: it leaves the switch and is shown
        // as hex, like a type not listed here.
        if (rdlength == 4) {
            out = format_ipv4(rdata);
            return std::nullopt;
        }
        break;
    case TYPE_AAAA:
        if (rdlength == 16) {
            out = format_ipv6_groups(rdata.first<16>());
            return std::nullopt;
        }
        break;
    case TYPE_NS:
    case TYPE_CNAME: {
        // The target name may point anywhere in the message and is not held to RDLENGTH.
        auto next = read_name(message, start, out, false);
        if (!next) return next.error();
        return std::nullopt;
    }
    case TYPE_TXT: out = txt_text(rdata); return std::nullopt;
    default: break;
    }
    out = net::to_hex(rdata);
    return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> build_dns_query(std::string_view name, std::uint16_t qtype) {
    std::vector<std::uint8_t> q;
    q.reserve(64);
    // The header: ID 0, flags 0x0100 (recursion desired), one question, and zero for the other
    // three counts.
    q.insert(q.end(), {0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::string_view piece = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // Length byte, then the label: "a.io" becomes 01 'a' 02 'i' 'o', and the zero below ends
        // the name. Lengths are not checked here, so the name must come with labels of 1 to 63
        // bytes and no trailing dot.
        q.push_back(static_cast<std::uint8_t>(piece.size() & 0xFF));
        q.insert(q.end(), piece.begin(), piece.end());
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    q.push_back(0);
    q.push_back(static_cast<std::uint8_t>(qtype >> 8));
    q.push_back(static_cast<std::uint8_t>(qtype & 0xFF));
    // QCLASS 1, the Internet class.
    q.push_back(0x00);
    q.push_back(0x01);
    return q;
}

std::string base64url_encode(Bytes bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact length without padding, rounded up: 1 byte needs 2 characters, 2 need 3, and 3
    // need 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[v >> 12 & 63]);
        out.push_back(alphabet[v >> 6 & 63]);
        out.push_back(alphabet[v & 63]);
    }
    // One or two bytes are left over; the missing low bits count as zero. A lone FF gives the
    // indexes 63 and 48, which is "_w".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[v >> 12 & 63]);
    } else if (rest == 2) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8;
        out.push_back(alphabet[v >> 18]);
        out.push_back(alphabet[v >> 12 & 63]);
        out.push_back(alphabet[v >> 6 & 63]);
    }
    return out;
}

std::expected<DnsName, std::string> read_dns_name(Bytes message, std::size_t offset) {
    DnsName out;
    // Letter case is kept here, unlike in the owner names of records.
    auto next = read_name(message, offset, out.name, false);
    if (!next) return fail(next.error());
    out.next = *next;
    return out;
}

std::expected<std::vector<DnsRecord>, std::string> read_dns_records(Bytes message, std::size_t& offset,
                                                                    std::size_t count) {
    std::vector<DnsRecord> records;
    // The count comes from the message and may claim 65535 records, so memory set aside up front
    // is capped.
    records.reserve(std::min<std::size_t>(count, 64));
    for (std::size_t i = 0; i < count && offset < message.size(); ++i) {
        DnsRecord record;
        auto next = read_name(message, offset, record.name, true);
        if (!next) return fail(next.error());
        // `offset` is the caller's variable and moves as the walk goes, so after a failure it is
        // left inside the damaged record. The records read before it are not returned.
        offset = *next;
        if (message.size() - offset < FIXED_FIELDS_SIZE) return fail(TRUNCATED_ANSWER);
        record.rtype = read_u16(message, offset);
        // Skips the class at offset + 2, which is not kept.
        record.ttl = read_u32(message, offset + 4);
        const std::uint16_t rdlength = read_u16(message, offset + 8);
        offset += FIXED_FIELDS_SIZE;
        if (rdlength > message.size() - offset) return fail(TRUNCATED_RDATA);
        if (auto error = rdata_text(message, offset, record.rtype, rdlength, record.data)) return fail(*error);
        // Moves on by RDLENGTH even for NS and CNAME, wherever their target name ended.
        offset += rdlength;
        records.push_back(std::move(record));
    }
    return records;
}

std::expected<DnsMessage, std::string> parse_dns_response(Bytes message) {
    if (message.size() < HEADER_SIZE) return fail(RESPONSE_TOO_SHORT);
    DnsMessage out;
    // The TC bit and the response code are passed on, not treated as errors: a reply with a
    // failing code still parses, so the caller must look at both.
    out.truncated = (message[2] & 0x02) != 0;
    out.rcode = message[3] & 0x0F;
    const std::uint16_t questions = read_u16(message, 4);
    const std::uint16_t answers = read_u16(message, 6);
    const std::uint16_t authority = read_u16(message, 8);
    const std::uint16_t additional = read_u16(message, 10);

    std::size_t offset = HEADER_SIZE;
    for (std::uint16_t i = 0; i < questions; ++i) {
        auto qname = read_dns_name(message, offset);
        if (!qname) return std::unexpected(std::move(qname.error()));
        offset = qname->next + 4;  // QTYPE and QCLASS; running past the end only leaves no records
    }
    // Unlike the two sections after it, a damaged answer section fails the whole message.
    auto answer_records = read_dns_records(message, offset, answers);
    if (!answer_records) return std::unexpected(std::move(answer_records.error()));
    out.answers = std::move(*answer_records);
    // A damaged trailing section must not cost the caller the answers it already has.
    if (auto records = read_dns_records(message, offset, authority)) out.authority = std::move(*records);
    if (auto records = read_dns_records(message, offset, additional)) out.additional = std::move(*records);
    return out;
}

std::expected<std::vector<DnsRecord>, std::string> parse_dns_record_list(Bytes records) {
    std::vector<DnsRecord> out;
    std::size_t offset = 0;
    while (offset < records.size()) {
        // Ends for certain, as a record that is read takes at least 11 bytes: one for the name and
        // ten fixed. Name pointers count from the start of `records`, there being no header.
        auto one = read_dns_records(records, offset, 1);
        if (!one) return std::unexpected(std::move(one.error()));
        for (auto& r : *one) out.push_back(std::move(r));
    }
    return out;
}

std::string format_ipv6_groups(std::span<const std::uint8_t, 16> address) {
    std::string out;
    out.reserve(39);
    for (std::size_t g = 0; g < 8; ++g) {
        if (g) out.push_back(':');
        const unsigned v = static_cast<unsigned>(address[2 * g]) << 8 | address[2 * g + 1];
        // Zeros in front of a group are dropped: 0d b8 gives "db8", and the loopback address gives
        // "0:0:0:0:0:0:0:1". The longest result is the 39 characters reserved.
        out += fmt::format("{:x}", v);
    }
    return out;
}

}  // namespace nerim::resolver::dns_wire
