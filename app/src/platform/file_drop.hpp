// Files dropped on the window. A drop of local files reaches the shell page as one event with
// their paths in the order dropped; the web engine's own handling (loading the file in the view
// it was dropped on) never sees it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nerim::platform {

// The event to the shell page; payload: the dropped paths as a JSON list of texts.
inline constexpr const char* FILE_DROP_EVENT = "file-drop";

// The local paths of a text/uri-list (RFC 2483: one URI a line, CR LF or LF, "#" starts a
// comment): each file: URI of this machine (no host or "localhost"), percent-decoded. Other
// schemes, other hosts, relative forms and paths that hold a NUL once decoded are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace nerim::platform
