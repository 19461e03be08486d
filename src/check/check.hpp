#pragma once

#include <string>

#include "check/check_report.hpp"

namespace tarsel::check {

// What this machine offers a bar: looks for the supervisor's lock and reads
// the running supervisor's PATH, runs the hyprctl and kitty found on it,
// asks systemctl and looks for the theme file. Prints nothing.
Findings probe();

// `tarsel --check`: the report to print and whether every item is ok.
struct CheckReport {
    std::string text;
    bool all_ok = false;
};
CheckReport run_check();

}  // namespace tarsel::check
