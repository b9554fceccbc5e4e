/*
 * Installs log outputs that write into a string, routes GLib's messages to them and checks which
 * ones arrive, at what level and under what name. The GLib domain becomes a target with "glib::"
 * in front, and the filter matches on that. The outputs are installed once per process, so the
 * test is skipped when another one came first.
 */
#include <memory>
#include <sstream>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "log/log_outputs.hpp"
#include "platform/gtk/glib_log.hpp"

namespace nerim::platform::gtk {
namespace {

TEST(GlibMessages, ReachOurLogUnderTheirDomainThroughTheSameFilter) {
    // The outputs stay installed for the rest of the process, and so does this stream.
    static auto& terminal = *new std::ostringstream;
    nerim::log::OutputOptions options;
    options.filter = *nerim::log::LogFilter::parse("info,glib::Nerim-Loud=debug");
    options.terminal = std::make_shared<spdlog::sinks::ostream_sink_mt>(terminal);
    // Colour codes would break the plain text comparisons below.
    options.colour = false;
    if (!nerim::log::install(std::make_unique<nerim::log::LogOutputs>(std::move(options))))
        GTEST_SKIP() << "another test installed the logging outputs first";
    route_glib_messages_to_log();
    route_glib_messages_to_log();  // harmless when start-up has done it already

    g_log("Nerim-Test", G_LOG_LEVEL_WARNING, "tray: %d icons", 0);
    g_log("Nerim-Test", G_LOG_LEVEL_CRITICAL, "assertion failed");
    g_log("Nerim-Test", G_LOG_LEVEL_MESSAGE, "plain message");
    // Debug is below the general "info" level, so this is dropped, while Nerim-Loud has a debug
    // rule of its own.
    g_log("Nerim-Test", G_LOG_LEVEL_DEBUG, "too chatty");
    g_log("Nerim-Loud", G_LOG_LEVEL_DEBUG, "wanted detail");

    const auto text = terminal.str();
    EXPECT_NE(text.find(" WARN glib::Nerim-Test: tray: 0 icons\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR glib::Nerim-Test: assertion failed\n"), std::string::npos);
    EXPECT_NE(text.find(" INFO glib::Nerim-Test: plain message\n"), std::string::npos);
    EXPECT_NE(text.find("DEBUG glib::Nerim-Loud: wanted detail\n"), std::string::npos);
    EXPECT_EQ(text.find("too chatty"), std::string::npos);
}

}  // namespace
}  // namespace nerim::platform::gtk
