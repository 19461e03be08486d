#pragma once

#include <string>

#include "base/error.hpp"

namespace tarsel::bar {

// Bar mode for one output: runs until "q" or escape, or until the output is
// no longer listed (success), or a terminal failure (the error).
Result<void> run_bar(const std::string& output_name);

}  // namespace tarsel::bar
