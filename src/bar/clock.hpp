#pragma once

#include <string>

namespace tarsel::bar {

inline constexpr const char* clock_fallback = "--:--:--";

// `date +%H:%M:%S`, trimmed of White_Space; the fallback on any failure.
// `null_device`: the caller's /dev/null for date's input and error
// (process::Streams::null_device), or -1.
std::string read_clock(int null_device = -1);

}  // namespace tarsel::bar
