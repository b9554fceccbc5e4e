#include "store/json_layout.hpp"

#include <gtest/gtest.h>

#include "store/records.hpp"

namespace nerim::store {
namespace {

std::string laid_out(const Json& value) {
    std::string out = "kept:";
    append_laid_out(value, out);
    return out;
}

// The store files must keep their exact bytes: every kind of value, at every depth, is laid out
// as nlohmann's own pretty printer does it.
TEST(JsonLayout, WritesTheSameBytesAsThePrettyPrinterForEveryKindOfValue) {
    const Json documents[] = {
        Json::object(),
        Json::array(),
        Json::parse(R"({"entries":[],"frequent":{},"n":null})"),
        Json::parse(R"([[], {}, [[1, -2], {"a": {"b": []}}], true, false, null])"),
        Json::parse(R"({"b": 1, "a": 18446744073709551615, "c": -9223372036854775808, "d": 0})"),
        Json::parse(R"({"f": [1.0, -0.0, 2.5, 1e300, 1.7976931348623157e308, 5e-324, 0.1]})"),
        Json::parse(R"({"plain": "Article 7 ~ on a site/page?x=1&y=2", "tilde\u007f": "\u007f"})"),
        Json::parse(R"({"quote\"key": "a \"quoted\" text \\ with \/ slash", "ctl": "tab\tnl\ncr\r\u0001\u001f"})"),
        Json::parse(R"({"ünï": "日本語のページ — ok", "mix": ["ascii", "€uro", "emoji 😀"]})"),
        Json{{"entries", Json::array({Json{{"domain", "site.eth"}, {"favicon", nullptr}, {"visit_count", 3u}}})}},
        Json(std::nan("")),
        Json("just a string"),
        Json::binary({1, 2, 3}),
    };
    for (const auto& document : documents) {
        EXPECT_EQ(laid_out(document), "kept:" + document.dump(2)) << document.dump();
    }
    // Text is checked several bytes at a time: a character to escape, or a non-ASCII one, at
    // every place of a short text, of a word and of the tail after the last whole word.
    for (std::string odd : {"\"", "\\", "\x01", "\x1f", "\x7f", " ", "~", "\xc3\xa9", "\xe2\x82\xac"}) {
        for (std::size_t length : {0, 3, 7, 8, 15, 18}) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string text(length, 'a');
                text.insert(at, odd);
                const Json document{{text, text}};
                EXPECT_EQ(laid_out(document), "kept:" + document.dump(2)) << document.dump();
            }
        }
    }
}

TEST(JsonLayout, TextThatIsNotUtf8FailsWithThePrettyPrintersError) {
    const Json documents[] = {
        Json{{"entries", Json::array({Json{{"title", "ok \xff bad"}}})}},
        Json{{"key \xc3", 1}},
        Json::array({"fine", "truncated \xe2\x82"}),
    };
    for (const auto& document : documents) {
        std::string expected;
        try {
            (void)document.dump(2);
            FAIL() << "the pretty printer accepted bad text";
        } catch (const Json::type_error& e) {
            expected = e.what();
        }
        std::string out;
        try {
            append_laid_out(document, out);
            ADD_FAILURE() << "bad text was laid out: " << out;
        } catch (const Json::type_error& e) {
            EXPECT_EQ(e.what(), expected);
        }
    }
}

// `levels` arrays around `inside`, built without recursion.
Json nested(std::size_t levels, Json inside) {
    for (std::size_t i = 0; i < levels; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(inside));
        inside = std::move(outer);
    }
    return inside;
}

// Nothing the store could not read back is laid out, and the layout stops at the first level
// too deep or the first item past the size: it never recurses, nor grows, without bound.
TEST(JsonLayout, StopsAtTheStoresReadLimits) {
    std::string out;
    append_laid_out(nested(MAX_STORE_DEPTH - 1, Json::array()), out);
    EXPECT_EQ(out, nested(MAX_STORE_DEPTH - 1, Json::array()).dump(2));
    out.clear();
    EXPECT_THROW(append_laid_out(nested(MAX_STORE_DEPTH, Json::array()), out), ReadBackLimit);
    EXPECT_THROW(append_laid_out(nested(3, Json::array()), out, 2 * (MAX_STORE_DEPTH - 2)), ReadBackLimit)
        << "the depth counts from where the value starts";
    out.clear();
    EXPECT_THROW(append_laid_out(nested(100'000, Json(1)), out), ReadBackLimit);

    // 600 kB of JSON that would be laid out to some 145 MB at this depth.
    Json items = Json::array();
    items.get_ref<Json::array_t&>().assign(300'000, Json(1));
    out.clear();
    try {
        append_laid_out(nested(240, std::move(items)), out);
        ADD_FAILURE() << "laid out " << out.size() << " bytes";
    } catch (const ReadBackLimit& e) {
        EXPECT_STREQ(e.what(), "the file would hold more than 64 MiB");
    }
    EXPECT_LT(out.size(), MAX_STORE_FILE_BYTES + 1024);
}

// History entries are written straight from their fields: the bytes must be those of their JSON.
TEST(JsonLayout, HistoryEntriesLaidOutFromTheirFieldsMatchTheirJson) {
    const std::vector<std::vector<HistoryEntry>> lists = {
        {},
        {{"site.eth", "/", "Home", std::nullopt, 0, 0}},
        {{"a.eth", "/p?q=\"x\"", "Ünïcode — ページ", "data:image/png;base64,AAA=", 18446744073709551615u, 4294967295u},
         {"b.eth", "/tab\there", "line\nbreak \\ \x7f", "", 1'700'000'000'000, 1}},
    };
    for (const auto& list : lists) {
        Json value = Json::array();
        for (const auto& entry : list) value.push_back(to_store_value(entry));
        for (int indent : {0, 2}) {
            std::string direct;
            append_list(list, direct, indent,
                        [](const HistoryEntry& e, std::string& out, int i) { lay_out_record(e, out, i); });
            std::string from_json;
            append_laid_out(value, from_json, indent);
            EXPECT_EQ(direct, from_json);
        }
    }
    std::string out;
    EXPECT_THROW(lay_out_record({"a.eth", "/", "bad \xff", std::nullopt, 1, 1}, out, 0), Json::type_error);
}

}  // namespace
}  // namespace nerim::store
