// SPDX-License-Identifier: MIT
pragma solidity ^0.8.20;

// The part of a kiv registry a browser reads: each name is a token (its namehash read as a
// number) with an owner and a resolver contract. The deployer registers names; an owner can
// transfer its name.
contract KivRegistry {
    address public immutable admin;
    mapping(uint256 => address) private owners;
    mapping(uint256 => address) private resolvers;

    constructor() {
        admin = msg.sender;
    }

    // An owner of zero registers a name that no one owns.
    function register(uint256 tokenId, address owner, address resolverAddress) external {
        require(msg.sender == admin, "not the admin");
        owners[tokenId] = owner;
        resolvers[tokenId] = resolverAddress;
    }

    function resolverOf(uint256 tokenId) external view returns (address) {
        return resolvers[tokenId];
    }

    // Reverts for a token without owner, as ERC-721 does.
    function ownerOf(uint256 tokenId) external view returns (address) {
        address owner = owners[tokenId];
        require(owner != address(0), "ERC721: invalid token ID");
        return owner;
    }

    function transferFrom(address from, address to, uint256 tokenId) external {
        require(owners[tokenId] == from && msg.sender == from, "not the owner");
        require(to != address(0), "transfer to the zero address");
        owners[tokenId] = to;
    }
}
