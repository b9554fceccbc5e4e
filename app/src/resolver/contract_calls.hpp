// Read-only contract calls of the naming systems: one builder per contract function, one
// finisher per return type, and the EIP-137 name hash.
//
//     auto pending = start_eth_call(build_resolver_call(rpc, registry, node));
//     auto address = co_await finish_resolver_call(std::move(pending));
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/abi.hpp"
#include "net/eth_rpc.hpp"
#include "net/keccak.hpp"

namespace nerim::resolver {

using Node = net::Hash32;

// A built call, not yet sent: the endpoint, the contract (`to`), the call data and an
// optional block ("latest" when none).
struct PendingCall {
    net::EthRpcClient client;
    net::Address to;
    net::Bytes data;
    std::optional<std::string> block;
    std::string function;  // the signature's name, for the "returned no data" text
};

// The call on its way; awaiting it yields the raw return data.
struct EthCall {
    net::Task<std::expected<net::Bytes, net::EthRpcError>> request;
    std::string function;
};

PendingCall build_owner_of_call(net::EthRpcClient client, net::Address to, const net::abi::Word& token_id);
PendingCall build_resolver_of_call(net::EthRpcClient client, net::Address to, const net::abi::Word& token_id);
PendingCall build_contenthash_call(net::EthRpcClient client, net::Address to, const Node& node);
PendingCall build_agent_endpoint_call(net::EthRpcClient client, net::Address to, const Node& node,
                                      std::string_view key);
PendingCall build_agent_manifest_call(net::EthRpcClient client, net::Address to, const Node& node);
PendingCall build_text_call(net::EthRpcClient client, net::Address to, const Node& node, std::string_view key);
PendingCall build_resolver_call(net::EthRpcClient client, net::Address to, const Node& node);
PendingCall build_dns_record_call(net::EthRpcClient client, net::Address to, const Node& node,
                                  const net::Hash32& name_hash, std::uint16_t resource_type);
// `getData(string[],uint256)` of an Unstoppable Domains ProxyReader.
PendingCall build_get_data_call(net::EthRpcClient client, net::Address to, std::vector<std::string> keys,
                                const net::abi::Word& token_id);
// `getManyRecords(string[],uint256)` of the Freename registry.
PendingCall build_get_many_records_call(net::EthRpcClient client, net::Address to, std::vector<std::string> keys,
                                        const net::abi::Word& token_id);

EthCall start_eth_call(PendingCall call);

using CallResult = std::expected<net::Bytes, net::EthRpcError>;

// address return
net::Task<std::expected<net::Address, net::EthRpcError>> finish_resolver_call(EthCall call);
// bytes returns
net::Task<CallResult> finish_contenthash_call(EthCall call);
net::Task<CallResult> finish_dns_record_call(EthCall call);
// string return (invalid UTF-8 replaced by U+FFFD)
net::Task<std::expected<std::string, net::EthRpcError>> finish_text_call(EthCall call);

// (address resolver, address owner, string[] values) of `getData(string[],uint256)`.
struct RecordData {
    net::Address resolver;
    net::Address owner;
    std::vector<std::string> values;
};
net::Task<std::expected<RecordData, net::EthRpcError>> finish_get_data_call(EthCall call);
// string[] of `getManyRecords(string[],uint256)`.
net::Task<std::expected<std::vector<std::string>, net::EthRpcError>> finish_get_many_records_call(EthCall call);

// The same decoders without the network, for return data already at hand.
std::expected<net::Address, net::EthRpcError> decode_address_return(std::string_view function, net::ByteView data);
CallResult decode_bytes_return(std::string_view function, net::ByteView data);
std::expected<RecordData, net::EthRpcError> decode_get_data_return(std::string_view function, net::ByteView data);
std::expected<std::vector<std::string>, net::EthRpcError> decode_string_array_return(std::string_view function,
                                                                                     net::ByteView data);

std::vector<std::string> strings_from_utf8_lossy(const std::vector<net::Bytes>& items);

// EIP-137 over the name as given: labels split at ".", hashed from the last to the first.
Node namehash(std::string_view name);

// The name's node after removing trailing dots and full Unicode lower-casing.
Node ens_namehash(std::string_view name);

// Full Unicode lower-casing (final sigma included); invalid UTF-8 is returned unchanged.
std::string unicode_lower(std::string_view text);

}  // namespace nerim::resolver
