// The Handshake resource format as name explorers show it, byte by byte.
#include "resolver/handshake/chain/hns_resource.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nerim::resolver::hns_chain {
namespace {

using Buf = std::vector<std::uint8_t>;
namespace ip = boost::asio::ip;

// The left side is taken by value and extended, so long chains of pieces can be written as one
// expression in wire order.
Buf operator+(Buf a, const Buf& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Buf text(std::string_view s) { return Buf(s.begin(), s.end()); }

// Builds a name in uncompressed wire form: a length byte before each label and a zero byte at the
// end, so {"a"} gives 01 61 00. Labels must stay below 64 bytes, because larger length bytes have
// the bits that mark pointers.
Buf name(std::initializer_list<std::string_view> labels) {
    Buf out;
    for (auto l : labels) out = out + Buf{static_cast<std::uint8_t>(l.size())} + text(l);
    return out + Buf{0};
}

ip::address addr(const char* text) { return ip::make_address(text); }

const Buf v6_bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(HnsResource, DecodesEveryRecordTypeInOrder) {
    // The first byte is the version, and each record then starts with its type byte. The DS record
    // has four fixed bytes, a length of 3 and three digest bytes. Skipping it by a wrong amount
    // would make the decoder take a later byte for a record type.
    const Buf data = Buf{0} + Buf{0, 0x12, 0x34, 8, 2, 3, 0xAA, 0xBB, 0xCC} +              // DS, skipped
                     Buf{1} + name({"NS1", "Example"}) +                           // NS
                     Buf{2} + name({"ns1", "example"}) + Buf{192, 0, 2, 1} +       // GLUE4 of a listed name
                     Buf{3} + name({"ns2", "example"}) + v6_bytes +                // GLUE6 of a new name
                     Buf{4, 198, 51, 100, 7} +                                     // SYNTH4
                     Buf{5} + v6_bytes +                                           // SYNTH6
                     Buf{6, 2, 5} + text("hello") + Buf{2, 0xC3, 0x28};           // TXT, second string not UTF-8

    auto resource = decode_hns_resource(data);
    ASSERT_TRUE(resource) << resource.error();
    // ns2.example has no NS record; its glue alone adds it to the list. The glue for ns1.example
    // adds nothing, since the lower-cased name is already there.
    EXPECT_EQ(resource->ns, (std::vector<std::string>{"ns1.example", "ns2.example"}));
    EXPECT_EQ(resource->glue, (std::vector<GlueRecord>{{"ns1.example", false, addr("192.0.2.1")},
                                                       {"ns2.example", true, addr("2001:db8::1")}}));
    EXPECT_EQ(resource->synth, (std::vector<ip::address>{addr("198.51.100.7"), addr("2001:db8::1")}));
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is "(" and cannot continue it. The bad byte
    // becomes U+FFFD (EF BF BD) and the "(" is kept, so a TXT string is repaired where a name
    // label would be refused.
    EXPECT_EQ(resource->txt, (std::vector<std::string>{"hello", "\xEF\xBF\xBD("}));
}

// The label "ns" fills offsets 2 to 4, so "example" starts at 5. The pointer C0 02 gives the whole
// name, while "two" followed by C0 05 gives two.example. Counting from the type byte instead of
// the version byte would land one byte too far.
TEST(HnsResource, NamesMayPointIntoAnEarlierRecordCountingFromTheVersionByte) {
    // "ns.example" starts at offset 2 (after the version and the NS type byte).
    const Buf data =
        Buf{0, 1} + name({"ns", "example"}) + Buf{2, 0xC0, 2, 10, 0, 0, 1} + Buf{1, 3} + text("two") + Buf{0xC0, 5};
    auto resource = decode_hns_resource(data);
    ASSERT_TRUE(resource) << resource.error();
    EXPECT_EQ(resource->ns, (std::vector<std::string>{"ns.example", "two.example"}));
    EXPECT_EQ(resource->glue, (std::vector<GlueRecord>{{"ns.example", false, addr("10.0.0.1")}}));
}

TEST(HnsResource, EdgesOfTheListsAreKept) {
    struct Case {
        const char* what;
        Buf data;
        std::vector<std::string> ns;
        std::size_t txt_count;
    };
    // Repeated NS records are kept as they come, while glue adds a name only if it is not listed
    // yet. In the DS case the digest length 2 uses up the last two bytes, so reaching the end
    // exactly is allowed and only going past it is an error.
    const std::vector<Case> cases = {
        {"version byte alone", Buf{0}, {}, 0},
        {"two NS records of one name", Buf{0, 1} + name({"a"}) + Buf{1} + name({"a"}), {"a", "a"}, 0},
        {"glue after its NS adds no name", Buf{0, 1} + name({"a"}) + Buf{2} + name({"a"}) + Buf{1, 2, 3, 4}, {"a"}, 0},
        {"TXT with no strings", Buf{0, 6, 0}, {}, 0},
        {"DS digest ending exactly at the end", Buf{0, 0, 1, 2, 3, 4, 2, 9, 9}, {}, 0},
    };
    for (const auto& c : cases) {
        auto resource = decode_hns_resource(c.data);
        ASSERT_TRUE(resource) << c.what << ": " << resource.error();
        EXPECT_EQ(resource->ns, c.ns) << c.what;
        EXPECT_EQ(resource->txt.size(), c.txt_count) << c.what;
    }
}

TEST(HnsResource, EveryMalformedResourceHasItsOwnText) {
    // Fields cut short share one text, while faults inside a name have their own. An empty buffer
    // has no version byte and is reported like a wrong version. Buf(15, 0) needs its parentheses:
    // it makes fifteen zero bytes, one short of an IPv6 address, where braces would make the two
    // bytes 15 and 0.
    const std::vector<std::pair<Buf, std::string>> cases = {
        {{}, "unsupported resource version"},
        {{1}, "unsupported resource version"},
        {{0, 7}, "unknown resource record type"},
        {{0, 0, 1, 2, 3, 4}, "truncated resource"},                  // DS without its length byte
        {{0, 0, 1, 2, 3, 4, 3, 9, 9}, "truncated resource"},         // DS digest past the end
        {Buf{0, 2} + name({"a"}) + Buf{1, 2, 3}, "truncated resource"},  // GLUE4 address cut
        {Buf{0, 3} + name({"a"}) + Buf(15, 0), "truncated resource"},    // GLUE6 address cut
        {{0, 4, 1, 2, 3}, "truncated resource"},
        {Buf{0, 5} + Buf(15, 0), "truncated resource"},
        {{0, 6}, "truncated resource"},                              // TXT without its count
        {{0, 6, 1}, "truncated resource"},                           // no length byte
        {Buf{0, 6, 2, 1, 'a', 5, 'b'}, "truncated resource"},        // last string runs past the end
        {{0, 1}, "truncated name"},
        {{0, 1, 0xC0, 2}, "name compression loop"},                  // points at itself
        {{0, 1, 0xC0}, "truncated pointer"},
        {{0, 1, 9, 'a'}, "label exceeds buffer"},
        {{0, 1, 1, 0xFF, 0}, "non-utf8 label"},
    };
    for (const auto& [data, expected] : cases) {
        auto resource = decode_hns_resource(data);
        // Stops at the first input that decodes, because the next line may read error() only from
        // a failed result.
        ASSERT_FALSE(resource) << expected;
        EXPECT_EQ(resource.error(), expected);
    }
}

TEST(HnsResource, ScrapesTheHexAfterTheMarker) {
    // The first block with the marker is used: the "x" block before it and the second marked block
    // are ignored. Blanks and the line break around the hex are trimmed, and both letter cases are
    // read.
    EXPECT_EQ(scrape_raw_resource(R"(<pre class="x">ff</pre><pre class="tab-raw">  00aB01
</pre><pre class="tab-raw">02</pre>)"),
              (Buf{0x00, 0xAB, 0x01}));
    // Each page breaks one condition. "0x01" has an even length, so only the "x" can refuse it,
    // and "001" has valid digits but an odd count. "00 01" shows that blanks are dropped at the
    // ends but not between digits.
    for (const char* page : {
             "<pre>0001</pre>",                          // no marker
             R"(<pre class="tab-raw">0001)",             // no "<" after it
             R"(<pre class="tab-raw">   </pre>)",        // empty
             R"(<pre class="tab-raw">001</pre>)",        // odd length
             R"(<pre class="tab-raw">0x01</pre>)",       // not hex
             R"(<pre class="tab-raw">00 01</pre>)",      // a blank inside
         }) {
        EXPECT_FALSE(scrape_raw_resource(page)) << page;
    }
}

}  // namespace
}  // namespace nerim::resolver::hns_chain
