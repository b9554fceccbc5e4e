// Paths that arrive from outside (a request target, a command's path argument) and become part
// of an upstream URL. A "." or ".." segment would climb out of the CID's own tree, once a server
// or a client library resolves it, and a NUL cuts the path short in some servers; both are
// looked for after percent-decoding, since servers decode before they resolve.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nerim::content {

// True when the path part (before any "?" or "#"), percent-decoded once, has no "." or ".."
// segment and no NUL. A broken escape counts as its literal characters.
bool is_plain_path(std::string_view path);

// The rule for the path argument of navigate_to_domain and fetch_direct, checked before anything
// is resolved, fetched, logged or recorded: empty, or "/" and a plain path, which once decoded
// holds no NUL, CR or LF anywhere either (the path goes into log lines, the history and a URL).
// Fails with the text the page is answered.
std::expected<void, std::string> check_path_argument(std::string_view path);

}  // namespace nerim::content
