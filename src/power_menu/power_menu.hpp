#pragma once

#include "base/error.hpp"

namespace tarsel::power_menu {

// Power-menu mode: success after a successful action or on dismissal.
Result<void> run_power_menu();

}  // namespace tarsel::power_menu
