/*
 * Builds the texts the entry prints, each ending in its own newline, and leaves the choice of
 * stream and exit status to main.
 */
#include "entry/entry_messages.hpp"

namespace tarsel::entry {

std::string_view help_text() {
    return "Usage: tarsel                       keep one bar panel per output (start it from Hyprland)\n"
           "       tarsel --bar --monitor NAME  run the bar of output NAME in this terminal\n"
           "       tarsel --power-menu          run the power menu in this terminal\n"
           "       tarsel --check               check what the bars need, with a fix for each fault\n"
           "       tarsel --help | --version\n"
           "The manual: man 1 tarsel\n";
}

std::string version_text() { return std::string("tarsel ") + TARSEL_VERSION + "\n"; }

std::string missing_output_message(std::string_view output_name, const std::vector<std::string>& listed_outputs) {
    std::string message = "tarsel: no output named ";
    message += output_name;
    // An empty list gets its own wording, since the general form would end in a bare "(outputs:
    // )".
    if (listed_outputs.empty()) return message + " (hyprctl listed no outputs)\n";
    message += " (outputs: ";
    for (std::size_t index = 0; index < listed_outputs.size(); ++index) {
        // The separator goes before every name but the first, so DP-1 and HDMI-A-1 give "(outputs:
        // DP-1, HDMI-A-1)".
        if (index > 0) message += ", ";
        message += listed_outputs[index];
    }
    return message + ")\n";
}

std::string already_running_message(pid_t pid) {
    std::string message = "tarsel: a supervisor is already running for this Hyprland session";
    // An unknown holder arrives as pid 0, and the parenthesis is then left out.
    if (pid > 0) message += " (pid " + std::to_string(pid) + ")";
    return message + "\n";
}

}  // namespace tarsel::entry
