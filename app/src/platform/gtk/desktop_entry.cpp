/*
 * Builds the program's desktop entry text and installs it, with the icon, under the user's data
 * directory. write_desktop_entry drives the work: it finds the running binary and the data
 * directory, has desktop_entry_text format the main group and one group per task, then hands the
 * text to write_atomically. The icon follows last and its outcome is not reported, so a result can
 * be a path even when no icon was stored. Errors travel back as text naming the path and the
 * system's reason, and the functions share no state between calls.
 */
#include "platform/gtk/desktop_entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <gio/gio.h>

// Generated with the embedded icons.
extern "C" GResource* nerim_icons_get_resource(void);

namespace nerim::platform::gtk {
namespace {

namespace fs = std::filesystem;

// Escapes of a string value: a backslash and the control characters a line cannot hold.
std::string string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// One Exec argument in double quotes, with the characters the quoting rules reserve escaped and
// a literal percent sign doubled, so that no path can turn into a field code or a second argument.
std::string quoted_argument(std::string_view arg) {
    std::string out = "\"";
    for (char c : arg) {
        // The backslash goes in before the reserved character, so a$b becomes a\$b inside the
        // quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        // Doubling keeps a directory named 100%F from being expanded as a file list: it is written
        // 100%%F.
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// Two layers of escaping, in this order: argument quoting first, then string escaping over the
// whole line. A $ in the path thus ends up as \\$ and a backslash as four. The arguments are not
// quoted, so that %F keeps its meaning as a field code; callers must pass them already in Exec
// syntax.
std::string exec_line(const fs::path& executable, std::string_view arguments) {
    return string_value(quoted_argument(executable.string()) + (arguments.empty() ? "" : " ") + std::string(arguments));
}

std::string system_error(const char* what, const fs::path& path, int error) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(error));
}

// Writes a sibling file and renames it over the target, so readers see the old content or the new.
// The sibling shares the directory because rename cannot cross file systems.
Result<void> write_atomically(const fs::path& file, const std::string& text) {
    const fs::path temp = file.string() + ".tmp";
    // O_TRUNC reuses a leftover from an interrupted run; O_NOFOLLOW makes the open fail if the
    // temporary name is a symbolic link.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(system_error("cannot create", temp, errno));
    std::size_t written = 0;
    // write may take fewer bytes than asked: if 600 of 1000 go through, the next round starts at
    // 600 with 400 left.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close and unlink may overwrite errno.
            const int error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return std::unexpected(system_error("cannot write", temp, error));
        }
        written += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool synced = ::fsync(fd) == 0;
    const int sync_error = errno;
    ::close(fd);
    // A failed sync skips the rename, leaving the previous file in place.
    if (!synced || ::rename(temp.c_str(), file.c_str()) != 0) {
        const int error = synced ? errno : sync_error;
        ::unlink(temp.c_str());
        return std::unexpected(system_error("cannot write", file, error));
    }
    return {};
}

// The launcher and the tray find the icon by name in the user's icon theme.
void install_icon(const fs::path& data_home) {
    GBytes* png = g_resource_lookup_data(nerim_icons_get_resource(), "/ai/nerim/browser/icons/128x128.png",
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!png) return;
    const fs::path dir = data_home / "icons" / "hicolor" / "128x128" / "apps";
    std::error_code error;
    fs::create_directories(dir, error);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(png, &size));
    // The bytes are copied into the string, so the reference can be dropped right after.
    if (!error) (void)write_atomically(dir / (std::string(APP_ICON_NAME) + ".png"), std::string(data, size));
    g_bytes_unref(png);
}

}  // namespace

std::string desktop_entry_text(const fs::path& executable, const std::vector<LaunchTask>& tasks) {
    std::string actions;
    // Ids a and b give "a;b;". They are written unescaped here and in the group headers below, and
    // the two must match.
    for (const auto& task : tasks) actions += task.id + ";";
    std::string text = fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.5\n"
        "Name=NERIM\n"
        "GenericName=Web Browser\n"
        "Exec={}\n"
        "Icon=ai.nerim.browser\n"
        "Terminal=false\n"
        "Categories=Network;WebBrowser;\n"
        "MimeType=text/markdown;\n"
        "Actions={}\n",
        exec_line(executable, "%F"), actions);
    for (const auto& task : tasks) {
        text += fmt::format("\n[Desktop Action {}]\nName={}\nExec={}\n", task.id, string_value(task.title),
                            exec_line(executable, task.arguments));
    }
    return text;
}

Result<fs::path> user_data_home() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && fs::path(data).is_absolute()) return fs::path(data);
    const char* home = std::getenv("HOME");
    if (!home || !fs::path(home).is_absolute()) return std::unexpected("neither XDG_DATA_HOME nor HOME is set");
    return fs::path(home) / ".local" / "share";
}

Result<fs::path> write_desktop_entry(const std::vector<LaunchTask>& tasks) {
    std::error_code error;
    // On Linux this link holds the binary's absolute path, so Exec does not depend on PATH or the
    // working directory.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot find the program's own path: " + error.message());
    const auto data_home = user_data_home();
    if (!data_home) return std::unexpected(data_home.error());
    const fs::path dir = *data_home / "applications";
    fs::create_directories(dir, error);
    if (error) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), error.message()));
    const fs::path file = dir / DESKTOP_FILE_NAME;
    if (auto written = write_atomically(file, desktop_entry_text(executable, tasks)); !written) {
        return std::unexpected(written.error());
    }
    install_icon(*data_home);
    return file;
}

}  // namespace nerim::platform::gtk
