// Files dragged from another window onto the running program: a drag source of this test offers
// three files as a text/uri-list, xdotool drags them onto the shell page, and the page gets the
// paths in order (it opens the two Markdown files, one after the other) without the shell page
// being navigated to the dropped file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gtk_kit.hpp"
#include "kit/temp_dir.hpp"

namespace nerim::gtk_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The environment is changed after the fork, so the test keeps its own HOME and directories. The
// program's output goes to `output`, which the test polls as its only view into the program. execl
// returns only on failure, which then shows as exit code 127.
pid_t start_program(const fs::path& home, const fs::path& output) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // The single-instance socket lives below XDG_RUNTIME_DIR, so a directory of its own keeps
        // this launch from handing over to an instance already running for the user.
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        for (const auto& [name, value] : {std::pair<const char*, fs::path>{"HOME", home},
                                          {"XDG_DATA_HOME", home / "data"},
                                          {"XDG_STATE_HOME", home / "state"},
                                          {"XDG_RUNTIME_DIR", home / "runtime"}}) {
            ::setenv(name, value.c_str(), 1);
        }
        ::setenv("SPDLOG_LEVEL", "info,nerim::platform::gtk=debug", 1);
        ::setenv("NO_COLOR", "1", 1);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        ::execl(NERIM_BINARY, NERIM_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// A window of this process at the screen's top left whose label drags `uris`.
GtkWidget* drag_source(const std::vector<std::string>& uris) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    // Without a frame and at 0, 0, the 120 x 120 window has its middle at 60, 60, which is where
    // the pointer is pressed later.
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    // A GtkLabel has no window of its own to receive button presses, so the event box around it is
    // the drag source.
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("three files"));
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    // The handler runs long after this function has returned, so it gets its own copy of the list.
    // The connection owns that copy: the destroy callback deletes it when the handler goes away
    // with the widget.
    auto* list = new std::vector<std::string>(uris);
    g_signal_connect_data(
        box, "drag-data-get",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
            const auto& uris = *static_cast<std::vector<std::string>*>(p);
            std::vector<gchar*> array;
            // The array borrows the strings' buffers and must end in a null pointer; GTK encodes
            // the URIs into the selection during the call, so nothing has to outlive it.
            for (const auto& uri : uris) array.push_back(const_cast<gchar*>(uri.c_str()));
            array.push_back(nullptr);
            gtk_selection_data_set_uris(data, array.data());
        }),
        list, [](gpointer p, GClosure*) { delete static_cast<std::vector<std::string>*>(p); }, GConnectFlags{});
    gtk_widget_show_all(window);
    return window;
}

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

TEST(FileDrop, FilesDraggedOntoTheShellPageReachItInOrderAndNavigateNothing) {
    ASSERT_TRUE(fs::exists(NERIM_BINARY)) << NERIM_BINARY;
    // The order matters: start() sets DISPLAY, which GTK reads when ensure_gtk initialises it and
    // which the program inherits at its fork.
    PrivateDisplay display;
    ASSERT_TRUE(display.start(/*window_manager=*/true));
    ensure_gtk();

    testkit::TempDir home;
    const fs::path files = home.path() / "files";
    fs::create_directories(files);
    for (const char* name : {"a.md", "b.txt", "c.md"}) std::ofstream(files / name) << "# " << name << "\n";
    const fs::path log = home.path() / "nerim.log";
    const pid_t program = start_program(home.path(), log);
    // The page's request for a pending Markdown file shows that its scripts are running, so a drop
    // after this has somebody to receive it.
    ASSERT_TRUE(run_until(
        [&] { return read(log).find("bridge: command take_pending_markdown_file") != std::string::npos; }, 90s))
        << read(log);

    // The program's window, moved clear of the drag source.
    std::string window;
    ASSERT_TRUE(run_until(
        [&] {
            window = command_output("xdotool search --onlyvisible --name '^NERIM$' 2>/dev/null | head -1");
            return !window.empty();
        },
        30s));
    // The command's output ends in a newline, which would cut the shell command below in two:
    // "123\n" becomes "123".
    window.erase(window.find_last_not_of("\n") + 1);
    ASSERT_EQ(std::system(("xdotool windowmove " + window + " 200 100").c_str()), 0);

    GtkWidget* source = drag_source({"file://" + (files / "a.md").string(), "file://" + (files / "b.txt").string(),
                                     "file://" + (files / "c.md").string()});
    // A condition that never holds turns run_until into a one-second wait that still runs the main
    // loop, so the source window gets mapped and drawn.
    run_until([] { return false; }, 1s);

    // Pressed on the source, moved in steps (a drag starts after a few pixels), released over the
    // middle of the page's content area.
    const pid_t drag =
        spawn_quiet({"xdotool", "mousemove", "60",        "60",  "sleep",     "0.3",   "mousedown", "1",
                     "sleep",   "0.2",       "mousemove", "80",  "80",        "sleep", "0.2",       "mousemove",
                     "300",     "300",       "sleep",     "0.3", "mousemove", "600",   "400",       "sleep",
                     "0.3",     "mousemove", "610",       "410", "sleep",     "0.5",   "mouseup",   "1"});
    // xdotool works in its own process while this loop turns. The drag-data-get handler is called
    // from this main loop, so blocking on xdotool here would leave the request for the URIs
    // unanswered. The wait is for c.md because it is the last Markdown file of the three.
    const bool opened = run_until(
        [&] {
            const std::string text = read(log);
            return text.find("Opening markdown file: " + (files / "c.md").string()) != std::string::npos;
        },
        60s);
    ::waitpid(drag, nullptr, 0);
    gtk_widget_destroy(source);
    const std::string text = read(log);
    ::kill(program, SIGTERM);
    ::waitpid(program, nullptr, 0);

    // Checked only after the program has been stopped and reaped, since a failed ASSERT leaves the
    // test at once.
    ASSERT_TRUE(opened) << text;
    EXPECT_NE(text.find("drop: 3 files dropped"), std::string::npos) << text;
    const auto first = text.find("Opening markdown file: " + (files / "a.md").string());
    const auto second = text.find("Opening markdown file: " + (files / "c.md").string());
    // A missing line for a.md also fails here: find then gives npos, the largest value, which is
    // not below `second`.
    EXPECT_LT(first, second) << "the files open in the order dropped";
    EXPECT_EQ(text.find("b.txt"), std::string::npos) << "the other file is left alone";
    EXPECT_EQ(text.find("refused a navigation of the shell page"), std::string::npos) << "the engine saw no drop";
}

}  // namespace
}  // namespace nerim::gtk_test
