// The content fetches' own log lines, captured with DEBUG on for the content targets.
#pragma once

#include <string_view>

#include "kit/captured_log.hpp"

namespace nerim::content {

inline constexpr std::string_view CONTENT_LINES = " nerim::content::";

inline testkit::CapturedLog& content_log() { return testkit::CapturedLog::get("info,nerim::content=debug"); }

}  // namespace nerim::content
