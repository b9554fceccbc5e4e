// The tables of Handshake names: TXT texts that name content, HIP-5 delegations among nameserver
// names, the address forms of answer records.
#include "resolver/handshake/hns_content.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/hex.hpp"
#include "resolver/handshake/hip5.hpp"

namespace nerim::resolver::handshake {
namespace {

// Surrounding blanks are cut from the whole text and again after a prefix, so "  dnslink=/ipfs/
// bafyabc  " gives "bafyabc" and a prefix followed only by blanks gives nothing. Prefixes match by
// exact case, and a lone "Q" is too little to count as a CID.
TEST(HnsTxtTarget, RecognisesEachFormInOrderAndNothingElse) {
    const std::vector<std::pair<std::string, std::optional<ContentTarget>>> cases = {
        {"  dnslink=/ipfs/ bafyabc  ", Ipfs{"bafyabc"}},
        {"dnslink=/ipfs/QmX/docs", Ipfs{"QmX/docs"}},
        {"dnslink=/ipns/example.org", IpnsPath{"example.org"}},
        {"ar://tx-id ", Arweave{"tx-id"}},
        {"arweave://tx-id", Arweave{"tx-id"}},
        {" https://site.example/ ", Http{"https://site.example/"}},
        {"http://site.example", Http{"http://site.example"}},
        {"QmSomething", Ipfs{"QmSomething"}},
        {"bafybeigdyr", Ipfs{"bafybeigdyr"}},
        {"dnslink=/ipfs/", std::nullopt},
        {"dnslink=/ipfs/   ", std::nullopt},
        {"ar://", std::nullopt},
        {"HTTPS://site.example", std::nullopt},
        {"DNSLink=/ipfs/bafyabc", std::nullopt},
        {"Q", std::nullopt},
        {"", std::nullopt},
        {"v=spf1 -all", std::nullopt},
    };
    // The quotes in the message keep empty and blank-padded texts readable when a case fails.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_txt_target(text), expected) << "'" << text << "'";
}

TEST(HnsAddressRecord, GivesTheWebAddressOfEachRecordType) {
    // The numbers are DNS record types: 1 is A, 28 is AAAA and 5 is CNAME.
    EXPECT_EQ(address_record_url(1, " 192.0.2.1 "), "http://192.0.2.1");
    // An IPv6 address needs brackets in a URL, or its colons would read as a port separator.
    EXPECT_EQ(address_record_url(28, "2001:db8:0:0:0:0:0:1"), "http://[2001:db8:0:0:0:0:0:1]");
    EXPECT_EQ(address_record_url(5, "target.example."), "https://target.example");
    // Dropping the final dot of the root name leaves no host, hence no URL.
    EXPECT_EQ(address_record_url(5, "."), std::nullopt);
    EXPECT_EQ(address_record_url(1, "  "), std::nullopt);
}

TEST(Hip5Delegation, OnlyAnExactRegistryNameDelegates) {
    const std::string digits = "667AB1D9F98817FFB28CD61B911F921181C669b3";
    const auto registry = net::Address::from_hex("0x" + digits);
    // Without this stop a failed parse would leave nullopt as the expected value of the delegating
    // cases too.
    ASSERT_TRUE(registry);
    const std::vector<std::pair<std::vector<std::string>, std::optional<net::Address>>> cases = {
        {{"0x" + digits + "._ETH."}, registry},
        {{"ns1.example", "0x" + digits + "._eth"}, registry},
        {{"0X" + digits + "._eth"}, std::nullopt},
        {{"0x" + digits + "0._eth"}, std::nullopt},        // 41 digits
        {{"0x" + digits.substr(1) + "._eth"}, std::nullopt},  // 39 digits
        {{"0x" + digits.substr(0, 39) + "g._eth"}, std::nullopt},
        {{"0x" + digits + "._eth.x"}, std::nullopt},
        {{}, std::nullopt},
    };
    // back() on an empty vector is undefined, so the empty case prints nothing.
    for (const auto& [names, expected] : cases)
        EXPECT_EQ(hip5::hip5_registry_from_ns(names), expected) << (names.empty() ? "" : names.back());
}

TEST(Hip5Names, ZoneIsTheLastTwoLabelsAndTheWireFormSkipsEmptyLabels) {
    EXPECT_EQ(hip5::hip5_zone("a.b.c"), "b.c");
    EXPECT_EQ(hip5::hip5_zone("b.c"), "b.c");
    EXPECT_EQ(hip5::hip5_zone("c"), "c");
    // Each label follows its length byte and a zero byte ends the name: 03 "app" 03 "hns" 00.
    EXPECT_EQ(net::to_hex(hip5::encode_dns_name("app.hns")), "0361707003686e7300");
    // An empty label written out would be a zero byte, ending the name after "a".
    EXPECT_EQ(net::to_hex(hip5::encode_dns_name("a..b.")), "0161016200");
}

}  // namespace
}  // namespace nerim::resolver::handshake
