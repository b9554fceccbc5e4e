// The desktop entry written into a temporary data directory, read back by GLib's own parsers:
// its two Actions, and Exec lines that start the program with the right arguments even when
// its path holds blanks, quotes, dollar and percent signs.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "platform/gtk/desktop_entry.hpp"

namespace nerim::platform::gtk {
namespace {

namespace fs = std::filesystem;

const std::vector<LaunchTask> TASKS{
    {"bring-to-front", "Bring to front", "--bring-to-front", "Bring the NERIM window in front of other windows"},
    {"reset-window", "Reset window", "--reset-window",
     "Move the NERIM window back to the main screen at its default size"},
};

fs::path temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "nerim-desktop-XXXXXX").string();
    return mkdtemp(pattern.data());
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DesktopEntry, IsWrittenIntoTheDataHomeWithTheTwoActionsInOrder) {
    const fs::path home = temp_dir();
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    auto written = write_desktop_entry(TASKS);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, home / "applications" / "ai.nerim.browser.desktop");
    EXPECT_TRUE(fs::exists(home / "icons/hicolor/128x128/apps/ai.nerim.browser.png"));

    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    ASSERT_TRUE(g_key_file_load_from_file(file, written->c_str(), G_KEY_FILE_NONE, &error)) << error->message;
    gsize count = 0;
    gchar** actions = g_key_file_get_string_list(file, "Desktop Entry", "Actions", &count, nullptr);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(actions[0], "bring-to-front");
    EXPECT_STREQ(actions[1], "reset-window");
    g_strfreev(actions);
    gchar* name = g_key_file_get_string(file, "Desktop Action reset-window", "Name", nullptr);
    EXPECT_STREQ(name, "Reset window");
    g_free(name);
    g_key_file_free(file);

    // Written again at the next start: replaced whole, nothing left beside it.
    ASSERT_TRUE(write_desktop_entry(TASKS));
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "applications"), fs::directory_iterator()), 1);
    fs::remove_all(home);
}

TEST(DesktopEntry, UnusableDataHomesFailWithAText) {
    const fs::path home = temp_dir();
    std::ofstream(home / "applications") << "a file where the directory should be";
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    EXPECT_FALSE(write_desktop_entry(TASKS));

    // A relative XDG_DATA_HOME is ignored in favour of HOME.
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(user_data_home(), home / ".local" / "share");
    fs::remove_all(home);
}

// A program standing in for the browser: it records the arguments it was started with.
fs::path recorder(const fs::path& dir, const fs::path& out) {
    const fs::path script = dir / "recorder";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST(DesktopEntry, EachActionStartsTheProgramWithItsSwitchWhateverThePathHolds) {
    const fs::path home = temp_dir();
    // GIO looks the program up before it expands "%%", so a percent sign is left to the text test below.
    const fs::path odd = home / "a dir with \"quotes\" `ticks` $HOME \\ and 'single'";
    fs::create_directories(odd);
    const fs::path out = home / "args.txt";
    const fs::path program = recorder(odd, out);
    const fs::path entry = home / "ai.nerim.browser.desktop";
    std::ofstream(entry) << desktop_entry_text(program, TASKS);

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << read(entry);
    for (const auto& [action, argument] :
         {std::pair{"bring-to-front", "--bring-to-front"}, std::pair{"reset-window", "--reset-window"}}) {
        fs::remove(out);
        g_desktop_app_info_launch_action(info, action, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (read(out).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(read(out), std::string(argument) + "\n") << action << "\n" << read(entry);
    }
    g_object_unref(info);
    fs::remove_all(home);
}

TEST(DesktopEntry, APercentSignInThePathIsDoubledSoItCannotBecomeAFieldCode) {
    const std::string text = desktop_entry_text("/opt/100%f/nerim", TASKS);
    EXPECT_NE(text.find("Exec=\"/opt/100%%f/nerim\" %F\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=\"/opt/100%%f/nerim\" --reset-window\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace nerim::platform::gtk
