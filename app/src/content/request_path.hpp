// Paths that arrive from outside (a request target, a command's path argument) and become part
// of an upstream URL. A "." or ".." segment would climb out of the CID's own tree, once a server
// or a client library resolves it, and a NUL cuts the path short in some servers; both are
// looked for after percent-decoding, since servers decode before they resolve.
#pragma once

#include <string_view>

namespace nerim::content {

// True when the path part (before any "?" or "#"), percent-decoded once, has no "." or ".."
// segment and no NUL. A broken escape counts as its literal characters.
bool is_plain_path(std::string_view path);

}  // namespace nerim::content
