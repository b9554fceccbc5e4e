// The shell page's shortcut chords as the window takes them: which key presses a chord takes,
// what the page may hand over, and the window operation that hands them over.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake.hpp"
#include "platform/page_messages.hpp"
#include "platform/shortcut_keys.hpp"

namespace nerim::platform {
namespace {

// A chord's fields are its key names, then Ctrl, Shift and Alt. An empty modifier matches both
// states, so devtools takes F12 even with all three held, while next_tab needs Ctrl down and Shift
// up.
TEST(KeyChord, TakesItsKeysWithEachModifierHeldAsItWants) {
    const KeyChord next_tab{{"Tab"}, true, false, std::nullopt};
    const KeyChord reopen{{"T", "t"}, true, true, std::nullopt};
    const KeyChord devtools{{"F12"}, std::nullopt, std::nullopt, std::nullopt};
    const struct {
        // A reference is enough here, as the three chords are locals that outlive the table.
        const KeyChord& chord;
        KeyPress press;
        bool taken;
    } cases[] = {
        {next_tab, {"Tab", true, false, false}, true},
        {next_tab, {"Tab", true, false, true}, true},    // Alt is left open
        {next_tab, {"Tab", true, true, false}, false},   // Shift must not be held
        {next_tab, {"Tab", false, false, false}, false},  // Ctrl must be
        {next_tab, {"tab", true, false, false}, false},   // names are exact
        {reopen, {"T", true, true, false}, true},
        {reopen, {"t", true, true, false}, true},
        {reopen, {"t", true, false, false}, false},
        {devtools, {"F12", true, true, true}, true},
        {devtools, {"F1", false, false, false}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(takes(c.chord, c.press), c.taken)
            << c.press.key << " ctrl " << c.press.ctrl << " shift " << c.press.shift << " alt " << c.press.alt;
    }
    // A list takes a press as soon as one of its chords does, here the second. An empty list takes
    // nothing.
    EXPECT_TRUE(takes(std::vector<KeyChord>{devtools, reopen}, {"t", true, true, false}));
    EXPECT_FALSE(takes(std::vector<KeyChord>{}, {"t", true, true, false}));
}

TEST(KeyChord, IsReadFromWhatThePageSendsAndRefusesAnythingElse) {
    // A modifier left out and one sent as null both read as nullopt: F12 has no modifiers at all,
    // and "l" names Alt as null.
    const auto chords = chords_from_json(nlohmann::json::parse(
        R"([{"keys":["Tab"],"ctrl":true,"shift":false},{"keys":["F12"]},{"keys":["l"],"ctrl":true,"alt":null}])"));
    EXPECT_EQ(chords, (std::vector<KeyChord>{{{"Tab"}, true, false, std::nullopt},
                                             {{"F12"}, std::nullopt, std::nullopt, std::nullopt},
                                             {{"l"}, true, std::nullopt, std::nullopt}}));
    // All of these are valid JSON, so the parser accepts them and the refusal comes from
    // chords_from_json. The type matters: nlohmann's own exceptions do not derive from
    // std::invalid_argument, so one that slipped through would fail the test.
    for (const char* bad : {R"({"keys":["a"]})", R"([{"keys":[]}])", R"([{"keys":"a"}])", R"([{"keys":[""]}])",
                            R"([{"keys":[1]}])", R"([{"keys":["a"],"ctrl":"yes"}])", R"(["a"])", "null"}) {
        EXPECT_THROW(chords_from_json(nlohmann::json::parse(bad)), std::invalid_argument) << bad;
    }
}

TEST(KeyChord, IsHandedToTheWindowByItsOperationAndABadListIsRefused) {
    FakeWindow window("main");
    // Wraps the arguments in a full page message and returns what the reply callback got. The
    // callback writes to a local by reference, so this relies on the reply arriving before
    // handle_page_message returns. Without a reply, first stays false.
    const auto send = [&window](const std::string& args) {
        std::pair<bool, PageValue> answer;
        handle_page_message(R"({"kind":"window","verb":"take_shortcut_keys","args":)" + args + "}", &window,
                            [](PageCall) { return false; },
                            [&answer](bool ok, PageValue value) {
                                answer = {ok, std::move(value)};
                            });
        return answer;
    };
    EXPECT_TRUE(send(R"({"chords":[{"keys":["w"],"ctrl":true}]})").first);
    EXPECT_EQ(window.shortcut_keys(), (std::vector<KeyChord>{{{"w"}, true, std::nullopt, std::nullopt}}));
    // An empty key list is refused after a good one was set, so the checks below can tell a kept
    // list from a cleared one.
    const auto refused = send(R"({"chords":[{"keys":[]}]})");
    EXPECT_FALSE(refused.first);
    EXPECT_EQ(refused.second,
              "invalid args for window operation take_shortcut_keys: a chord's keys must be a list of key names");
    EXPECT_EQ(window.shortcut_keys().size(), 1u) << "a refused list leaves the one before";
}

// The names key, ctrlKey, shiftKey and altKey are those of a DOM keyboard event, so the page can
// read both alike. The fourth value of the press is Alt, hence altKey is true here.
TEST(KeyChord, APressTakenIsHandedToThePageShapedAsItsKeyEvents) {
    EXPECT_EQ(key_event_json({"ArrowLeft", false, false, true}),
              nlohmann::json::parse(R"({"key":"ArrowLeft","ctrlKey":false,"shiftKey":false,"altKey":true})"));
}

}  // namespace
}  // namespace nerim::platform
