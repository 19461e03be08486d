#include "power_menu/power_menu.hpp"

namespace tarsel::power_menu {

Result<void> run_power_menu() { return std::unexpected(Error::plain("power-menu mode is not built yet")); }

}  // namespace tarsel::power_menu
