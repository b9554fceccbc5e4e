// UTF-8 checks for byte strings that peers claim to be text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "net/bytes.hpp"

namespace nerim::net::utf8 {

bool is_valid(ByteView bytes);

// Each invalid sequence (its maximal valid prefix) becomes one U+FFFD.
std::string lossy(ByteView bytes);

// The code points of valid UTF-8, or none.
std::optional<std::vector<char32_t>> code_points(ByteView bytes);

}  // namespace nerim::net::utf8
