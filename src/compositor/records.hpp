#pragma once

#include <cstdint>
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

}  // namespace tarsel::compositor
