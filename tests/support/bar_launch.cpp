#include "support/bar_launch.hpp"

namespace tarsel::testing {

BarLaunch::BarLaunch(std::string_view hyprctl_state) {
    standins.add_hyprctl(hyprctl_state);
    standins.add("date", "echo 12:34:56");
    standins.add("kitty", "exit 0");
    options.arguments = {"--bar", "--monitor", "DP-1"};
    options.environment = {
        {"PATH", standins.path_value()}, {"XDG_CONFIG_HOME", config.path().string()}, {"NO_COLOR", std::nullopt}};
}

}  // namespace tarsel::testing
