// Arweave content from a real Arweave node: arlocal (npm) holding a data transaction that the
// arweave client (npm) posted, signed and mined; tests/arweave/arlocal_site.mjs sets it up.

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "content/fetch.hpp"
#include "kit/http_server.hpp"
#include "kit/node_script.hpp"

namespace nerim::content {
namespace {

// arlocal with one posted transaction; its ready line is {"origin", "tx"}.
testkit::NodeScript local_arweave() {
    return testkit::NodeScript({NERIM_SOURCE_DIR "/tests/arweave/arlocal_site.mjs"});
}

TEST(ArlocalFetchTest, FetchesAPostedTransactionAndFallsOverToTheNodeAfterAMissingGateway) {
    auto node = local_arweave();
    const auto info = node.ready();
    ASSERT_TRUE(info.is_object()) << "arlocal did not start (is `npm ci` done?)";
    const auto origin = info["origin"].get<std::string>();
    const auto tx = info["tx"].get<std::string>();
    const auto fetch = [&](std::vector<std::string> gateways) {
        ContentSources sources;
        sources.arweave = arweave::ArweaveFetcher(std::move(gateways), std::chrono::seconds(10));
        const ContentFetcher fetcher(std::move(sources));
        return net::runtime().block_on(fetcher.fetch(resolver::Arweave{tx}, ""));
    };

    const auto direct = fetch({origin});
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(direct->title, "Permanent page");
    EXPECT_EQ(direct->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(direct->direct_url, std::nullopt);
    EXPECT_EQ(direct->content_system, "arweave");
    const auto base = fmt::format("{}/{}/", origin, tx);
    EXPECT_NE(direct->body.find(fmt::format("<head>{}<base href=\"{}\">\n<title>", CONTENT_CSP, base)),
              std::string::npos)
        << direct->body;

    testkit::HttpServer missing;  // answers 404 to everything
    const auto fallen_over = fetch({missing.origin(), origin});
    ASSERT_TRUE(fallen_over) << fallen_over.error();
    EXPECT_EQ(fallen_over->title, "Permanent page");
    EXPECT_NE(fallen_over->body.find(fmt::format("<base href=\"{}/{}/\">", missing.origin(), tx)), std::string::npos);
    EXPECT_EQ(missing.hits("/" + tx), 1u);
}

}  // namespace
}  // namespace nerim::content
