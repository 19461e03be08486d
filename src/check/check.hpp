#pragma once

#include <string>

#include "check/check_report.hpp"

namespace tarsel::check {

// What this machine offers a bar: runs hyprctl and kitty, searches PATH,
// looks for the theme file and the supervisor's lock. Prints nothing.
Findings probe();

// `tarsel --check`: the report to print and whether every item is ok.
struct CheckReport {
    std::string text;
    bool all_ok = false;
};
CheckReport run_check();

}  // namespace tarsel::check
