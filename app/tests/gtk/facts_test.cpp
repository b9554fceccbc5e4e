/*
 * Builds a real GTK platform next to a window of webviews made by hand, then compares the reported
 * facts with values asked directly of GTK, WebKitGTK and uname. The webviews are reported under
 * their widget names, so the test prepares one that is placed, one without a name and one that is
 * never shown, and expects just the two named ones back.
 */
#include <sys/utsname.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gtk/gtk_kit.hpp"
#include "platform/facts.hpp"
#include "platform/gtk/gtk_platform.hpp"

namespace nerim::platform::gtk {
namespace {

TEST(GtkFacts, NameTheToolkitTheEngineTheMachineAndPlaceContentWebviewsInPhysicalPixels) {
    int argc = 0;
    char** argv = nullptr;
    auto platform = GtkPlatform::build(argc, argv, [](PageCall) { return false; });
    ASSERT_TRUE(platform) << platform.error();

    // Widgets need an initialised GTK and this test starts none itself, so the platform has to be
    // built before this line.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* fixed = gtk_fixed_new();
    GtkWidget* placed = webkit_web_view_new();
    gtk_widget_set_name(placed, "content-3");
    gtk_widget_set_size_request(placed, 300, 200);
    gtk_fixed_put(GTK_FIXED(fixed), placed, 40, 60);
    GtkWidget* unnamed = webkit_web_view_new();  // not a content webview
    gtk_fixed_put(GTK_FIXED(fixed), unnamed, 0, 0);
    gtk_container_add(GTK_CONTAINER(window), fixed);
    gtk_widget_show_all(window);
    // Added after gtk_widget_show_all, which would have shown it too.
    GtkWidget* hidden = webkit_web_view_new();  // created, never shown
    gtk_widget_set_name(hidden, "content-9");
    gtk_fixed_put(GTK_FIXED(fixed), hidden, 0, 0);
    // Sizes are handed out by the main loop, so wait until the requested width has been applied.
    ASSERT_TRUE(gtk_test::run_until([&] { return gtk_widget_get_allocated_width(placed) == 300; }));

    const auto facts = (*platform)->facts();

    EXPECT_EQ(facts.shell_name, "GTK");
    EXPECT_EQ(facts.shell_version,
              fmt::format("{}.{}.{}", gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version()));
    EXPECT_EQ(facts.webview_engine, fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(),
                                                webkit_get_minor_version(), webkit_get_micro_version()));
    utsname machine{};
    ::uname(&machine);
    EXPECT_EQ(facts.os, "linux");
    EXPECT_EQ(facts.arch, machine.machine);

    ASSERT_EQ(facts.webviews.size(), 2u);
    const int scale = gtk_widget_get_scale_factor(placed);
    const auto& content = facts.webviews.at("content-3");
    ASSERT_TRUE(content.position);
    ASSERT_TRUE(content.size);
    // At scale 2 the position 40, 60 becomes 80, 120, and the size 300 x 200 becomes 600 x 400.
    EXPECT_EQ(*content.position, (Position{40 * scale, 60 * scale}));
    EXPECT_EQ(*content.size, (Size{static_cast<std::uint32_t>(300 * scale), static_cast<std::uint32_t>(200 * scale)}));
    EXPECT_FALSE(facts.webviews.at("content-9").position);

    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace nerim::platform::gtk
