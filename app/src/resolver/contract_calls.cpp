/*
 * Builds ABI-encoded read calls, sends them and decodes what they return, and computes the name
 * hashes many of them take as an argument. A builder yields a PendingCall, start_eth_call turns it
 * into an EthCall, and the finisher for the function's return type awaits that and runs the
 * matching decoder. The function name travels along all three stages so that a decoding error can
 * say which call gave no data. Request errors pass through the finishers unchanged.
 */
#include "resolver/contract_calls.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "net/utf8.hpp"

namespace nerim::resolver {
namespace {

namespace abi = net::abi;
using net::EthRpcError;

// The signature must be in canonical ABI form, without spaces or parameter names, because the
// function selector is derived from its text. The arguments must follow its parameter types in the
// same order. The block stays unset, and the name kept for error texts is the part before the
// parenthesis: "ownerOf(uint256)" gives "ownerOf".
PendingCall build(net::EthRpcClient client, net::Address to, std::string_view signature,
                  const std::vector<abi::Argument>& arguments) {
    return PendingCall{std::move(client), to, abi::encode_call(signature, arguments), std::nullopt,
                       std::string(signature.substr(0, signature.find('(')))};
}

// Empty return data is usually a call to an address without code: say so instead of
// reporting a decoding detail.
EthRpcError decode_error(std::string_view function, net::ByteView data, const net::AbiError& error) {
    if (data.empty())
        return {EthRpcError::Kind::Decode,
                fmt::format("contract call to `{}` returned no data (\"0x\"); the called address might not "
                            "be a contract",
                            function)};
    return {EthRpcError::Kind::Decode, error.message};
}

// For return data too short for its fixed-size words. decode_error uses this text only when some
// data came back; empty data gets the "returned no data" text instead.
const net::AbiError OVERRUN{"buffer overrun while deserializing"};

}  // namespace

PendingCall build_owner_of_call(net::EthRpcClient client, net::Address to, const abi::Word& token_id) {
    return build(std::move(client), to, "ownerOf(uint256)", {abi::uint256(token_id)});
}

PendingCall build_resolver_of_call(net::EthRpcClient client, net::Address to, const abi::Word& token_id) {
    return build(std::move(client), to, "resolverOf(uint256)", {abi::uint256(token_id)});
}

PendingCall build_contenthash_call(net::EthRpcClient client, net::Address to, const Node& node) {
    return build(std::move(client), to, "contenthash(bytes32)", {abi::bytes32(node)});
}

PendingCall build_agent_endpoint_call(net::EthRpcClient client, net::Address to, const Node& node,
                                      std::string_view key) {
    return build(std::move(client), to, "agentEndpoint(bytes32,string)", {abi::bytes32(node), abi::string(key)});
}

PendingCall build_agent_manifest_call(net::EthRpcClient client, net::Address to, const Node& node) {
    return build(std::move(client), to, "agentManifest(bytes32)", {abi::bytes32(node)});
}

PendingCall build_text_call(net::EthRpcClient client, net::Address to, const Node& node, std::string_view key) {
    return build(std::move(client), to, "text(bytes32,string)", {abi::bytes32(node), abi::string(key)});
}

PendingCall build_resolver_call(net::EthRpcClient client, net::Address to, const Node& node) {
    return build(std::move(client), to, "resolver(bytes32)", {abi::bytes32(node)});
}

// name_hash is sent as given, so the caller hashes the record name beforehand.
PendingCall build_dns_record_call(net::EthRpcClient client, net::Address to, const Node& node,
                                  const net::Hash32& name_hash, std::uint16_t resource_type) {
    return build(std::move(client), to, "dnsRecord(bytes32,bytes32,uint16)",
                 {abi::bytes32(node), abi::bytes32(name_hash), abi::uint16(resource_type)});
}

PendingCall build_get_data_call(net::EthRpcClient client, net::Address to, std::vector<std::string> keys,
                                const abi::Word& token_id) {
    return build(std::move(client), to, "getData(string[],uint256)",
                 {abi::string_array(std::move(keys)), abi::uint256(token_id)});
}

PendingCall build_get_many_records_call(net::EthRpcClient client, net::Address to, std::vector<std::string> keys,
                                        const abi::Word& token_id) {
    return build(std::move(client), to, "getManyRecords(string[],uint256)",
                 {abi::string_array(std::move(keys)), abi::uint256(token_id)});
}

EthCall start_eth_call(PendingCall call) {
    // The client is moved into the coroutine frame, which outlives this function.
    auto request = [](PendingCall c) -> net::Task<CallResult> {
        // The lambda captures nothing on purpose: captures would live in the lambda object, which
        // is gone once start_eth_call returns, while the parameter c lives in the coroutine frame.
        co_return co_await c.client.eth_call(c.to, std::move(c.data), std::move(c.block));
    };
    // Copied before call is moved into the request. The braces below evaluate left to right, so
    // reading call.function there would find a moved-from string.
    std::string function = call.function;
    return EthCall{request(std::move(call)), std::move(function)};
}

std::expected<net::Address, EthRpcError> decode_address_return(std::string_view function, net::ByteView data) {
    // An address fills one 32-byte word, and first(32) on a shorter view would be undefined
    // behaviour. Bytes after that word are ignored.
    if (data.size() < 32) return std::unexpected(decode_error(function, data, OVERRUN));
    return abi::address_of_word(data.first(32));
}

CallResult decode_bytes_return(std::string_view function, net::ByteView data) {
    net::AbiDecoder decoder(data);
    auto bytes = net::abi_decode_bytes(decoder);
    if (!bytes) return std::unexpected(decode_error(function, data, bytes.error()));
    return *bytes;
}

std::expected<RecordData, EthRpcError> decode_get_data_return(std::string_view function, net::ByteView data) {
    // The two addresses take 32 bytes each, so 64 is the least that lets both be read.
    if (data.size() < 64) return std::unexpected(decode_error(function, data, OVERRUN));
    // Taking two words moves the decoder past the addresses to the third head slot, which belongs
    // to the string array. Their results can be dropped because the size is already checked and
    // the addresses are read from data directly.
    net::AbiDecoder decoder(data);
    (void)decoder.take_word();
    (void)decoder.take_word();
    auto values = net::abi_decode_string_array(decoder);
    if (!values) return std::unexpected(decode_error(function, data, values.error()));
    return RecordData{abi::address_of_word(data.first(32)), abi::address_of_word(data.subspan(32, 32)),
                      strings_from_utf8_lossy(*values)};
}

std::expected<std::vector<std::string>, EthRpcError> decode_string_array_return(std::string_view function,
                                                                                net::ByteView data) {
    net::AbiDecoder decoder(data);
    auto values = net::abi_decode_string_array(decoder);
    if (!values) return std::unexpected(decode_error(function, data, values.error()));
    return strings_from_utf8_lossy(*values);
}

// Only call.request is moved by the await, so call.function is still intact for the decoder's
// error text.
net::Task<std::expected<net::Address, EthRpcError>> finish_resolver_call(EthCall call) {
    auto data = co_await std::move(call.request);
    if (!data) co_return std::unexpected(data.error());
    co_return decode_address_return(call.function, *data);
}

net::Task<CallResult> finish_contenthash_call(EthCall call) {
    auto data = co_await std::move(call.request);
    if (!data) co_return std::unexpected(data.error());
    co_return decode_bytes_return(call.function, *data);
}

net::Task<CallResult> finish_dns_record_call(EthCall call) {
    // Both contract functions return a single bytes value, so the same await and decoding serve.
    co_return co_await finish_contenthash_call(std::move(call));
}

net::Task<std::expected<std::string, EthRpcError>> finish_text_call(EthCall call) {
    // ABI encodes string and bytes alike, as a length and padded data, so the bytes path fetches
    // the text and only the UTF-8 repair is added.
    auto bytes = co_await finish_contenthash_call(std::move(call));
    if (!bytes) co_return std::unexpected(bytes.error());
    co_return net::utf8::lossy(*bytes);
}

net::Task<std::expected<RecordData, EthRpcError>> finish_get_data_call(EthCall call) {
    auto data = co_await std::move(call.request);
    if (!data) co_return std::unexpected(data.error());
    co_return decode_get_data_return(call.function, *data);
}

net::Task<std::expected<std::vector<std::string>, EthRpcError>> finish_get_many_records_call(EthCall call) {
    auto data = co_await std::move(call.request);
    if (!data) co_return std::unexpected(data.error());
    co_return decode_string_array_return(call.function, *data);
}

std::vector<std::string> strings_from_utf8_lossy(const std::vector<net::Bytes>& items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(net::utf8::lossy(item));
    return out;
}

// Hashes the name as given, with no case folding. The empty name is the root, whose node is all
// zeros. Empty labels are kept and hashed too, so "eth." and "eth" give different nodes here.
Node namehash(std::string_view name) {
    Node node{};
    if (name.empty()) return node;
    std::vector<std::string_view> labels;
    for (std::size_t start = 0;;) {
        std::size_t dot = name.find('.', start);
        // Passing npos as the count takes the rest of the name, which is the last label.
        labels.push_back(name.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Each round hashes 64 bytes, the parent node followed by the label's hash. For "a.eth", the
    // zero node and the hash of "eth" give the node of "eth"; that node and the hash of "a" give
    // the result.
    for (auto label = labels.rbegin(); label != labels.rend(); ++label) {
        net::Hash32 label_hash = net::keccak256(*label);
        net::Bytes joined(node.begin(), node.end());
        joined.insert(joined.end(), label_hash.begin(), label_hash.end());
        node = net::keccak256(joined);
    }
    return node;
}

Node ens_namehash(std::string_view name) {
    while (name.ends_with('.')) name.remove_suffix(1);
    // The lower-cased temporary lives until the end of this full expression, so the view namehash
    // takes of it stays valid. A name made only of dots is empty by now and yields the root node.
    return namehash(unicode_lower(name));
}

std::string unicode_lower(std::string_view text) {
    // Checked first because ICU would replace malformed sequences with U+FFFD and so change the
    // bytes.
    if (!net::utf8::is_valid(net::as_bytes(text))) return std::string(text);
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the system language; under Turkish rules "I"
    // would become a dotless "ı", and the name would hash to another node.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace nerim::resolver
