/*
 * Checks how an agent manifest is read from JSON and written back. agent_manifest_from_value takes
 * a parsed value, either an object or an array with the fields by position, and answers a manifest
 * or a fault text; agent_manifest_to_json goes the other way. The tests compare exact texts, so a
 * change in key order, number rules or fault wording shows up here. The last two tests cover
 * copying a manifest and its debug text, which follow the same fields.
 */
#include "store/agent_manifest.hpp"

#include <gtest/gtest.h>

namespace nerim::store {
namespace {

// The version and three empty lists are enough to read a manifest; the remaining fields take their
// defaults.
Json minimal() { return Json::parse(R"({"version":3,"protocols":[],"capabilities":[],"endpoints":[]})"); }

// The text must be valid JSON in itself, because the faults under test concern the shape of the
// value and not its syntax.
Read<AgentManifest> read_text_form(std::string_view text) { return agent_manifest_from_value(Json::parse(text)); }

// A manifest has sixteen fields, but pricing_detail is written only when it holds a value, which
// leaves fifteen keys.
TEST(AgentManifest, MinimalObjectReadsWithDefaultsAndWritesFifteenKeysInFieldOrder) {
    auto manifest = agent_manifest_from_value(minimal());
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, 3u);
    EXPECT_FALSE(manifest->name);
    EXPECT_FALSE(manifest->verified);
    EXPECT_TRUE(manifest->capability_details.empty());
    EXPECT_FALSE(manifest->pricing_detail);
    EXPECT_EQ(manifest->manifest_status, "");
    // Compared as text, so the order of the keys counts too. Absent optional fields such as name
    // appear as null, while the empty capability_details and manifest_status appear as an empty
    // list and an empty string.
    EXPECT_EQ(agent_manifest_to_json(*manifest).dump(),
              R"({"version":3,"name":null,"description":null,"protocols":[],"capabilities":[],"endpoints":[],)"
              R"("pricing":null,"owner":null,"icon":null,"website":null,"verified":false,"manifest_uri":null,)"
              R"("note":null,"capability_details":[],"manifest_status":""})");
}

TEST(AgentManifest, ReadingFaultsGiveTheReadersTexts) {
    // The fault is the complete error text. "Invalid type" means the wrong kind of value, such as
    // 3.0 or "3" for a u32; "invalid value" means an integer out of range, such as -1 or
    // 4294967296, which is 2 to the power 32. Null is refused for verified, manifest_status and
    // protocols, although optional fields accept it. In the array form the faults give the number
    // of elements found: 9 are too few because website, the tenth, is missing, and 17 are one too
    // many.
    struct Case {
        const char* text;
        const char* fault;
    } cases[] = {
        {R"({"version":3,"protocols":[],"capabilities":[]})", "missing field `endpoints`"},
        {R"({"capabilities":[],"endpoints":[]})", "missing field `version`"},
        {R"({"version":3.0,"protocols":[],"capabilities":[],"endpoints":[]})",
         "invalid type: floating point `3.0`, expected u32"},
        {R"({"version":-1,"protocols":[],"capabilities":[],"endpoints":[]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"version":4294967296,"protocols":[],"capabilities":[],"endpoints":[]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"version":"3","protocols":[],"capabilities":[],"endpoints":[]})",
         "invalid type: string \"3\", expected u32"},
        {R"({"version":3,"protocols":[],"capabilities":[],"endpoints":[],"verified":null})",
         "invalid type: null, expected a boolean"},
        {R"({"version":3,"protocols":[],"capabilities":[],"endpoints":[],"manifest_status":null})",
         "invalid type: null, expected a string"},
        {R"({"version":3,"protocols":null,"capabilities":[],"endpoints":[]})",
         "invalid type: null, expected a sequence"},
        // Members are read before missing fields are reported.
        {R"({"version":3,"protocols":[],"endpoints":[],"website":7})", "invalid type: integer `7`, expected a string"},
        // Of two bad members the one first in byte order is reported.
        {R"({"version":"x","protocols":[],"capabilities":{},"endpoints":[]})",
         "invalid type: map, expected a sequence"},
        {R"({"version":3,"protocols":[],"capabilities":[],"endpoints":[5]})",
         "invalid type: integer `5`, expected struct AgentEndpoint"},
        {R"({"version":3,"protocols":[],"capabilities":[],"endpoints":[["mcp"]]})",
         "invalid length 1, expected struct AgentEndpoint with 3 elements"},
        {R"({"version":3,"protocols":[],"capabilities":[],"endpoints":[],"capability_details":[[]]})",
         "invalid length 0, expected struct AgentCapability with 4 elements"},
        {R"("card")", "invalid type: string \"card\", expected struct AgentManifest"},
        {R"([3,null,null,[],[],[],null,null,null])",
         "invalid length 9, expected struct AgentManifest with 16 elements"},
        {R"([3,null,null,[],[],[],null,null,null,null,false,null,null,[],null,"",1])",
         "invalid length 17, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto manifest = read_text_form(c.text);
        // Has to stop the test on an accepted text, since error() may be asked only of a failed
        // result.
        ASSERT_FALSE(manifest) << c.text;
        EXPECT_EQ(manifest.error(), c.fault) << c.text;
    }
}

TEST(AgentManifest, AcceptedVariantsRead) {
    // The largest u32, 2 to the power 32 less 1. The fault cases above refuse the next integer.
    auto at_max = read_text_form(R"({"version":4294967295,"protocols":[],"capabilities":[],"endpoints":[]})");
    ASSERT_TRUE(at_max);
    EXPECT_EQ(at_max->version, 4294967295u);

    // Null in an optional field reads as absent. Keys are compared with their case, so "Name" is
    // an unknown key and is ignored, even though its number would be a fault in "name".
    auto nulls = read_text_form(
        R"({"version":3,"protocols":[],"capabilities":[],"endpoints":[],"name":null,"pricing_detail":null,"Name":5})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->name);
    EXPECT_FALSE(nulls->pricing_detail);

    // Of two equal keys the last one counts.
    auto repeated =
        read_text_form(R"({"version":3,"name":"a","protocols":[],"capabilities":[],"endpoints":[],"name":"b"})");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->name, "b");

    // Ten elements reach exactly as far as website, and the six fields after it take their
    // defaults. The endpoint inside is an array too, and its two elements leave the version
    // absent.
    auto array_form = read_text_form(R"([1,"n",null,["mcp"],[],[["mcp","http://x"]],null,null,null,null])");
    ASSERT_TRUE(array_form) << array_form.error();
    EXPECT_EQ(array_form->name, "n");
    EXPECT_EQ(array_form->endpoints, (std::vector<AgentEndpoint>{{"mcp", "http://x", std::nullopt}}));
}

TEST(AgentManifest, JsonValuedFieldsRoundTripAndAbsentOnesAreLeftOut) {
    // The input mixes the accepted forms: the second endpoint has its keys in another order, and
    // the second capability is an array whose fourth place is output. pricing_detail may hold any
    // JSON value, here a bare number.
    auto manifest = read_text_form(R"({"version":3,"protocols":["mcp"],"capabilities":["c"],
        "endpoints":[{"protocol":"mcp","url":"http://127.0.0.1/mcp","version":"2025"},{"url":"u","protocol":"a2a"}],
        "capability_details":[{"id":"c","input":{"type":"object"}},["d",null,null,7]],"pricing_detail":5})");
    ASSERT_TRUE(manifest) << manifest.error();
    auto json = agent_manifest_to_json(*manifest);
    EXPECT_EQ(json["pricing_detail"].dump(), "5");
    // The keys come out in field order, whatever order they were read in. An endpoint without a
    // version omits the key, unlike the manifest's own optional fields, most of which are written
    // as null.
    EXPECT_EQ(json["endpoints"].dump(),
              R"([{"protocol":"mcp","url":"http://127.0.0.1/mcp","version":"2025"},{"protocol":"a2a","url":"u"}])");
    // The capability read from an array is written as an object. Its two nulls count as absent and
    // are left out, and the 7 in fourth place becomes output.
    EXPECT_EQ(json["capability_details"].dump(), R"([{"id":"c","input":{"type":"object"}},{"id":"d","output":7}])");

    // Goes through text and a second parse, so anything lost in writing would show as a difference
    // between the two manifests.
    auto again = agent_manifest_from_value(Json::parse(json.dump()));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *manifest);
}

TEST(AgentManifest, CloneSharesNothingWithItsSource) {
    // Held by pointer so that the source can be destroyed while the copy lives on.
    auto source = std::make_unique<AgentManifest>(*read_text_form(
        R"({"version":3,"protocols":["mcp"],"capabilities":[],"endpoints":[{"protocol":"mcp","url":"u"}],
            "pricing_detail":{"model":"free"}})"));
    AgentManifest copy = source->clone();
    // The source must be gone before the copy is read: a string or JSON value still shared with it
    // would then refer to freed memory.
    source.reset();
    EXPECT_EQ(copy.endpoints.at(0).url, "u");
    EXPECT_EQ(copy.pricing_detail->at("model"), "free");
}

TEST(AgentManifest, DebugTextNamesEveryFieldInOrder) {
    AgentManifest manifest;
    manifest.version = 3;
    // Quotes and a line break test the escaping: both must appear as escape sequences inside the
    // quoted text, which stays on one line.
    manifest.name = "Say \"hi\"\n";
    manifest.endpoints = {{"mcp", "http://127.0.0.1/", std::nullopt}};
    manifest.capability_details = {{"c", std::nullopt, Json{{"a", 1}}, std::nullopt}};
    std::string text;
    // The layout is that of Rust's derived Debug: optional values show as Some(...) or None, and
    // JSON values appear in compact form inside them. All sixteen fields are named, so
    // pricing_detail shows as None here although the JSON form would omit it.
    manifest.debug_fmt(text);
    EXPECT_EQ(
        text,
        R"(AgentManifest { version: 3, name: Some("Say \"hi\"\n"), description: None, protocols: [], )"
        R"(capabilities: [], endpoints: [AgentEndpoint { protocol: "mcp", url: "http://127.0.0.1/", )"
        R"(version: None }], pricing: None, owner: None, icon: None, website: None, verified: false, )"
        R"(manifest_uri: None, note: None, capability_details: [AgentCapability { id: "c", )"
        R"(description: None, input: Some({"a":1}), output: None }], pricing_detail: None, manifest_status: "" })");
}

}  // namespace
}  // namespace nerim::store
