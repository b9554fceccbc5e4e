// SPDX-License-Identifier: MIT
pragma solidity ^0.8.20;

// The record reader of a naming service as a browser reads it: `getData` answers a token's
// owner and the values of the keys asked. Its code is placed at an address directly (no
// constructor runs), so the setters are open to anyone.
contract ProxyReaderMock {
    mapping(uint256 => address) private owners;
    mapping(uint256 => mapping(string => string)) private records;

    // The token of a name: EIP-137 over its labels, from the last to the first.
    function tokenOf(string[] calldata labels) public pure returns (uint256) {
        bytes32 node;
        for (uint256 i = labels.length; i > 0; i--) {
            node = keccak256(abi.encodePacked(node, keccak256(bytes(labels[i - 1]))));
        }
        return uint256(node);
    }

    function setOwner(string[] calldata labels, address owner) external {
        owners[tokenOf(labels)] = owner;
    }

    function setRecord(string[] calldata labels, string calldata key, string calldata value) external {
        records[tokenOf(labels)][key] = value;
    }

    function getData(string[] calldata keys, uint256 tokenId)
        external
        view
        returns (address resolver, address owner, string[] memory values)
    {
        owner = owners[tokenId];
        resolver = owner == address(0) ? address(0) : address(this);
        values = new string[](keys.length);
        for (uint256 i = 0; i < keys.length; i++) {
            values[i] = records[tokenId][keys[i]];
        }
    }
}
