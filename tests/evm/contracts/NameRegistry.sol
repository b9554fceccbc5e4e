// SPDX-License-Identifier: MIT
pragma solidity ^0.8.20;

// The part of the ENS registry a browser reads: which resolver contract serves a node.
contract NameRegistry {
    address public immutable owner;
    mapping(bytes32 => address) private resolvers;

    constructor() {
        owner = msg.sender;
    }

    function setResolver(bytes32 node, address resolverAddress) external {
        require(msg.sender == owner, "not the owner");
        resolvers[node] = resolverAddress;
    }

    function resolver(bytes32 node) external view returns (address) {
        return resolvers[node];
    }
}
