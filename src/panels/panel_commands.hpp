#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "process/process.hpp"

namespace tarsel::panels {

// `kitty` arguments for the one-line bar panel of an output: the panel
// kitten's placement and focus options, then this program in bar mode for
// that output.
std::vector<std::string> bar_panel_arguments(const std::string& output_name);
// `kitty` arguments for a panel placed as the bars' are, on whichever output
// the compositor picks, running `command`: what --check opens to see that
// kitty can make the bars' panels.
std::vector<std::string> test_panel_arguments(const std::vector<std::string>& command);
// `kitty` arguments for the centred power-menu panel on an output, sized
// by power_menu_size.hpp, then this program in power-menu mode.
std::vector<std::string> power_menu_panel_arguments(const std::string& output_name);

// Started to end with the calling thread: a panel must not outlive the
// supervisor, however it ends.
Result<process::ChildProcess> start_bar_panel(const std::string& output_name);

// Starts the power-menu panel and hands it to a waiter that reaps it (see
// power_menu_waiter.hpp). A failed start is dropped (success); only a thread
// that cannot be created is an error, and a fatal one ("failed to spawn
// thread").
Result<void> start_power_menu_panel(const std::string& output_name);

}  // namespace tarsel::panels
