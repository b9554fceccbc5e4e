/*
 * Checks how tabs, window state and the side panel are read from and saved to one JSON document,
 * session.json. The read cases write raw text to the file and read it through newly built stores,
 * so the answers come from the file. The save cases call the save functions, then look at the
 * stored JSON itself as well as at what the reads answer. Together they pin down that unusable
 * values read as absent or default, and that a save touches one key.
 */
#include "store/session.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace nerim::store {
namespace {

using SessionTest = testing::StoreTest;

// What a missing or unusable `sidePanel` reads as: closed, unpinned, 380 wide, no agent.
const SidePanelState default_panel{false, false, 380, std::nullopt};

TEST_F(SessionTest, NothingSavedYetReadsAsNoTabsNoWindowAndTheDefaultPanel) {
    EXPECT_TRUE(get_session(stores).empty());
    EXPECT_FALSE(get_window_state(stores));
    EXPECT_EQ(get_side_panel(stores), default_panel);
}

// One malformed tab empties the whole list, and a window lacking `maximized` reads as none. A
// numeric width is clamped to 300..640, so 100 gives 300 and 1000 gives 640, but -1 or "400"
// discards the entire panel, `pinned` included. An unpinned panel reads as closed. A blank agent,
// even one of Unicode spaces, reads as none, while " a.kiv " keeps its spaces.
TEST_F(SessionTest, StoredValuesAndWhatTheReadsAnswer) {
    struct Case {
        const char* stored;  // the whole "session.json"
        std::vector<SessionTab> tabs;
        std::optional<WindowState> window;
        SidePanelState panel;
    } cases[] = {
        {R"({"tabs":{"domain":"a","path":"/","title":"A"}})", {}, std::nullopt, default_panel},
        {R"({"tabs":[["a","/","A"],{"domain":"b","path":"/b","title":"B","extra":1}]})",
         {{"a", "/", "A"}, {"b", "/b", "B"}},
         std::nullopt,
         default_panel},
        {R"({"tabs":[["a","/","A"],{"domain":"b","title":"B"}]})", {}, std::nullopt, default_panel},
        {R"({"tabs":[["a","/"]]})", {}, std::nullopt, default_panel},
        {R"({"window":{"x":-8,"y":-8,"width":0,"height":0,"maximized":false}})",
         {},
         WindowState{-8, -8, 0, 0, false},
         default_panel},
        {R"({"window":{"x":-8,"y":-8,"width":0,"height":0}})", {}, std::nullopt, default_panel},
        {R"({"sidePanel":{"width":100}})", {}, std::nullopt, {false, false, 300, std::nullopt}},
        {R"({"sidePanel":{"width":1000}})", {}, std::nullopt, {false, false, 640, std::nullopt}},
        {R"({"sidePanel":{"open":true}})", {}, std::nullopt, {false, false, 380, std::nullopt}},
        {R"({"sidePanel":{"open":true,"pinned":true}})", {}, std::nullopt, {true, true, 380, std::nullopt}},
        {R"({"sidePanel":{"agent":"   "}})", {}, std::nullopt, default_panel},
        {R"({"sidePanel":{"agent":"\u3000\n"}})", {}, std::nullopt, default_panel},
        {R"({"sidePanel":{"agent":" a.kiv "}})", {}, std::nullopt, {false, false, 380, " a.kiv "}},
        {R"({"sidePanel":{"width":-1,"pinned":true}})", {}, std::nullopt, default_panel},
        {R"({"sidePanel":{"width":"400","pinned":true}})", {}, std::nullopt, default_panel},
    };
    for (const auto& c : cases) {
        put("session.json", c.stored);
        Stores fresh = reopened();
        EXPECT_EQ(get_session(fresh), c.tabs) << c.stored;
        EXPECT_EQ(get_window_state(fresh), c.window) << c.stored;
        EXPECT_EQ(get_side_panel(fresh), c.panel) << c.stored;
    }
}

TEST_F(SessionTest, SavingTheSidePanelStoresItNormalised) {
    ASSERT_TRUE(save_side_panel(stores, {true, false, 700, ""}));
    // Compares the raw stored value, since `get_side_panel` normalises too and would hide a save
    // that did not.
    EXPECT_EQ(*(*stores.open(StoreFile::Session))->get("sidePanel"),
              Json::parse(R"({"open":false,"pinned":false,"width":640,"agent":null})"));

    ASSERT_TRUE(save_side_panel(stores, SidePanelState{}));
    EXPECT_EQ(get_side_panel(stores), default_panel);
}

TEST_F(SessionTest, EachSaveReplacesItsOwnKeyOnly) {
    // A width of 100 would turn into 300 if another key's save rewrote the panel in normalised
    // form.
    put("session.json", R"({"tabs":[["a","/","A"]],"sidePanel":{"width":100},"other":[1]})");
    Stores fresh = reopened();
    ASSERT_TRUE(save_window_state(fresh, {1, 2, 3, 4, true}));
    // An empty list is stored as `[]`; the key is not removed.
    ASSERT_TRUE(save_session(fresh, {}));

    auto on_disk = Json::parse(file("session.json"));
    EXPECT_EQ(on_disk["tabs"], Json::array());
    EXPECT_EQ(on_disk["sidePanel"], Json::parse(R"({"width":100})")) << "normalised on read, kept as stored";
    EXPECT_EQ(on_disk["other"], Json::parse("[1]"));
    EXPECT_EQ(get_window_state(fresh), (WindowState{1, 2, 3, 4, true}));
}

}  // namespace
}  // namespace nerim::store
