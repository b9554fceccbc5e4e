// SPDX-License-Identifier: MIT
pragma solidity ^0.8.20;

// A registry of name records as a browser reads it: `getManyRecords` answers the values of the
// keys asked, empty for keys without one. Its code is placed at an address directly (no
// constructor runs), so the setter is open to anyone.
contract FnsMock {
    mapping(uint256 => mapping(string => string)) private records;

    // The token of "<label>.<rest>": the hash of the rest's text followed by the label's hash.
    function tokenOf(string calldata label, string calldata rest) public pure returns (uint256) {
        return uint256(keccak256(abi.encodePacked(rest, keccak256(bytes(label)))));
    }

    function setRecord(string calldata label, string calldata rest, string calldata key, string calldata value)
        external
    {
        records[tokenOf(label, rest)][key] = value;
    }

    function getManyRecords(string[] calldata keys, uint256 tokenId) external view returns (string[] memory values) {
        values = new string[](keys.length);
        for (uint256 i = 0; i < keys.length; i++) {
            values[i] = records[tokenId][keys[i]];
        }
    }
}
