// Find and page context in a tab's webview with the recording platform: the page's answer as the
// agent panel receives it, the search text carried inert, and every way the context cannot be
// read ending in all null rather than an error or a stalled panel.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/calls.hpp"
#include "content_webviews/content_webviews.hpp"
#include "kit/captured_log.hpp"
#include "platform/fake.hpp"

namespace nerim::content_webviews {
namespace {

using namespace std::chrono_literals;
using commands::testing::Calls;
using testkit::CapturedLog;

CapturedLog& webviews_log() { return CapturedLog::get("info,nerim::content_webviews=debug"); }

// The webview hands back the script's value JSON-encoded: the JSON text the script built becomes a
// JSON string.
std::string as_returned(const std::string& script_value) { return nlohmann::json(script_value).dump(); }

struct ParseCase {
    std::string name;
    std::string answer;
    ContentContext expected;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, ReadsThePagesAnswer) { EXPECT_EQ(parse_content_context(GetParam().answer), GetParam().expected); }

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    ContentContext, Parse,
    ::testing::Values(
        ParseCase{"a_page_answers_all_three",
                  as_returned(R"({"url":"https://a.test/p?q=1","title":"A page","selection":"chosen words"})"),
                  {"https://a.test/p?q=1", "A page", "chosen words"}},
        ParseCase{"the_blank_page_without_a_title_is_all_null",
                  as_returned(R"({"url":"about:blank","title":"","selection":""})"),
                  {}},
        ParseCase{
            "white_space_is_trimmed_by_unicode_rules_and_blank_becomes_null",
            as_returned(
                R"({"url":" about:blank\n","title":"\u00a0\u3000Title\u2003 ","selection":"\n\n  two\n  lines \n\n"})"),
            {std::nullopt, "Title", "two\n  lines"}},
        ParseCase{"a_title_of_spaces_is_null",
                  as_returned(R"({"url":"https://a.test/","title":"    "})"),
                  {"https://a.test/", std::nullopt, std::nullopt}},
        ParseCase{"only_the_exact_blank_address_is_dropped",
                  as_returned(R"({"url":"About:blank"})"),
                  {"About:blank", {}, {}}},
        ParseCase{
            "members_that_are_not_texts_are_null", as_returned(R"({"url":5,"title":null,"selection":["a"]})"), {}},
        ParseCase{"the_scripts_exception_answer_is_all_null", as_returned("{}"), {}},
        ParseCase{
            "an_object_handed_back_bare_is_read_as_it_is", R"({"url":"https://a.test/"})", {"https://a.test/", {}, {}}},
        ParseCase{"unparsable_text_is_all_null", "not json", {}},
        ParseCase{"an_unparsable_inner_text_is_all_null", as_returned("{\"url\":"), {}},
        ParseCase{"values_that_are_no_object_are_all_null", as_returned(as_returned("{}")), {}},
        ParseCase{"an_array_is_all_null", R"([{"url":"https://a.test/"}])", {}},
        ParseCase{"a_long_selection_keeps_its_first_4000_characters",
                  as_returned(R"({"selection":")" + repeated("\u00e9", 4100) + R"("})"),
                  {{}, {}, repeated("\u00e9", 4000)}},
        ParseCase{"characters_not_utf16_units_are_counted",
                  as_returned(R"({"selection":")" + repeated("\\ud83d\\ude00", 4001) + R"("})"),
                  {{}, {}, repeated("\U0001F600", 4000)}},
        ParseCase{"a_surrogate_pair_split_by_the_pages_cut_becomes_a_replacement_character",
                  as_returned(R"({"url":"https://a.test/","title":"T","selection":"ab\ud83d"})"),
                  {"https://a.test/", "T", "ab\uFFFD"}},
        ParseCase{"a_lone_low_half_too_and_escaped_backslashes_are_no_escape",
                  as_returned(R"({"selection":"\udc00x\\ud83d"})"),
                  {{}, {}, "\uFFFDx\\ud83d"}}),
    [](const auto& info) { return info.param.name; });

TEST(ContentContext, TheScriptCutsTheSelectionInThePageAndSwallowsExceptions) {
    EXPECT_EQ(context_script(),
              "(function(){try{var s=String(window.getSelection?window.getSelection():'').slice(0,4000);"
              "return JSON.stringify({url:String(location.href),title:String(document.title||''),selection:s});"
              "}catch(e){return '{}';}})()");
}

// Runs a command body as the runtime would while the test's thread plays the main thread.
template <class T>
T run_task(platform::FakePlatform& app, net::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    net::runtime().spawn([](net::Task<T> task, std::shared_ptr<std::promise<T>> promise) -> net::Task<void> {
        promise->set_value(co_await std::move(task));
    }(std::move(task), promise));
    // The task may end without handing the main thread more work, so the loop looks again often.
    const auto ready = [&] { return future.wait_for(0s) == std::future_status::ready; };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ready() && std::chrono::steady_clock::now() < deadline) app.run_main_until(ready, 5ms);
    return future.get();
}

TEST(FindInContentWebview, HandsTheSearchToThePageAsAnInertStringLiteral) {
    Calls calls;
    webviews_log().take();
    auto missing =
        calls.call("find_in_content_webview", nlohmann::json{{"tabId", 3}, {"text", "a"}, {"forward", true}});
    ASSERT_EQ(missing.answers.size(), 1u);
    EXPECT_FALSE(missing.answers[0].ok);
    EXPECT_EQ(missing.answers[0].value, "content webview content-3 not found");

    ASSERT_TRUE(create_content_webview(calls.app, 3).has_value());
    auto& view = *calls.app.fake_webview("content-3");
    auto found =
        calls.call("find_in_content_webview",
                   nlohmann::json{{"tabId", 3}, {"text", "say \"hi\" \\ ');alert(1);('\n"}, {"forward", false}});
    ASSERT_EQ(found.answers.size(), 1u);
    EXPECT_TRUE(found.answers[0].ok);
    EXPECT_EQ(found.answers[0].value, nullptr);
    EXPECT_EQ(view.calls().back(),
              R"(evaluate_script window.__nerimFind && window.__nerimFind("say \"hi\" \\ ');alert(1);('\n", false))");

    view.evaluate_failure = "the web process is gone";
    auto failed = calls.call("find_in_content_webview", nlohmann::json{{"tabId", 3}, {"text", "a"}, {"forward", true}});
    EXPECT_EQ(failed.answers.at(0).value, "the web process is gone");
    EXPECT_TRUE(webviews_log().take(" nerim::content_webviews:").empty());
}

TEST(GetContentContext, AnswersThePagesContextInFieldOrderAndAllNullWithoutAWebview) {
    Calls calls;
    webviews_log().take();
    auto missing = calls.call("get_content_context", nlohmann::json{{"tabId", 4}});
    ASSERT_EQ(missing.answers.size(), 1u);
    EXPECT_TRUE(missing.answers[0].ok);
    EXPECT_EQ(missing.answers[0].value.dump(), R"({"url":null,"title":null,"selection":null})");
    EXPECT_TRUE(webviews_log().take(" nerim::content_webviews:").empty()) << "a missing webview writes no line";

    ASSERT_TRUE(create_content_webview(calls.app, 4).has_value());
    auto& view = *calls.app.fake_webview("content-4");
    view.script_result = as_returned(R"({"selection":" s ","title":"T","url":"https://a.test/"})");
    auto read = calls.call("get_content_context", nlohmann::json{{"tabId", 4}});
    EXPECT_TRUE(read.answers.at(0).ok);
    EXPECT_EQ(read.answers.at(0).value.dump(), R"({"url":"https://a.test/","title":"T","selection":"s"})");
    EXPECT_EQ(view.calls().back(), "evaluate_script " + context_script());
}

TEST(GetContentContext, AScriptThatCannotStartOrGivesNoValueAnswersAllNullWithItsLine) {
    Calls calls;
    ASSERT_TRUE(create_content_webview(calls.app, 2).has_value());
    auto& view = *calls.app.fake_webview("content-2");
    webviews_log().take();

    view.evaluate_failure = "the web process is gone";
    EXPECT_EQ(run_task(calls.app, read_content_context(calls.app, 2, 10s)), ContentContext{});
    EXPECT_EQ(webviews_log().take(" nerim::content_webviews:"),
              std::vector<std::string>{"DEBUG nerim::content_webviews: agent panel: content context eval failed for "
                                       "tab 2: the web process is gone"});

    // No value closes the channel: the answer comes at once, not when the wait is over.
    view.evaluate_failure.reset();
    view.script_result = std::unexpected(std::string("a JavaScript exception occurred"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_task(calls.app, read_content_context(calls.app, 2, 10s)), ContentContext{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(
        webviews_log().take(" nerim::content_webviews:"),
        std::vector<std::string>{"DEBUG nerim::content_webviews: agent panel: content context for tab 2 timed out"});
}

TEST(GetContentContext, APageThatAnswersLateIsGivenUpOnAndItsAnswerDropped) {
    Calls calls;
    ASSERT_TRUE(create_content_webview(calls.app, 5).has_value());
    auto& view = *calls.app.fake_webview("content-5");
    view.hold_results = true;
    view.script_result = as_returned(R"({"url":"https://late.test/"})");
    webviews_log().take();

    EXPECT_EQ(run_task(calls.app, read_content_context(calls.app, 5, 50ms)), ContentContext{});
    EXPECT_EQ(
        webviews_log().take(" nerim::content_webviews:"),
        std::vector<std::string>{"DEBUG nerim::content_webviews: agent panel: content context for tab 5 timed out"});
    EXPECT_EQ(view.release_results(), 1u) << "the late answer goes nowhere";
}

TEST(GetContentContext, RequestsWaitingAtOnceEachGetTheirOwnAnswer) {
    Calls calls;
    ASSERT_TRUE(create_content_webview(calls.app, 6).has_value());
    auto& view = *calls.app.fake_webview("content-6");
    view.hold_results = true;
    view.script_result = as_returned(R"({"url":"https://a.test/","title":"Both"})");

    std::vector<std::future<ContentContext>> answers;
    for (int i = 0; i < 2; ++i) {
        auto promise = std::make_shared<std::promise<ContentContext>>();
        answers.push_back(promise->get_future());
        net::runtime().spawn(
            [](platform::Platform& app, std::shared_ptr<std::promise<ContentContext>> promise) -> net::Task<void> {
                promise->set_value(co_await read_content_context(app, 6, 10s));
            }(calls.app, promise));
    }
    ASSERT_TRUE(calls.app.run_main_until([&] { return view.calls().size() == 2; }));
    EXPECT_EQ(view.release_results(), 2u);
    const ContentContext expected{"https://a.test/", "Both", std::nullopt};
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(answer.get(), expected);
    }
}

}  // namespace
}  // namespace nerim::content_webviews
