// Local files dropped on a webview. A drop that offers a text/uri-list of files is looked at
// before the web engine sees it: when `takes` accepts its paths, they go to `deliver` in order
// and the engine never handles the drop (it would load the file in that view); any other drop is
// the engine's as before.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace nerim::platform::gtk {

using DropTest = std::function<bool(const std::vector<std::string>& paths)>;
using DropHandler = std::function<void(std::vector<std::string> paths)>;

// Watches `view` for as long as it lives.
void watch_file_drops(GtkWidget* view, DropTest takes, DropHandler deliver);

}  // namespace nerim::platform::gtk
