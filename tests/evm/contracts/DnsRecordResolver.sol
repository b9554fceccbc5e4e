// SPDX-License-Identifier: MIT
pragma solidity ^0.8.20;

// A resolver that keeps DNS records in wire form per (node, name hash, type), and one EIP-1577
// content hash per node, as HIP-5 registries point at.
contract DnsRecordResolver {
    address public immutable owner;
    mapping(bytes32 => mapping(bytes32 => mapping(uint16 => bytes))) private records;
    mapping(bytes32 => bytes) private hashes;

    constructor() {
        owner = msg.sender;
    }

    function setDnsRecords(bytes32 node, bytes32 name, uint16 resource, bytes calldata data) external {
        require(msg.sender == owner, "not the owner");
        records[node][name][resource] = data;
    }

    function setContenthash(bytes32 node, bytes calldata hash) external {
        require(msg.sender == owner, "not the owner");
        hashes[node] = hash;
    }

    function dnsRecord(bytes32 node, bytes32 name, uint16 resource) external view returns (bytes memory) {
        return records[node][name][resource];
    }

    function contenthash(bytes32 node) external view returns (bytes memory) {
        return hashes[node];
    }
}
