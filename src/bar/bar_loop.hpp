#pragma once

#include <string>

#include "base/error.hpp"
#include "terminal/terminal.hpp"

namespace tarsel::bar {

// Bar mode for one output on this process's terminal: runs until "q" or escape, or until the output is
// no longer listed (success), or a terminal failure (the error).
Result<void> run_bar(const std::string& output_name);

// The same loop on a terminal already taken, which the caller gives back.
Result<void> run_bar(terminal::Terminal& terminal, const std::string& output_name);

}  // namespace tarsel::bar
