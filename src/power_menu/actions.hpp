#pragma once

#include <array>
#include <string>
#include <vector>

namespace tarsel::power_menu {

// One entry of the menu: what it shows and the command it runs, found
// through the search path with each argument passed as one word.
struct PowerAction {
    std::string label;
    std::string program;
    std::vector<std::string> args;
    bool operator==(const PowerAction&) const = default;
};

// The entries in menu order; an entry's index is its screen row minus one.
extern const std::array<PowerAction, 5> POWER_ACTIONS;

}  // namespace tarsel::power_menu
