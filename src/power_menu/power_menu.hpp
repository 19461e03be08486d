#pragma once

#include "base/error.hpp"
#include "terminal/terminal.hpp"

namespace tarsel::power_menu {

// Power-menu mode on this process's terminal: success after a successful
// action or on dismissal.
Result<void> run_power_menu();

// The same on a terminal already taken, which the caller gives back.
Result<void> run_power_menu(terminal::Terminal& terminal);

}  // namespace tarsel::power_menu
