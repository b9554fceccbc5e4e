// IPNS names: the user's own node resolves the name to an IPFS path when it can, and the
// content then comes through the IPFS gateways; otherwise the node's gateway and the public
// gateways race for "/ipns/<name>" and the first good answer wins.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/fetched_page.hpp"
#include "content/ipfs.hpp"
#include "content/local_node.hpp"
#include "net/runtime.hpp"

namespace nerim::content::ipns {

struct IpnsEndpoints {
    // The race's public gateways; each serves "{origin}/ipns/{name}{path}".
    std::vector<std::string> public_gateways = ipfs::default_public_gateways();
    std::function<std::string()> local_gateway = ipfs::local_gateway_url;
    // Read anew for every resolution, so a node started later is found.
    std::function<std::string()> local_api = [] { return ipfs::local_api_url(); };
};

struct IpnsTimeouts {
    // An absent local node must cost little before the race starts.
    std::chrono::milliseconds local_connect{300};
    std::chrono::milliseconds local_total{15'000};
    std::chrono::milliseconds race_total{30'000};  // per gateway request
};

class IpnsFetcher {
public:
    explicit IpnsFetcher(IpnsEndpoints endpoints = {}, ipfs::IpfsFetcher ipfs = ipfs::IpfsFetcher(),
                         IpnsTimeouts timeouts = {});

    // `dir` is the directory of `path`; the page's base URL is "{gateway}/ipns/{name}{dir}".
    net::Task<PageResult> fetch(std::string name, std::string path, std::string dir) const;

    // The IPFS path ("<cid>[/sub/path]") the local node resolves the name to; none for every
    // kind of trouble, which sends the fetch to the race.
    net::Task<std::optional<std::string>> resolve_local(std::string name) const;

    // The local gateway and the public gateways at once; the last failure to finish is the error.
    net::Task<ipfs::FetchResult> race_gateways(std::string name, std::string path) const;

private:
    IpnsEndpoints endpoints_;
    ipfs::IpfsFetcher ipfs_;
    IpnsTimeouts timeouts_;
};

}  // namespace nerim::content::ipns
