/*
 * Checks the values resolvers hand back: how errors and targets become text, and how a resolution
 * is copied. The text checks compare whole strings, so a change of wording or escaping fails them.
 * The clone checks mutate, destroy and overwrite records in turn, so a manifest shared between two
 * of them would show up.
 */
#include "resolver/resolver.hpp"

#include <gtest/gtest.h>

namespace nerim::resolver {
namespace {

TEST(ResolverError, DisplaysItsKindsTemplateAroundItsText) {
    const struct {
        ResolverError error;
        const char* display;
    } cases[] = {
        {ResolverError::not_found("x.com"), "Domain not found: x.com"},
        {ResolverError::resolution_failed("DoH HTTP 502 Bad Gateway"), "Resolution failed: DoH HTTP 502 Bad Gateway"},
        {ResolverError::no_content_hash("x.eth"), "No content hash set for domain: x.eth"},
        {ResolverError::unsupported_content_type("swarm"), "Unsupported content type: swarm"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(ContentTarget, DebugTextQuotesAndEscapesThePayload) {
    EXPECT_EQ(debug_text(Ipfs{"bafy"}), R"(Ipfs("bafy"))");
    EXPECT_EQ(debug_text(IpnsPath{"k51"}), R"(IpnsPath("k51"))");
    EXPECT_EQ(debug_text(Arweave{"tx-_1"}), R"(Arweave("tx-_1"))");
    EXPECT_EQ(debug_text(Http{"https://a/\"q\"\\\n"}), R"(Http("https://a/\"q\"\\\n"))");

    // The expected text is built from debug_fmt's own output, so this pins just the Agent(...)
    // wrapper and survives a change in manifest formatting.
    store::AgentManifest manifest;
    manifest.version = 3;
    std::string manifest_text;
    manifest.debug_fmt(manifest_text);
    EXPECT_EQ(debug_text(Agent{manifest}), "Agent(" + manifest_text + ")");
}

TEST(Resolution, CloneOfAnAgentTargetSharesNothingWithTheOriginal) {
    store::AgentManifest manifest;
    manifest.version = 3;
    manifest.name = "helper";
    manifest.endpoints.push_back({"mcp", "https://agent.example/mcp", std::nullopt});
    auto original = std::make_unique<Resolution>(Resolution{std::nullopt, Agent{manifest}, "helper.kiv", "kiv"});

    Resolution copy = original->clone();
    EXPECT_EQ(copy, *original);
    // The two are equal yet hold different pointers, so equality has to compare the manifests'
    // contents, not their addresses.
    EXPECT_NE(std::get<Agent>(copy.target).manifest.get(), std::get<Agent>(original->target).manifest.get());

    std::get<Agent>(copy.target).manifest->name = "changed";
    EXPECT_EQ(std::get<Agent>(original->target).manifest->name, "helper");

    original.reset();  // the copy outlives the record it came from
    EXPECT_EQ(std::get<Agent>(copy.target).manifest->endpoints.at(0).url, "https://agent.example/mcp");
    // Cloned before copy is overwritten with an Http target, so second must still hold the
    // manifest, with its changed name, afterwards.
    Resolution second = copy.clone();
    copy = Resolution{60, Http{"https://x"}, "x", "dns"};
    EXPECT_EQ(std::get<Agent>(second.target).manifest->name, "changed");
}

}  // namespace
}  // namespace nerim::resolver
