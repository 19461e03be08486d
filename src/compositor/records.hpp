#pragma once

#include <cstddef>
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

// Whether the bytes just after an answer, up to `answer_padding` of them,
// belong to its buffer and may be read: then the answer is parsed where it
// lies instead of being copied first.
enum class Padding { none, present };
inline constexpr std::size_t answer_padding = 64;

// Decode a whole `hyprctl -j` answer. Any fault anywhere gives an empty list.
std::vector<Monitor> decode_monitors(std::string_view json, Padding padding = Padding::none);
std::vector<Workspace> decode_workspaces(std::string_view json, Padding padding = Padding::none);

}  // namespace tarsel::compositor
