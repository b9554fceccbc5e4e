// SPDX-License-Identifier: MIT
pragma solidity ^0.8.20;

// A resolver that keeps one EIP-1577 content hash per node.
contract ContentResolver {
    address public immutable owner;
    mapping(bytes32 => bytes) private hashes;

    constructor() {
        owner = msg.sender;
    }

    function setContenthash(bytes32 node, bytes calldata hash) external {
        require(msg.sender == owner, "not the owner");
        hashes[node] = hash;
    }

    function contenthash(bytes32 node) external view returns (bytes memory) {
        return hashes[node];
    }
}
