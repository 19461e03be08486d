#include "power_menu/actions.hpp"

namespace tarsel::power_menu {

// "-i" (ignore inhibitors) lets reboot and poweroff go ahead even while a
// program holds an inhibitor lock: the user chose the action explicitly and
// the menu has no way to ask for a confirmation.
const std::array<PowerAction, 5> POWER_ACTIONS = {{
    {"lock", "loginctl", {"lock-session"}},
    {"suspend", "systemctl", {"suspend"}},
    {"logout", "hyprctl", {"dispatch", "exit"}},
    {"reboot", "systemctl", {"-i", "reboot"}},
    {"shutdown", "systemctl", {"-i", "poweroff"}},
}};

}  // namespace tarsel::power_menu
