// parse_dns_response against ldns_wire2pkt on the same bytes: a corpus of answers shaped like
// real resolver replies (A, AAAA, CNAME chains with compression, multi-string TXT, 4 KiB).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <ldns/ldns.h>

#include "resolver/dns/dns_wire.hpp"

namespace {

using Buf = std::vector<std::uint8_t>;
using namespace nerim::resolver::dns_wire;

// Builds DNS replies byte by byte in wire format, makes sure that both parsers accept each of
// them, then times the parsers in turn over the same set and prints the ratio of their rates. A
// message is written front to back: reply() lays down the header and question, and record()
// appends to it, returning offsets that later names can point to. The record counts in the header
// come from the caller and must match the records that are then appended.
void put16(Buf& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

// Writes each label after its length byte, then ends the name with a compression pointer or, when
// pointer is negative, with the zero byte of the root. A label may have at most 63 bytes, as
// larger length values are not plain labels in DNS.
void put_name(Buf& b, std::initializer_list<std::string_view> labels, int pointer = -1) {
    for (auto l : labels) {
        b.push_back(static_cast<std::uint8_t>(l.size()));
        b.insert(b.end(), l.begin(), l.end());
    }
    if (pointer >= 0) {
        // The two top bits mark a pointer and the other 14 hold the offset, which must therefore
        // be below 16384. Offset 12 gives C0 0C.
        b.push_back(static_cast<std::uint8_t>(0xC0 | pointer >> 8));
        b.push_back(static_cast<std::uint8_t>(pointer));
    } else {
        b.push_back(0);
    }
}

// A reply to one question (owner name at offset 12), with `records` appended by the caller.
Buf reply(std::initializer_list<std::string_view> qname, unsigned qtype, unsigned ancount, unsigned arcount = 0) {
    // A fixed ID, then flags for a successful response with recursion desired and available. The
    // four counts that follow are questions, answers, authority and additional records.
    Buf b = {0x12, 0x34, 0x81, 0x80};
    put16(b, 1);
    put16(b, ancount);
    put16(b, 0);
    put16(b, arcount);
    put_name(b, qname);
    put16(b, qtype);
    put16(b, 1);
    return b;
}

// One record owned by the name at `owner` (a compression pointer); `rdata` writes the RDATA and
// its length is filled in afterwards. Returns the offset where the RDATA starts.
template <class Rdata>
std::size_t record(Buf& b, int owner, unsigned type, unsigned ttl, Rdata rdata) {
    // With no labels this writes only the two-byte pointer to the owner name.
    put_name(b, {}, owner);
    put16(b, type);
    put16(b, 1);
    put16(b, ttl >> 16);
    put16(b, ttl & 0xFFFF);
    // Holds the place of the RDATA length, which is known only once rdata has run; the two bytes
    // just before start are then overwritten.
    put16(b, 0);
    const std::size_t start = b.size();
    rdata(b);
    const std::size_t length = b.size() - start;
    b[start - 2] = static_cast<std::uint8_t>(length >> 8);
    b[start - 1] = static_cast<std::uint8_t>(length);
    return start;
}

// The lambda keeps the initializer_list, which does not own its elements, so it must be used
// within the full expression that creates it, as the record() calls do.
auto bytes(std::initializer_list<std::uint8_t> v) {
    return [v](Buf& b) { b.insert(b.end(), v.begin(), v.end()); };
}

// The lambda owns a copy of the strings. Each one is preceded by a single length byte, so it may
// have at most 255 bytes.
auto strings(std::vector<std::string> texts) {
    return [texts](Buf& b) {
        for (const auto& t : texts) {
            b.push_back(static_cast<std::uint8_t>(t.size()));
            b.insert(b.end(), t.begin(), t.end());
        }
    };
}

std::vector<Buf> corpus() {
    std::vector<Buf> out;
    {  // one A
        Buf b = reply({"www", "example", "com"}, TYPE_A, 1);
        record(b, 12, TYPE_A, 3600, bytes({93, 184, 215, 14}));
        out.push_back(b);
    }
    {  // four A, as a load-balanced site answers
        Buf b = reply({"api", "github", "com"}, TYPE_A, 4);
        for (std::uint8_t i = 0; i < 4; ++i)
            record(b, 12, TYPE_A, 60, bytes({140, 82, 112, static_cast<std::uint8_t>(i + 3)}));
        out.push_back(b);
    }
    {  // two AAAA
        Buf b = reply({"www", "google", "com"}, TYPE_AAAA, 2);
        for (std::uint8_t i = 4; i < 6; ++i)
            record(b, 12, TYPE_AAAA, 300,
                   bytes({0x2a, 0x00, 0x14, 0x50, 0x40, 0x01, 0x08, 0x1c, 0, 0, 0, 0, 0, 0, 0x20, i}));
        out.push_back(b);
    }
    {  // CDN chain: each owner is a pointer to the previous CNAME's target
        Buf b = reply({"www", "shop", "example", "com"}, TYPE_A, 4);
        const auto edge = record(b, 12, TYPE_CNAME, 300, [](Buf& r) { put_name(r, {"www-shop", "edgekey", "net"}); });
        const auto node = record(b, static_cast<int>(edge), TYPE_CNAME, 21600, [edge](Buf& r) {
            // Reuses "net" from the previous target: "www-shop" takes 1 + 8 bytes and "edgekey" 1
            // + 7, so the label starts 17 bytes after edge.
            put_name(r, {"e1234", "a", "akamaiedge"}, static_cast<int>(edge) + 17);
        });
        for (std::uint8_t i = 0; i < 2; ++i)
            record(b, static_cast<int>(node), TYPE_A, 20, bytes({23, 55, 161, static_cast<std::uint8_t>(100 + i)}));
        out.push_back(b);
    }
    {  // multi-string TXT (an SPF record split in two) and a DKIM-sized key in two strings
        Buf b = reply({"example", "org"}, TYPE_TXT, 2);
        record(b, 12, TYPE_TXT, 3600,
               strings({"v=spf1 include:_spf.google.com include:mailgun.org ", "include:servers.mcsv.net ~all"}));
        record(b, 12, TYPE_TXT, 3600, strings({std::string(250, 'K'), std::string(120, 'Q')}));
        out.push_back(b);
    }
    {  // a 4 KiB answer: the TXT records of a verification-heavy domain
        // Each record takes 12 bytes before its RDATA and 1 + 18 + 80 in it, 111 in total. Forty
        // of them after the 33 bytes of header and question make 4473 bytes.
        Buf b = reply({"big", "example", "net"}, TYPE_TXT, 40);
        for (int i = 0; i < 40; ++i)
            record(b, 12, TYPE_TXT, 300,
                   strings({"site-verification=" + std::string(80, static_cast<char>('a' + i % 26))}));
        out.push_back(b);
    }
    {  // NXDOMAIN with the zone's SOA in the authority section
        Buf b = reply({"missing", "example", "com"}, TYPE_A, 0);
        // Response code 3 (NXDOMAIN) with the recursion-available bit kept. The next line sets the
        // low byte of the authority count, which reply() leaves at zero.
        b[3] = 0x83;
        b[9] = 1;
        // Offset 20 skips the 12-byte header and the 1 + 7 bytes of "missing", so the owner is
        // example.com. Type 6 is SOA.
        record(b, 20, 6, 900, [](Buf& r) {
            put_name(r, {"ns", "icann", "org"});
            put_name(r, {"noc", "dns", "icann", "org"});
            // Serial, refresh, retry, expire and minimum, each 32 bits wide and written as two
            // halves, high half first.
            for (unsigned v : {2024010101u, 7200u, 3600u, 1209600u, 3600u}) {
                put16(r, v >> 16);
                put16(r, v & 0xFFFF);
            }
        });
        out.push_back(b);
    }
    return out;
}

// Runs for at least two seconds and reads the clock only after each batch of 200 rounds, so that
// reading it hardly weighs on the result. The last batch may overrun, which is harmless because
// the rate divides by the time really taken.
template <class Parse>
double messages_per_second(const std::vector<Buf>& messages, Parse parse) {
    using clock = std::chrono::steady_clock;
    std::size_t rounds = 0;
    const auto start = clock::now();
    auto elapsed = clock::duration::zero();
    while (elapsed < std::chrono::seconds(2)) {
        for (int i = 0; i < 200; ++i)
            for (const auto& m : messages) parse(m);
        rounds += 200;
        elapsed = clock::now() - start;
    }
    return static_cast<double>(rounds * messages.size()) / std::chrono::duration<double>(elapsed).count();
}

}  // namespace

int main() {
    const auto messages = corpus();
    std::size_t bytes = 0;
    for (const auto& m : messages) {
        bytes += m.size();
        // Both parsers are tried on each message before any timing, because the timed loops use
        // their results without checking them.
        auto ours = parse_dns_response(m);
        ldns_pkt* pkt = nullptr;
        if (!ours || ldns_wire2pkt(&pkt, m.data(), m.size()) != LDNS_STATUS_OK) {
            std::fprintf(stderr, "corpus message of %zu bytes does not parse\n", m.size());
            return 1;
        }
        ldns_pkt_free(pkt);
    }
    std::printf("corpus: %zu messages, %zu bytes (largest %zu)\n", messages.size(), bytes,
                std::max_element(messages.begin(), messages.end(), [](auto& a, auto& b) {
                    return a.size() < b.size();
                })->size());

    // Adds up the answer counts and is printed at the end, so the compiler cannot discard the
    // parsing as unused work.
    std::size_t sink = 0;
    const double ours =
        messages_per_second(messages, [&](const Buf& m) { sink += parse_dns_response(m)->answers.size(); });
    const double ldns = messages_per_second(messages, [&](const Buf& m) {
        ldns_pkt* pkt = nullptr;
        ldns_wire2pkt(&pkt, m.data(), m.size());
        sink += ldns_pkt_ancount(pkt);
        // Freeing the packet is part of the measured time, just as our own result is destroyed
        // within its timed call.
        ldns_pkt_free(pkt);
    });
    // Average megabytes per message, which turns messages per second into MB/s.
    const double mb = static_cast<double>(bytes) / static_cast<double>(messages.size()) / 1e6;
    std::printf("parse_dns_response: %.0f messages/s (%.1f MB/s)\n", ours, ours * mb);
    std::printf("ldns_wire2pkt:      %.0f messages/s (%.1f MB/s)\n", ldns, ldns * mb);
    std::printf("(records seen: %zu)\n", sink);
    std::printf("dns_parse_vs_ldns: %.2f (target >= 1.0)\n", ours / ldns);
    return 0;
}
