#pragma once

#include <string>

namespace tarsel::bar {

inline constexpr const char* clock_fallback = "--:--:--";

// `date +%H:%M:%S`, trimmed of White_Space; the fallback on any failure.
std::string read_clock();

}  // namespace tarsel::bar
