#include "panels/panel_commands.hpp"

#include <unistd.h>

#include <system_error>

#include "panels/power_menu_size.hpp"
#include "panels/power_menu_waiter.hpp"

namespace tarsel::panels {

PanelProgram running_program() {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // A relative path would depend on kitty's working folder. A file that
    // was gone already reads "PATH (deleted)", which names no file as a rule,
    // so panel_program_word gives the bare name for it.
    if (error || !executable.is_absolute()) return {};
    return {std::move(executable)};
}

std::string panel_program_word(const PanelProgram& program) {
    // Executable, as kitty will run it; access() follows links, as exec does.
    if (program.executable && ::access(program.executable->c_str(), X_OK) == 0) return program.executable->string();
    return "tarsel";
}

// Written one group of related arguments to a line.
//
// confirm_os_window_close=0 is there for the moment the compositor takes the
// panel's surface away (an output switched off, a resume from sleep): kitty
// takes that as a request to close the window and, with a program still
// running in it, would ask "close this window?" on a surface that no longer
// exists, and wait for ever. The panel would stay alive with nothing on
// screen, so the supervisor would never start it again. Without the question
// kitty ends, and the next pass brings the panel back.
// clang-format off
namespace {

// The one-line panel at the top of an output, not taking the focus, named
// by its app id: the bars' panels and --check's test panel alike.
std::vector<std::string> top_panel_arguments(const std::string& app_id) {
    return {
        "+kitten", "panel", "--edge=top", "--layer=top", "--lines=1", "--focus-policy=not-allowed",
        "--app-id=" + app_id,
    };
}

}  // namespace

std::vector<std::string> bar_panel_arguments(const std::string& output_name, const std::string& program) {
    std::vector<std::string> arguments = top_panel_arguments("tarsel");
    arguments.insert(arguments.end(), {
        "--output-name", output_name, "-o", "window_padding_width=0",
        "-o", "confirm_os_window_close=0",
        program, "--bar", "--monitor", output_name,
    });
    return arguments;
}

std::vector<std::string> test_panel_arguments(const std::vector<std::string>& command) {
    std::vector<std::string> arguments = top_panel_arguments("tarsel-check");
    arguments.insert(arguments.end(), {"-o", "confirm_os_window_close=0"});
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

std::vector<std::string> power_menu_panel_arguments(const std::string& output_name, const std::string& program) {
    return {
        "+kitten", "panel", "--edge=center-sized", "--layer=overlay",
        "--lines=" + std::to_string(power_menu_rows), "--columns=" + std::to_string(power_menu_columns),
        "--focus-policy=exclusive", "--app-id=tarsel-power", "--output-name", output_name,
        "-o", "confirm_os_window_close=0",
        program, "--power-menu",
    };
}
// clang-format on

Result<process::ChildProcess> start_bar_panel(const std::string& output_name, const PanelProgram& program) {
    return process::start_background("kitty", bar_panel_arguments(output_name, panel_program_word(program)),
                                     process::Lifetime::ends_with_parent);
}

Result<void> start_power_menu_panel(const std::string& output_name, const PanelProgram& program) {
    // A menu left without its bar would have no one to close it for.
    auto started =
        process::start_background("kitty", power_menu_panel_arguments(output_name, panel_program_word(program)),
                                  process::Lifetime::ends_with_parent);
    if (!started) return {};  // no kitty: the power button just does nothing
    return reap_in_background(std::move(*started));
}

}  // namespace tarsel::panels
