#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "process/process.hpp"

namespace tarsel::panels {

// The program every panel runs: the executable of this very process, by the
// absolute path it had when the process started. The supervisor is often
// started by path (a user unit names the installed binary, a build is tried
// from its folder), and kitty looking `tarsel` up on the session's PATH
// would then find nothing, or another version. Read once by the entry and
// handed to the modes that start panels; nothing when it could not be read.
struct PanelProgram {
    std::optional<std::filesystem::path> executable;
};

// This process's executable, from /proc/self/exe; nothing when that cannot
// be read.
PanelProgram running_program();

// The word that names the program on a panel's command line: the
// executable's path while a file is there, else the bare name "tarsel",
// found through PATH as before. A package upgrade or removal takes the file
// away from under a running supervisor; its path is looked at again for
// every panel, so the panels follow whatever is installed there now.
std::string panel_program_word(const PanelProgram& program);

// `kitty` arguments for the one-line bar panel of an output: the panel
// kitten's placement and focus options, then `program` (a
// panel_program_word) in bar mode for that output.
std::vector<std::string> bar_panel_arguments(const std::string& output_name, const std::string& program);
// `kitty` arguments for a panel placed as the bars' are, on whichever output
// the compositor picks, running `command`: what --check opens to see that
// kitty can make the bars' panels.
std::vector<std::string> test_panel_arguments(const std::vector<std::string>& command);
// `kitty` arguments for the centred power-menu panel on an output, sized
// by power_menu_size.hpp, then `program` in power-menu mode.
std::vector<std::string> power_menu_panel_arguments(const std::string& output_name, const std::string& program);

// Started to end with the calling thread: a panel must not outlive the
// supervisor, however it ends.
Result<process::ChildProcess> start_bar_panel(const std::string& output_name, const PanelProgram& program);

// Starts the power-menu panel and hands it to a waiter that reaps it (see
// power_menu_waiter.hpp). A failed start is dropped (success); only a thread
// that cannot be created is an error, and a fatal one ("failed to spawn
// thread").
Result<void> start_power_menu_panel(const std::string& output_name, const PanelProgram& program);

}  // namespace tarsel::panels
