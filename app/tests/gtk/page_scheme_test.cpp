// The app origin: which addresses belong to it, and the embedded page files it serves.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gtk/page_scheme.hpp"

namespace nerim::platform::gtk {
namespace {

// The whole authority has to be "app": "app.evil.example" and "apps" merely begin with it, and
// "app:8080" adds a port. The blob address contains an app address, but its own scheme is blob.
TEST(AppOrigin, HoldsOnlyAddressesOfTheAppHostOnTheAppScheme) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"nerim://app/index.html", true},
        {"nerim://app/", true},
        {"nerim://app", true},
        {"nerim://app/sub/page.html?x=1#y", true},
        {"nerim://app.evil.example/index.html", false},
        {"nerim://apps/index.html", false},
        {"nerim://app:8080/index.html", false},
        {"blob:nerim://app/5f0c1a2e", false},
        {"https://app/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(is_app_url(url), expected) << url;
}

TEST(EmbeddedPage, ServesTheShellPageFilesAndNothingOutsideThem) {
    const auto index = embedded_page_file("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_NE(index->find("<title>NERIM</title>"), std::string::npos);
    EXPECT_TRUE(embedded_page_file("/main.js").has_value());
    EXPECT_TRUE(embedded_page_file("/shell/tabs.js").has_value());
    EXPECT_TRUE(embedded_page_file("/styles.css").has_value());
    // An unknown path gives an empty optional, so a caller can tell it from a file that has no
    // content.
    EXPECT_FALSE(embedded_page_file("/no-such-file.js").has_value());
    EXPECT_FALSE(embedded_page_file("/../CMakeLists.txt").has_value());
    // From /vendor the first ".." leads to the page root and the second one above it, so this path
    // tries to leave the page files by way of a subdirectory.
    EXPECT_FALSE(embedded_page_file("/vendor/../../app/src/main.cpp").has_value());
}

}  // namespace
}  // namespace nerim::platform::gtk
