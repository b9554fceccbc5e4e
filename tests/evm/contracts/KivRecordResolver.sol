// SPDX-License-Identifier: MIT
pragma solidity ^0.8.20;

// The records of kiv names: a content hash, a manifest URI, text records and one endpoint URL per
// agent protocol, set by the deployer.
contract KivRecordResolver {
    address public immutable admin;
    mapping(bytes32 => bytes) private hashes;
    mapping(bytes32 => string) private manifests;
    mapping(bytes32 => mapping(string => string)) private texts;
    mapping(bytes32 => mapping(string => string)) private endpoints;

    constructor() {
        admin = msg.sender;
    }

    modifier onlyAdmin() {
        require(msg.sender == admin, "not the admin");
        _;
    }

    function setContenthash(bytes32 node, bytes calldata hash) external onlyAdmin {
        hashes[node] = hash;
    }

    function setAgentManifest(bytes32 node, string calldata uri) external onlyAdmin {
        manifests[node] = uri;
    }

    function setText(bytes32 node, string calldata key, string calldata value) external onlyAdmin {
        texts[node][key] = value;
    }

    function setAgentEndpoint(bytes32 node, string calldata protocol, string calldata url) external onlyAdmin {
        endpoints[node][protocol] = url;
    }

    function contenthash(bytes32 node) external view returns (bytes memory) {
        return hashes[node];
    }

    function agentManifest(bytes32 node) external view returns (string memory) {
        return manifests[node];
    }

    function text(bytes32 node, string calldata key) external view returns (string memory) {
        return texts[node][key];
    }

    function agentEndpoint(bytes32 node, string calldata protocol) external view returns (string memory) {
        return endpoints[node][protocol];
    }
}
