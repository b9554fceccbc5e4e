// An agent's name to its card: scripted naming systems that count their calls, the real
// registry and the real domain cache.
#include "agent/card_resolution.hpp"

#include <gtest/gtest.h>

#include "navigate/navigate_kit.hpp"

namespace nerim::agent {
namespace {

using navigate_testing::Journal;
using navigate_testing::ScriptedResolver;
using Calls = std::vector<std::string>;

store::AgentManifest manifest_named(std::string name) {
    store::AgentManifest manifest;
    manifest.version = 1;
    manifest.name = std::move(name);
    manifest.manifest_status = "verified";
    manifest.verified = true;
    return manifest;
}

class ResolveAgentCard : public ::testing::Test {
protected:
    std::expected<AgentCardResult, std::string> resolve(const std::string& domain, bool force = false) {
        return net::runtime().block_on(resolve_agent_card(registry, cache, domain, force));
    }
    // The name of the card the answer carries, or the failure text.
    std::string outcome(const std::string& domain, bool force = false) {
        auto card = resolve(domain, force);
        if (!card) return card.error();
        return card->system + ":" + card->manifest.name.value_or("?");
    }

    Journal journal;
    std::shared_ptr<ScriptedResolver> kiv = std::make_shared<ScriptedResolver>("kiv", "kiv", journal);
    std::shared_ptr<ScriptedResolver> dns = std::make_shared<ScriptedResolver>("dns", "com", journal);
    resolver::ResolverRegistry registry{{dns, kiv}};
    content::DomainCache cache;
};

TEST_F(ResolveAgentCard, AnswersFromTheCacheOnlyForAFreshAgentEntryUnlessForced) {
    kiv->points("bot.kiv", resolver::Agent(manifest_named("first")));
    struct Step {
        std::string domain;
        bool force;
        std::string answer;
        Calls resolved;  // the naming-system calls the step makes
    };
    const Step steps[] = {
        {"bot.kiv", false, "kiv:first", {"kiv:bot.kiv"}},
        {"bot.kiv", false, "kiv:first", {}},
        // The prefixed text is a key of its own, and forces its naming system.
        {"kiv://bot.kiv", false, "kiv:first", {"kiv:bot.kiv"}},
        {"kiv://bot.kiv", false, "kiv:first", {}},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(outcome(step.domain, step.force), step.answer) << step.domain;
        EXPECT_EQ(journal.take(), step.resolved) << step.domain;
    }
    // Forced: resolved anew, and the new card replaces the cached one.
    kiv->points("bot.kiv", resolver::Agent(manifest_named("second")));
    EXPECT_EQ(outcome("bot.kiv", true), "kiv:second");
    EXPECT_EQ(journal.take(), Calls{"kiv:bot.kiv"});
    EXPECT_EQ(outcome("bot.kiv"), "kiv:second");
    EXPECT_EQ(journal.take(), Calls{});
}

TEST_F(ResolveAgentCard, ResolvesAgainPastACachedPageAndCachesWhateverTheNameResolvesTo) {
    dns->points("site.com", resolver::Http{"https://site.com/"});
    cache.insert("site.com", {300, resolver::Http{"https://old.site.com/"}, "site.com", "dns"});
    EXPECT_EQ(outcome("site.com"), "site.com did not resolve to an agent card");
    EXPECT_EQ(journal.take(), Calls{"dns:site.com"});
    EXPECT_EQ(std::get<resolver::Http>(cache.get("site.com")->target).url, "https://site.com/");
}

TEST_F(ResolveAgentCard, AFailedResolutionAnswersItsTextAndLeavesTheCachedEntry) {
    kiv->points("bot.kiv", resolver::Agent(manifest_named("kept")));
    ASSERT_TRUE(resolve("bot.kiv"));
    kiv->answer("bot.kiv", std::unexpected(resolver::ResolverError::resolution_failed("registry down")));
    EXPECT_EQ(outcome("bot.kiv", true), "Resolution failed: registry down");
    EXPECT_EQ(outcome("gone.kiv"), "Domain not found: gone.kiv");
    EXPECT_EQ(cache.get("gone.kiv"), std::nullopt);
    EXPECT_EQ(outcome("bot.kiv"), "kiv:kept");
}

// An agent's name is taken as navigation takes a typed name: less its user-info, which reaches
// neither a naming system, nor the cache, nor the answer.
TEST_F(ResolveAgentCard, UserInfoInTheNameGoesNowhere) {
    kiv->points("bot.kiv", resolver::Agent(manifest_named("bot")));
    EXPECT_EQ(outcome("kiv://alice:SECR/ET?4@bot.kiv"), "kiv:bot");
    EXPECT_EQ(outcome("alice:SECR#ET4@bot.kiv"), "kiv:bot");
    EXPECT_EQ(outcome("alice:SECR@ET4@gone.kiv"), "Domain not found: gone.kiv");
    EXPECT_EQ(journal.take(), (Calls{"kiv:bot.kiv", "kiv:bot.kiv", "kiv:gone.kiv"}));
    EXPECT_TRUE(cache.get("kiv://bot.kiv") && cache.get("bot.kiv"));
}

TEST(AgentCardResults, WriteTheManifestThenTheSystem) {
    nlohmann::ordered_json json = AgentCardResult{manifest_named("x"), "kiv"};
    EXPECT_EQ(json.dump().substr(0, 12), R"({"manifest":)");
    EXPECT_EQ(json["system"], "kiv");
    EXPECT_EQ(json["manifest"]["name"], "x");
}

}  // namespace
}  // namespace nerim::agent
