/*
 * Turns an explorer page into an HnsResource in two steps: scrape_raw_resource cuts the hex text
 * out of the page and makes bytes of it, and decode_hns_resource reads those bytes as a version
 * byte followed by records. In the Decoder each record reader is given the position of its type
 * byte, adds what it finds to the shared `resource_` and returns the position after the record. A
 * single bad record fails the whole decode, so no partial resource comes back.
 */
#include "resolver/handshake/chain/hns_resource.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "ascii/ascii.hpp"
#include "net/utf8.hpp"
#include "resolver/dns/dns_wire.hpp"

namespace nerim::resolver::hns_chain {
namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view UNSUPPORTED_VERSION = "unsupported resource version";
constexpr std::string_view UNKNOWN_TYPE = "unknown resource record type";
constexpr std::string_view TRUNCATED = "truncated resource";
constexpr std::string_view OVERFLOW = "resource overflow";

// Unscoped, so the raw type byte can be switched on without a cast.
enum RecordType : std::uint8_t { Ds = 0, Ns = 1, Glue4 = 2, Glue6 = 3, Synth4 = 4, Synth6 = 5, Txt = 6 };

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The caller must have checked that four bytes from `at` lie inside `data`; nothing is checked
// here.
ip::address v4_at(net::ByteView data, std::size_t at) {
    ip::address_v4::bytes_type bytes;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), bytes.size(), bytes.begin());
    return ip::address_v4(bytes);
}

ip::address v6_at(net::ByteView data, std::size_t at) {
    ip::address_v6::bytes_type bytes;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), bytes.size(), bytes.begin());
    return ip::address_v6(bytes);
}

// A position is past the end only when it lies beyond the last byte's successor.
bool past_end(std::size_t position, net::ByteView data) { return position > data.size(); }

class Decoder {
public:
    // Keeps only a view, so the bytes must outlive run(); what is decoded is copied out of them.
    explicit Decoder(net::ByteView data) : data_(data) {}

    std::expected<HnsResource, std::string> run() {
        // Empty input fails like a wrong version, while a lone zero byte decodes to an empty
        // resource.
        if (data_.empty() || data_[0] != 0) return fail(UNSUPPORTED_VERSION);
        std::size_t pos = 1;
        while (pos < data_.size()) {
            auto next = record(pos);
            if (!next) return std::unexpected(std::move(next.error()));
            pos = *next;
        }
        return std::move(resource_);
    }

private:
    // Reads the record whose type byte is at `at`; answers the position after it.
    std::expected<std::size_t, std::string> record(std::size_t at) {
        switch (data_[at]) {
        case Ds: return ds(at);
        case Ns: return ns(at);
        case Glue4: return glue(at, false);
        case Glue6: return glue(at, true);
        case Synth4: return synth(at, 4);
        case Synth6: return synth(at, 16);
        case Txt: return txt(at);
        // Records carry no common length field, so an unknown one cannot be stepped over and
        // decoding has to stop.
        default: return fail(UNKNOWN_TYPE);
        }
    }

    std::expected<std::size_t, std::string> ds(std::size_t at) {
        // Makes sure the length byte at `at + 5` exists before it is read. With `at` 1 and a
        // length of 32, the next record starts at 1 + 6 + 32 = 39. The contents are checked for
        // length but not stored.
        if (past_end(at + 6, data_)) return fail(TRUNCATED);
        const std::size_t next = at + 6 + data_[at + 5];
        if (past_end(next, data_)) return fail(TRUNCATED);
        return next;
    }

    std::expected<std::size_t, std::string> ns(std::size_t at) {
        auto name = dns_wire::read_dns_name(data_, at + 1);
        if (!name) return std::unexpected(std::move(name.error()));
        // Lower-cased so that glue() can find the name by plain comparison.
        resource_.ns.push_back(ascii::lower(name->name));
        return name->next;
    }

    std::expected<std::size_t, std::string> glue(std::size_t at, bool v6) {
        auto name = dns_wire::read_dns_name(data_, at + 1);
        if (!name) return std::unexpected(std::move(name.error()));
        const std::size_t size = v6 ? 16 : 4;
        // Written as a subtraction because the sum itself could wrap round and pass the check that
        // follows.
        if (name->next > std::numeric_limits<std::size_t>::max() - size) return fail(OVERFLOW);
        if (past_end(name->next + size, data_)) return fail(TRUNCATED);
        std::string lowered = ascii::lower(name->name);
        // An address record also names a nameserver, so its name joins `ns` when no earlier record
        // has put it there.
        if (std::find(resource_.ns.begin(), resource_.ns.end(), lowered) == resource_.ns.end())
            resource_.ns.push_back(lowered);
        resource_.glue.push_back({std::move(lowered), v6, v6 ? v6_at(data_, name->next) : v4_at(data_, name->next)});
        return name->next + size;
    }

    // `size` is the address length and also picks the family: 4 for IPv4, 16 for IPv6.
    std::expected<std::size_t, std::string> synth(std::size_t at, std::size_t size) {
        if (past_end(at + 1 + size, data_)) return fail(TRUNCATED);
        resource_.synth.push_back(size == 4 ? v4_at(data_, at + 1) : v6_at(data_, at + 1));
        return at + 1 + size;
    }

    std::expected<std::size_t, std::string> txt(std::size_t at) {
        if (past_end(at + 2, data_)) return fail(TRUNCATED);
        // A count byte, then that many strings, each after its own length byte. For 6, 2, 1, 'a',
        // 2, 'b', 'c' with `at` 1, `pos` goes from 3 to 5 to 8 and two entries are added. A count
        // of zero adds none.
        const std::size_t count = data_[at + 1];
        std::size_t pos = at + 2;
        for (std::size_t i = 0; i < count; ++i) {
            if (pos == std::numeric_limits<std::size_t>::max()) return fail(OVERFLOW);
            if (past_end(pos + 1, data_)) return fail(TRUNCATED);
            const std::size_t length = data_[pos];
            if (past_end(pos + 1 + length, data_)) return fail(TRUNCATED);
            resource_.txt.push_back(net::utf8::lossy(data_.subspan(pos + 1, length)));
            pos += 1 + length;
        }
        return pos;
    }

    net::ByteView data_;
    HnsResource resource_;
};

}  // namespace

std::optional<net::Bytes> scrape_raw_resource(std::string_view page) {
    const std::size_t marker = page.find(RAW_RESOURCE_MARKER);
    if (marker == std::string_view::npos) return std::nullopt;
    const std::size_t start = marker + RAW_RESOURCE_MARKER.size();
    // The hex runs from the marker to the next tag; a page cut off before that tag gives nothing.
    const std::size_t end = page.find('<', start);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view hex = ascii::trim(page.substr(start, end - start));
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;

    net::Bytes bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = ascii::hex_digit(hex[i]);
        const int low = ascii::hex_digit(hex[i + 1]);
        // One character that is not a hex digit discards the whole result. Otherwise two digits
        // make a byte: "1f" gives 1 << 4 | 15 = 31.
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::expected<HnsResource, std::string> decode_hns_resource(net::ByteView data) { return Decoder(data).run(); }

}  // namespace nerim::resolver::hns_chain
