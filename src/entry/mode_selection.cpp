/*
 * Sorts the command line into a request answered at once or a mode to run: main tries
 * select_entry_request first and gives the same list to select_mode when that returns nothing.
 */
#include "entry/mode_selection.hpp"

#include <algorithm>

namespace tarsel::entry {

ModeChoice select_mode(std::span<const std::string_view> arguments) {
    // Options are whole elements compared byte for byte; "--bar=1" is none.
    if (std::ranges::find(arguments, std::string_view{"--power-menu"}) != arguments.end()) return PowerMenuMode{};
    const auto bar = std::ranges::find(arguments, std::string_view{"--bar"});
    if (bar == arguments.end()) return SupervisorMode{};
    const std::size_t position = static_cast<std::size_t>(bar - arguments.begin());
    // Both following elements must exist before they are read: "tarsel --bar --monitor DP-1" has 1
    // + 2 < 4, while without the name 3 < 3 fails and UsageError results.
    if (position + 2 < arguments.size() && arguments[position + 1] == "--monitor")
        return BarMode{std::string(arguments[position + 2])};
    return UsageError{};
}

std::optional<EntryRequest> select_entry_request(std::span<const std::string_view> arguments) {
    if (arguments.size() != 2) return std::nullopt;
    const std::string_view only = arguments[1];
    if (only == "--help" || only == "-h") return EntryRequest::help;
    if (only == "--version" || only == "-V") return EntryRequest::version;
    if (only == "--check") return EntryRequest::check;
    return std::nullopt;
}

}  // namespace tarsel::entry
