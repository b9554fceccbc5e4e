// Arweave transactions through public gateways tried in order, with one last bare request for
// the transaction itself when every gateway answers with an error status.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "content/fetched_page.hpp"
#include "net/runtime.hpp"

namespace nerim::content::arweave {

// Gateway origins ("{origin}/{tx}{path}" over TLS), tried in this order; the first one also
// serves the bare request and forms every base URL.
std::vector<std::string> default_gateways();

class ArweaveFetcher {
public:
    explicit ArweaveFetcher(std::vector<std::string> gateways = default_gateways(),
                            std::chrono::milliseconds total_timeout = std::chrono::seconds(10));

    net::Task<PageResult> fetch(std::string tx, std::string path) const;

private:
    net::Task<PageResult> fetch_bare(net::HttpClient client, std::string tx) const;

    std::vector<std::string> gateways_;
    std::chrono::milliseconds total_timeout_;
};

}  // namespace nerim::content::arweave
