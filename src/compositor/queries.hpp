#pragma once

#include <string_view>
#include <vector>

#include "compositor/records.hpp"

namespace tarsel::compositor {

// `hyprctl -j monitors`; empty on any failure.
std::vector<Monitor> query_monitors();
// `hyprctl -j workspaces`; empty on any failure.
std::vector<Workspace> query_workspaces();
// The positive-id workspaces on exactly this output, stably sorted by id.
std::vector<Workspace> output_workspaces(std::string_view output_name);
// Pure part of output_workspaces.
std::vector<Workspace> select_output_workspaces(std::vector<Workspace> workspaces, std::string_view output_name);

}  // namespace tarsel::compositor
