#pragma once

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "compositor/dispatch.hpp"

namespace tarsel::power_menu {

// A program found through the search path, each argument passed as one word.
struct Command {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Command&) const = default;
};

// One entry of the menu: what it shows and what it runs, a command or a
// request to the compositor (sent in the dialect the compositor speaks).
struct PowerAction {
    std::string label;
    std::variant<Command, compositor::DispatchRequest> run;
    bool operator==(const PowerAction&) const = default;
};

// The entries in menu order; an entry's index is its screen row minus one.
extern const std::array<PowerAction, 5> POWER_ACTIONS;

}  // namespace tarsel::power_menu
