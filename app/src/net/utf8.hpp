// UTF-8 checks for byte strings that peers claim to be text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/bytes.hpp"

namespace nerim::net::utf8 {

bool is_valid(ByteView bytes);

// Each invalid sequence (its maximal valid prefix) becomes one U+FFFD.
std::string lossy(ByteView bytes);

// How many characters (Unicode scalar values) valid UTF-8 holds.
std::size_t count_scalars(std::string_view valid_utf8);

// The code points of valid UTF-8, or none.
std::optional<std::vector<char32_t>> code_points(ByteView bytes);

}  // namespace nerim::net::utf8
