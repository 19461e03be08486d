#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tarsel::entry {

struct PowerMenuMode {
    bool operator==(const PowerMenuMode&) const = default;
};
struct BarMode {
    std::string output_name;
    bool operator==(const BarMode&) const = default;
};
struct SupervisorMode {
    bool operator==(const SupervisorMode&) const = default;
};
// "--bar" without "--monitor NAME" right after it.
struct UsageError {
    bool operator==(const UsageError&) const = default;
};

using ModeChoice = std::variant<PowerMenuMode, BarMode, SupervisorMode, UsageError>;

inline constexpr std::string_view usage_message = "tarsel: --bar requires --monitor NAME\n";

// Scans every element, the program name (element 0) included.
ModeChoice select_mode(std::span<const std::string_view> arguments);

// What a person at the keyboard may ask of the entry instead of a mode.
enum class EntryRequest { help, version, check };

// The request, when the list is exactly the program name and one of
// "--help", "-h", "--version", "-V" or "--check". Any other list is left to
// select_mode unchanged, so that no command line a panel or a Hyprland
// configuration already uses changes meaning.
std::optional<EntryRequest> select_entry_request(std::span<const std::string_view> arguments);

}  // namespace tarsel::entry
