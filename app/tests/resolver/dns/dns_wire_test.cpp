/*
 * Checks the DNS wire code against messages put together byte by byte: building queries,
 * Base64url, parsing responses and record lists, and reading compressed names. Small helpers
 * produce a header, names and records, which are joined with + into one buffer. Compressed names
 * in these messages rely on the question following the header directly, at offset 12. Inputs that
 * could make a reader loop go through a time-limited read on another thread, so that a hang shows
 * up as a failed case.
 */
#include "resolver/dns/dns_wire.hpp"

#include <chrono>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace nerim::resolver::dns_wire {
namespace {

using Buf = std::vector<std::uint8_t>;

// Takes the left side by value, so a chain of pieces extends a copy and shared constants such as
// question stay unchanged.
Buf operator+(Buf a, const Buf& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Buf text(std::string_view s) { return Buf(s.begin(), s.end()); }

// A response header: ID 0xbeef, QR+RD, RA, then the four counts.
Buf header(std::uint16_t qd, std::uint16_t an, std::uint16_t ns = 0, std::uint16_t ar = 0) {
    // High byte first, as DNS requires; the cast of v keeps the low byte. A count of 300 becomes
    // 1, 44.
    auto be = [](std::uint16_t v) { return Buf{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; };
    return Buf{0xbe, 0xef, 0x81, 0x80} + be(qd) + be(an) + be(ns) + be(ar);
}

// Writes a length byte before each label and a zero at the end: {"b", "net"} becomes 1 b 3 n e t
// 0. Lengths are not checked against the DNS limit.
Buf name(std::initializer_list<std::string_view> labels) {
    Buf out;
    for (auto l : labels) out = out + Buf{static_cast<std::uint8_t>(l.size())} + text(l);
    return out + Buf{0};
}

// Owner name, TYPE, CLASS IN, TTL, RDLENGTH from the RDATA given.
Buf record(const Buf& owner, std::uint16_t type, std::uint32_t ttl, const Buf& rdata) {
    // RDLENGTH always matches the data given, so cases that need a false length write their bytes
    // by hand. A TTL of 300 comes out as 0, 0, 1, 44.
    return owner +
           Buf{static_cast<std::uint8_t>(type >> 8),
               static_cast<std::uint8_t>(type),
               0,
               1,
               static_cast<std::uint8_t>(ttl >> 24),
               static_cast<std::uint8_t>(ttl >> 16),
               static_cast<std::uint8_t>(ttl >> 8),
               static_cast<std::uint8_t>(ttl),
               static_cast<std::uint8_t>(rdata.size() >> 8),
               static_cast<std::uint8_t>(rdata.size())} +
           rdata;
}

// The capital in "Example" is deliberate input: owner names must come back in lower case, while
// names inside record data keep theirs. The last four bytes are type A and class IN.
const Buf question = name({"www", "Example", "com"}) + Buf{0, 1, 0, 1};  // at offset 12

// Reads `bytes` on a thread of its own and waits at most five seconds: a reader that loops on a
// malformed input fails that case at once, instead of stalling the suite until its time-out
// names no case. A reader that never ends keeps its own copy of the bytes until the process ends.
template <class Read>
auto read_within_bound(Buf bytes, Read read) -> std::optional<decltype(read(bytes))> {
    using Result = decltype(read(bytes));
    // Shared with the thread, because after a time-out this function returns while the thread may
    // still need the promise.
    auto done = std::make_shared<std::promise<Result>>();
    // A future taken from a promise does not wait in its destructor, unlike one from std::async,
    // so returning early really returns.
    auto result = done->get_future();
    // Detached because joining would wait for the very loop this guards against. The thread owns
    // its bytes and its copy of the reader, so it touches nothing of the caller's stack.
    std::thread([bytes = std::move(bytes), read, done] { done->set_value(read(bytes)); }).detach();
    // An empty optional means the time ran out; an error reported by the reader itself sits inside
    // the returned value.
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return result.get();
}

std::optional<std::expected<DnsMessage, std::string>> parse_within_bound(Buf bytes) {
    return read_within_bound(std::move(bytes), [](const Buf& b) { return parse_dns_response(b); });
}

std::optional<std::expected<DnsName, std::string>> read_name_within_bound(Buf bytes, std::size_t offset) {
    // The offset is captured by value, since the thread can outlive this call.
    return read_within_bound(std::move(bytes), [offset](const Buf& b) { return read_dns_name(b, offset); });
}
// The two top bits of 0xC0 mark a compression pointer and the other fourteen hold the offset, here
// 12. As an owner name it needs a message in which the question follows the header.
const Buf to_question_name = Buf{0xC0, 12};

TEST(DnsQuery, ExampleComTypeAIsTheByteExactQuestionMessage) {
    // The header has ID 0, the recursion-desired flag, one question and three zero counts. The
    // name follows, then type 1 and class 1.
    const Buf expected =
        Buf{0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0} + Buf{7} + text("example") + Buf{3} + text("com") + Buf{0, 0, 1, 0, 1};
    EXPECT_EQ(build_dns_query("example.com", 1), expected);
}

TEST(DnsQuery, EncodesTheDnsOverHttpsExampleQueryOfRfc8484) {
    EXPECT_EQ(base64url_encode(build_dns_query("www.example.com", 1)), "AAABAAABAAAAAAAAA3d3dwdleGFtcGxlA2NvbQAAAQAB");
}

TEST(DnsQuery, WritesTypeBigEndianAndKeepsPiecesAsGiven) {
    const Buf q = build_dns_query("A.b", 28);
    // The first twelve bytes are the header and are skipped. Type 28 is AAAA, and the capital A is
    // sent as given.
    EXPECT_EQ(Buf(q.begin() + 12, q.end()), (Buf{1, 'A', 1, 'b', 0, 0, 28, 0, 1}));
    // Empty pieces are written as empty labels: callers validate names before building a query.
    const Buf dotted = build_dns_query("a..", 1);
    // "a.." splits into "a" and two empty pieces: 1 a, then a zero for each empty piece, the
    // closing zero, and type and class as 0 1 0 1.
    EXPECT_EQ(Buf(dotted.begin() + 12, dotted.end()), (Buf{1, 'a', 0, 0, 0, 0, 1, 0, 1}));
}

TEST(Base64Url, UsesTheUrlSafeAlphabetWithoutPadding) {
    // The inputs cover all remainders of a division by three: one byte gives two characters, two
    // give three. The last one splits into the six-bit values 62, 63, 62, 63 and so shows both
    // characters that differ from plain Base64.
    const struct {
        Buf in;
        std::string out;
    } cases[] = {
        {{}, ""},
        {{'f'}, "Zg"},
        {{'f', 'o'}, "Zm8"},
        {{'f', 'o', 'o'}, "Zm9v"},
        {{'f', 'o', 'o', 'b'}, "Zm9vYg"},
        {{0xfb, 0xff, 0xbf}, "-_-_"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64url_encode(c.in), c.out);
}

TEST(DnsResponse, EveryMalformedInputEndsInItsOwnErrorText) {
    // The header promises either one question or one answer, and the bytes after it break at a
    // chosen point. In the rdata case the length says 4 but 127 and 0 are all that follows; in the
    // CNAME case the pointer leads to offset 255, far behind the end.
    const struct {
        const char* why;
        Buf bytes;
        const char* error;
    } cases[] = {
        {"eleven bytes", Buf(11, 0), "response too short"},
        {"question promised but absent", header(1, 0), "truncated name"},
        {"pointer to itself", header(1, 0) + to_question_name, "name compression loop"},
        {"pointer cut after its first byte", header(1, 0) + Buf{0xC0}, "truncated pointer"},
        {"label longer than the rest", header(1, 0) + Buf{5, 'a', 'b'}, "label exceeds buffer"},
        {"label that is not UTF-8", header(1, 0) + Buf{2, 0xff, 0xfe, 0}, "non-utf8 label"},
        {"overlong UTF-8 in a label", header(1, 0) + Buf{2, 0xC0, 0xAF, 0}, "non-utf8 label"},
        {"UTF-16 surrogate in a label", header(1, 0) + Buf{3, 0xED, 0xA0, 0x80, 0}, "non-utf8 label"},
        {"answer without fixed fields", header(0, 1) + Buf{0, 0, 1, 0, 1, 0}, "truncated answer"},
        {"rdata longer than the message", header(0, 1) + Buf{0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 127, 0},
         "truncated rdata"},
        {"CNAME target that runs off", header(0, 1) + record(Buf{0}, TYPE_CNAME, 1, Buf{0xC0, 0xFF}), "truncated name"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_within_bound(c.bytes);
        // Two layers are checked: the outer optional tells whether the read ended in time, the
        // inner value whether it ended in an error.
        ASSERT_TRUE(parsed) << c.why << ": still reading after five seconds";
        ASSERT_FALSE(*parsed) << c.why;
        EXPECT_EQ(parsed->error(), c.error) << c.why;
    }
}

TEST(DnsResponse, TurnsEachRecordTypeIntoItsTextForm) {
    Buf aaaa_loopback(16, 0);
    aaaa_loopback[15] = 1;
    // The group 0x0abc prints as "abc" and 0x0001 as "1", and the run of zero groups is not
    // shortened to "::".
    const Buf aaaa_doc = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0xbc, 0x00, 0x01};
    // Address data of the wrong length is no error and falls back to hex, like an unknown type.
    // Within TXT data a string that is not UTF-8 is dropped on its own, and one that claims 9
    // bytes with 1 left ends the walk while "ok" is kept.
    const struct {
        const char* why;
        std::uint16_t type;
        Buf rdata;
        std::string data;
    } cases[] = {
        {"A", TYPE_A, {93, 184, 0, 34}, "93.184.0.34"},
        {"A with five bytes is hex", TYPE_A, {1, 2, 3, 4, 0xab}, "01020304ab"},
        {"AAAA loopback keeps every zero group", TYPE_AAAA, aaaa_loopback, "0:0:0:0:0:0:0:1"},
        {"AAAA groups lose leading zeros only", TYPE_AAAA, aaaa_doc, "2001:db8:0:0:0:0:abc:1"},
        {"AAAA with four bytes is hex", TYPE_AAAA, {0xde, 0xad, 0xbe, 0xef}, "deadbeef"},
        {"CNAME keeps the target's case", TYPE_CNAME, name({"Edge", "CDN", "net"}), "Edge.CDN.net"},
        {"CNAME through a pointer", TYPE_CNAME, Buf{3, 'c', 'd', 'n'} + to_question_name, "cdn.www.Example.com"},
        {"NS", TYPE_NS, name({"ns1", "example", "com"}), "ns1.example.com"},
        {"TXT strings joined, invalid UTF-8 left out", TYPE_TXT,
         Buf{2, 'v', '='} + Buf{2, 0xff, 0xff} + Buf{3, 'a', 'b', 'c'}, "v=abc"},
        {"TXT string running past RDLENGTH ends the walk", TYPE_TXT, Buf{2, 'o', 'k', 9, 'x'}, "ok"},
        {"TXT of length zero", TYPE_TXT, {}, ""},
        {"TXT with UTF-8 text", TYPE_TXT, Buf{4} + text("h\xC3\xA9!"), "h\xC3\xA9!"},
        {"unknown type is hex", 99, {0x00, 0x7f, 0xff}, "007fff"},
    };
    for (const auto& c : cases) {
        // The whole message is needed even for a single record, because pointers in owner and data
        // count from its start. The CNAME through a pointer reads "cdn" and then continues at the
        // question name.
        const Buf msg = header(1, 1) + question + record(to_question_name, c.type, 300, c.rdata);
        auto parsed = parse_dns_response(msg);
        ASSERT_TRUE(parsed) << c.why << ": " << parsed.error();
        ASSERT_EQ(parsed->answers.size(), 1u) << c.why;
        EXPECT_EQ(parsed->answers[0], (DnsRecord{"www.example.com", c.data, 300, c.type})) << c.why;
    }
}

TEST(DnsResponse, ReadsFlagsAndAllThreeSections) {
    // The TTL of 0xFFFFFFFF must come through untouched, since limiting it is the resolver's work
    // and not the parser's. The type 41 record has the root as owner and no data, so both texts
    // are empty.
    Buf msg = header(1, 2, 1, 1) + question + record(to_question_name, TYPE_CNAME, 60, name({"b", "net"})) +
              record(name({"B", "NET"}), TYPE_A, 0xFFFFFFFF, {10, 0, 0, 1}) +
              record(name({"net"}), TYPE_NS, 7, name({"a", "root"})) + record(Buf{0}, 41, 0, {});
    // header() sets the third byte to 0x81, so this gives 0x83. The rcode is the low four bits of
    // the fourth byte: 0x83 yields 3.
    msg[2] |= 0x02;  // TC
    msg[3] = 0x83;   // RA + NXDOMAIN
    auto parsed = parse_dns_response(msg);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(parsed->truncated);
    EXPECT_EQ(parsed->rcode, 3);
    EXPECT_EQ(parsed->answers, (std::vector<DnsRecord>{{"www.example.com", "b.net", 60, TYPE_CNAME},
                                                       {"b.net", "10.0.0.1", 0xFFFFFFFF, TYPE_A}}));
    EXPECT_EQ(parsed->authority, (std::vector<DnsRecord>{{"net", "a.root", 7, TYPE_NS}}));
    EXPECT_EQ(parsed->additional, (std::vector<DnsRecord>{{"", "", 0, 41}}));
}

TEST(DnsResponse, CountsAreOnlyUpperBounds) {
    const Buf two =
        record(to_question_name, TYPE_A, 1, {1, 1, 1, 1}) + record(to_question_name, TYPE_A, 2, {2, 2, 2, 2});
    // Three answers and five records in both later sections are promised, but the message ends
    // after two answers. Ending exactly between records is accepted.
    auto parsed = parse_dns_response(header(1, 3, 5, 5) + question + two);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->answers.size(), 2u);
    EXPECT_TRUE(parsed->authority.empty());

    // A question cut inside QTYPE/QCLASS leaves nothing to read, which is no error.
    auto cut = parse_dns_response(header(1, 1) + name({"a"}) + Buf{0, 1});
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_TRUE(cut->answers.empty());
}

TEST(DnsResponse, DamagedTrailingSectionsReadAsEmptyAndKeepTheAnswers) {
    const Buf answer = record(to_question_name, TYPE_A, 1, {1, 2, 3, 4});
    const Buf good_ns = record(name({"net"}), TYPE_NS, 7, name({"a", "root"}));
    // The additional section starts with a label of 9 bytes of which one exists. That section
    // alone is dropped; the authority record before it stays.
    auto broken_additional = parse_dns_response(header(1, 1, 1, 1) + question + answer + good_ns + Buf{9, 'x'});
    ASSERT_TRUE(broken_additional) << broken_additional.error();
    EXPECT_EQ(broken_additional->answers.size(), 1u);
    EXPECT_EQ(broken_additional->authority.size(), 1u);
    EXPECT_TRUE(broken_additional->additional.empty());

    auto broken_authority = parse_dns_response(header(1, 1, 1, 0) + question + answer + Buf{0, 0, 2});
    ASSERT_TRUE(broken_authority) << broken_authority.error();
    EXPECT_EQ(broken_authority->answers.size(), 1u);
    EXPECT_TRUE(broken_authority->authority.empty());

    // Answers are strict where the later sections are not: a second answer cut short fails the
    // whole parse, although the first one is intact.
    auto broken_answers = parse_dns_response(header(1, 2, 0, 0) + question + answer + Buf{0, 0, 1});
    ASSERT_FALSE(broken_answers);
    EXPECT_EQ(broken_answers.error(), "truncated answer");
}

TEST(DnsName, ReturnsTheOffsetAfterTheFirstPointerFollowed) {
    // 0: "com" 0 | 5: "b" -> 0 | 9: "a" -> 5
    const Buf data = Buf{3, 'c', 'o', 'm', 0} + Buf{1, 'b', 0xC0, 0} + Buf{1, 'a', 0xC0, 5, 0xEE};
    // Reads "a", jumps from 11 to 5 for "b", then to 0 for "com". The next offset is 13, just
    // behind the first pointer, because that is where the fields after a name continue; later
    // jumps do not move it.
    auto read = read_dns_name(data, 9);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->name, "a.b.com");
    EXPECT_EQ(read->next, 13u);

    auto plain = read_dns_name(data, 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->next, 5u);

    auto root = read_dns_name(Buf{0}, 0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "");
    EXPECT_EQ(root->next, 1u);

    // Starting right at the end of the buffer is reported as an error and reads nothing.
    EXPECT_EQ(read_dns_name(data, data.size()).error(), "truncated name");
}

TEST(DnsName, AllowsExactly128StepsIncludingTheFinalZero) {
    auto labels = [](int n) {
        Buf b;
        for (int i = 0; i < n; ++i) b = b + Buf{1, 'x'};
        return b + Buf{0};
    };
    // Each label and the closing zero take a step, so 127 labels need 128 and pass, while 128
    // labels would need 129. With one-letter labels, 127 is also the most that fits the DNS limit
    // of 255 bytes: 127 * 2 + 1.
    EXPECT_TRUE(read_dns_name(labels(127), 0));
    EXPECT_EQ(read_dns_name(labels(128), 0).error(), "name compression loop");

    // Two pointers bouncing between each other are cut off the same way, and so is one to itself.
    for (const Buf& loop : {Buf{0xC0, 2, 0xC0, 0}, Buf{0xC0, 0}}) {
        const auto read = read_name_within_bound(loop, 0);
        ASSERT_TRUE(read) << "still reading after five seconds";
        ASSERT_FALSE(*read);
        EXPECT_EQ(read->error(), "name compression loop");
    }
}

TEST(DnsName, TakesLengthBytesFrom64To191AsPlainLengths) {
    // Only a byte with both top bits set, 192 or more, starts a pointer. The length 100 is above
    // the 63 that DNS allows for a label, yet the reader takes it as it stands.
    Buf data = Buf{100} + Buf(100, 'q') + Buf{0};
    auto read = read_dns_name(data, 0);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->name, std::string(100, 'q'));
    // 0x80 is a length, not a pointer: it runs past this buffer.
    EXPECT_EQ(read_dns_name(Buf{0x80, 'a', 0}, 0).error(), "label exceeds buffer");
}

TEST(DnsRecordList, ReadsRecordsBackToBackAndFailsWhole) {
    // No bytes at all is a valid, empty list.
    EXPECT_TRUE(parse_dns_record_list({})->empty());

    // The list has neither header nor counts, so records are read until the bytes run out. Owner
    // names are lowercased here as well: "A.b" becomes "a.b".
    const Buf two = record(name({"A", "b"}), TYPE_TXT, 5, {2, 'h', 'i'}) + record(name({"c"}), TYPE_A, 6, {1, 2, 3, 4});
    auto list = parse_dns_record_list(two);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(*list, (std::vector<DnsRecord>{{"a.b", "hi", 5, TYPE_TXT}, {"c", "1.2.3.4", 6, TYPE_A}}));

    // The two good records are lost with the damaged third, as in the answer section of a
    // response.
    auto damaged = parse_dns_record_list(two + Buf{0, 0, 1});
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), "truncated answer");
}

}  // namespace
}  // namespace nerim::resolver::dns_wire
