/*
 * Covers the path of a contract call: a builder encodes a PendingCall, start_eth_call sends it,
 * and a finisher awaits the answer and decodes it. Builders and decoders are checked on fixed
 * bytes with no node involved, while the finishers run against a fake node that answers by address
 * and call data. The last tests cover the name hashes, where ens_namehash normalises the name
 * first and namehash does not.
 */
#include "resolver/contract_calls.hpp"

#include "kit/fake_eth_node.hpp"
#include "net/hex.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace nerim::resolver {
namespace {

using net::Bytes;

Bytes hex_bytes(std::string_view text) { return *net::from_hex(text); }
// Writes one 32-byte ABI word as 64 hex digits, big-endian, so word(96) is 62 zeros and then 60.
std::string word(std::uint64_t value) { return fmt::format("{:064x}", value); }

// Builders want a client even where only the encoded bytes matter. Calls built with this one are
// never started.
net::EthRpcClient unused_client() { return net::EthRpcClient("http://127.0.0.1:9", net::HttpClient()); }

TEST(ContractCalls, EveryBuilderStartsWithTheSelectorOfItsSignature) {
    // The single set byte at the end makes a reversed or shifted node show up in the full
    // comparison below.
    Node node{};
    node[31] = 1;
    net::abi::Word token{};
    const net::Address to{};
    // A selector is the first four bytes of the Keccak-256 hash of the function's signature, so it
    // depends on the parameter types and not on the values passed here.
    const std::pair<PendingCall, std::string> cases[] = {
        {build_owner_of_call(unused_client(), to, token), "6352211e"},
        {build_resolver_of_call(unused_client(), to, token), "b3f9e4cb"},
        {build_contenthash_call(unused_client(), to, node), "bc1c58d1"},
        {build_agent_endpoint_call(unused_client(), to, node, "mcp"), "969a1981"},
        {build_agent_manifest_call(unused_client(), to, node), "aec4165b"},
        {build_text_call(unused_client(), to, node, "url"), "59d1d43c"},
        {build_resolver_call(unused_client(), to, node), "0178b8bf"},
        {build_dns_record_call(unused_client(), to, node, node, 16), "a8fa5682"},
        {build_get_data_call(unused_client(), to, {"dns.A"}, token), "91015f6b"},
        {build_get_many_records_call(unused_client(), to, {"record.A.0"}, token), "279867ca"},
    };
    for (const auto& [call, selector] : cases)
        EXPECT_EQ(net::to_hex(net::ByteView(call.data).first(4)), selector) << call.function;

    // Taken by position: a row added above contenthash in the table must move this index too.
    const PendingCall& contenthash = cases[2].first;
    // Four selector bytes and 32 node bytes. A fixed-size bytes32 argument stands directly after
    // the selector, with no offset or length word.
    EXPECT_EQ(contenthash.data.size(), 36u);
    EXPECT_EQ(net::to_hex(contenthash.data), "bc1c58d1" + net::to_hex(node));
    EXPECT_EQ(contenthash.function, "contenthash");
}

TEST(ContractCalls, DecodesAddressReturnsFromTheLastTwentyBytesOfTheFirstWord) {
    // The zero address decodes as a success, so a caller has to test is_zero() to notice it.
    auto zero = decode_address_return("resolver", Bytes(32, 0));
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->is_zero());

    // The first word is ff, eleven zero bytes and twenty bytes of aa. The leading twelve bytes are
    // ignored, even when not zero, and so is the second word.
    auto dirty =
        decode_address_return("resolver", hex_bytes("ff" + std::string(22, '0') + std::string(40, 'a') + word(9)));
    ASSERT_TRUE(dirty);
    EXPECT_EQ(net::to_hex(dirty->bytes), std::string(40, 'a'));

    // One byte short of a word. As the return is not empty, the error is an overrun and not the
    // "returned no data" text.
    auto short_word = decode_address_return("resolver", Bytes(31, 0));
    ASSERT_FALSE(short_word);
    EXPECT_EQ(short_word.error().message, "buffer overrun while deserializing");
}

TEST(ContractCalls, AnEmptyReturnNamesTheCalledFunction) {
    // The pattern is a runtime string, which fmt takes only through fmt::runtime, as it checks
    // format strings at compile time.
    const std::string expected =
        "contract call to `{}` returned no data (\"0x\"); the called address might not be a contract";
    EXPECT_EQ(decode_bytes_return("contenthash", {}).error().message,
              fmt::format(fmt::runtime(expected), "contenthash"));
    EXPECT_EQ(decode_address_return("resolver", {}).error().message, fmt::format(fmt::runtime(expected), "resolver"));
    EXPECT_EQ(decode_get_data_return("getData", {}).error().message, fmt::format(fmt::runtime(expected), "getData"));
    EXPECT_EQ(decode_string_array_return("getManyRecords", {}).error().message,
              fmt::format(fmt::runtime(expected), "getManyRecords"));
    // A missing return counts as a decoding failure. An error reported by the node has kind Rpc
    // instead, as the finisher test shows.
    EXPECT_EQ(decode_bytes_return("contenthash", {}).error().kind, net::EthRpcError::Kind::Decode);
}

TEST(ContractCalls, ABytesReturnWithADirtyOffsetWordFailsTheTypeCheck) {
    // Replaces the top byte of the offset word 32 with 01. Read by its low bytes alone the offset
    // would still be 32 and the data a valid empty value, so the whole word has to be checked.
    auto result = decode_bytes_return("contenthash", hex_bytes("01" + word(32).substr(2) + word(0)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "type check failed for \"offset (usize)\" with data: 01" + word(32).substr(2));
}

TEST(ContractCalls, DecodesTheGetDataTupleWithLossyStrings) {
    // Offsets count from the start of their own block. The head is three words, so the array
    // starts at 96. Its element offsets count from after the count word: two offset words put "hi"
    // at 64, and its length word and padded text put the next string at 128.
    std::string data = std::string(24, '0') + std::string(40, '1')  // resolver
                       + std::string(24, '0') + std::string(40, '2')  // owner
                       + word(96)                                     // values offset
                       + word(2) + word(64) + word(128)               // count, element offsets
                       + word(2) + "6869" + std::string(60, '0')      // "hi"
                       + word(1) + "ff" + std::string(62, '0');       // invalid UTF-8
    auto decoded = decode_get_data_return("getData", hex_bytes(data));
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(net::to_hex(decoded->resolver.bytes), std::string(40, '1'));
    EXPECT_EQ(net::to_hex(decoded->owner.bytes), std::string(40, '2'));
    // The byte ff is not valid UTF-8 and becomes U+FFFD, written EF BF BD, so one bad value does
    // not lose the others.
    EXPECT_EQ(decoded->values, (std::vector<std::string>{"hi", "\xEF\xBF\xBD"}));

    // 126 hex digits are 63 bytes, one short of the two address words.
    EXPECT_FALSE(decode_get_data_return("getData", hex_bytes(data.substr(0, 126))));  // under 64 bytes
}

TEST(ContractCalls, FinishersAwaitTheCallAndPassServerErrorsThroughUnchanged) {
    testkit::FakeEthNode node;
    const net::Address resolver = *net::Address::from_hex("0x3000000000000000000000000000000000000003");
    const net::Address registry = *net::Address::from_hex("0x4000000000000000000000000000000000000004");
    Node name{};
    name[0] = 7;
    // The fake node matches on the exact call data, so the same builder and arguments make both
    // this key and the request below. The client is not part of the data, so the unused one will
    // do.
    node.answer(resolver, build_text_call(unused_client(), resolver, name, "url").data,
                testkit::EthAnswer::returning(testkit::abi_bytes(hex_bytes("68747470733a2f2fff"))));
    // Here the call data does not matter: calls to the registry address get this error.
    node.answer_any(registry, testkit::EthAnswer::failing(-32000, "header not found"));
    net::EthRpcClient rpc(node.url(), net::HttpClient(net::EthRpcClient::http_options()));
    // Takes the task by value and moves it into block_on, which runs it to its end on the shared
    // runtime. The generic parameter lets one helper serve finishers with different result types.
    auto run = [](auto task) { return net::runtime().block_on(std::move(task)); };

    auto text = run(finish_text_call(start_eth_call(build_text_call(rpc, resolver, name, "url"))));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "https://\xEF\xBF\xBD");

    auto failed = run(finish_resolver_call(start_eth_call(build_resolver_call(rpc, registry, name))));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, net::EthRpcError::Kind::Rpc);
    EXPECT_EQ(failed.error().message, "server returned an error response: error code -32000: header not found");

    // No code at the address: the text names the function of the call.
    auto no_code =
        run(finish_get_many_records_call(start_eth_call(build_agent_manifest_call(rpc, net::Address{}, name))));
    // The call was built for agentManifest but awaited by the getManyRecords finisher. The message
    // names agentManifest, so the name travels with the call and is not fixed in the finisher.
    ASSERT_FALSE(no_code);
    EXPECT_TRUE(no_code.error().message.starts_with("contract call to `agentManifest` returned no data"))
        << no_code.error().message;
}

TEST(EnsNamehash, MatchesThePublishedVectorsAndNormalisesTheName) {
    // Names made only of dots have no labels left and give the same 32 zero bytes as the empty
    // name. A trailing dot or capital letters do not change the node of foo.eth.
    const std::pair<std::string, std::string> vectors[] = {
        {"", std::string(64, '0')},
        {".", std::string(64, '0')},
        {"...", std::string(64, '0')},
        {"eth", "93cdeb708b7545dc668eb9280176169d1c33cfd8ed6f04690a0bcc88a93fc4ae"},
        {"foo.eth", "de9b09fd7c5f901e23a3f19fecc54828e9c848539801e86591bd9801b019f84f"},
        {"foo.eth.", "de9b09fd7c5f901e23a3f19fecc54828e9c848539801e86591bd9801b019f84f"},
        {"FOO.Eth", "de9b09fd7c5f901e23a3f19fecc54828e9c848539801e86591bd9801b019f84f"},
    };
    for (const auto& [name, node] : vectors) EXPECT_EQ(net::to_hex(ens_namehash(name)), node) << name;

    // Full Unicode lower-casing: a sigma at the end of a word becomes the final form; before
    // ".ETH" it is no word end, as the dot does not break the word.
    EXPECT_EQ(ens_namehash("\u039f\u0394\u039f\u03a3.ETH"), namehash("\u03bf\u03b4\u03bf\u03c3.eth"));
    // With nothing after it, the same word ends in U+03C2, while before ".ETH" above it ends in
    // U+03C3. Lower-casing label by label would therefore give a different hash.
    EXPECT_EQ(unicode_lower("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");
    EXPECT_EQ(unicode_lower("\xff"), "\xff");  // not UTF-8: left as it is
}

// Callers that need case or trailing dots evened out must use ens_namehash. Here a trailing dot
// adds an empty label, which is hashed like the others, so "." differs from "" and only the name
// without labels gives zeros.
TEST(Namehash, HashesTheNameExactlyAsWritten) {
    EXPECT_EQ(namehash("foo.eth"), ens_namehash("foo.eth"));
    EXPECT_NE(namehash("Foo.eth"), namehash("foo.eth"));
    EXPECT_NE(namehash("foo.eth."), namehash("foo.eth"));
    EXPECT_EQ(net::to_hex(namehash("")), std::string(64, '0'));
    EXPECT_NE(net::to_hex(namehash(".")), std::string(64, '0'));
}

}  // namespace
}  // namespace nerim::resolver
