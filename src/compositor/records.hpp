#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::compositor {

struct ActiveWorkspace {
    std::int32_t id = 0;
    bool operator==(const ActiveWorkspace&) const = default;
};

// One compositor output.
struct Monitor {
    std::string name;
    ActiveWorkspace activeWorkspace;  // spelt as the compositor's JSON key
    // The output's scale, as the compositor reports it (1.00, 1.5, 2); the
    // only field a record may go without, and nothing when it is not a
    // number. kitty draws a panel whose scale went down with cells that are
    // too large, so the supervisor starts it again when this changes.
    std::optional<double> scale = std::nullopt;
    bool operator==(const Monitor&) const = default;
};

struct Workspace {
    std::int32_t id = 0;
    std::string name;
    std::string monitor;
    bool operator==(const Workspace&) const = default;
};

// Decode a whole `hyprctl -j` answer. Any fault anywhere gives an empty list.
std::vector<Monitor> decode_monitors(std::string_view json);
std::vector<Workspace> decode_workspaces(std::string_view json);

// The same for an answer whose buffer goes on for at least `answer_padding`
// readable bytes after it (as a process capture does): it is parsed where it
// lies instead of being copied first.
inline constexpr std::size_t answer_padding = 64;
std::vector<Monitor> decode_padded_monitors(std::string_view json);
std::vector<Workspace> decode_padded_workspaces(std::string_view json);

}  // namespace tarsel::compositor
