#include "power_menu/actions.hpp"

namespace tarsel::power_menu {

// "-i" (ignore inhibitors) lets reboot and poweroff go ahead even while a
// program holds an inhibitor lock: the user chose the action explicitly and
// the menu has no way to ask for a confirmation.
const std::array<PowerAction, 5> POWER_ACTIONS = {{
    {"lock", Command{"loginctl", {"lock-session"}}},
    {"suspend", Command{"systemctl", {"suspend"}}},
    {"logout", compositor::DispatchRequest{compositor::ExitCompositor{}}},
    {"reboot", Command{"systemctl", {"-i", "reboot"}}},
    {"shutdown", Command{"systemctl", {"-i", "poweroff"}}},
}};

}  // namespace tarsel::power_menu
