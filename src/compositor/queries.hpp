#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "compositor/records.hpp"
#include "process/process.hpp"

namespace tarsel::compositor {

// Far above any real desktop's answer (a few KiB per output and workspace):
// a longer one is refused as a failed answer instead of being held.
inline constexpr std::size_t answer_limit_bytes = 16 * 1024 * 1024;

// `hyprctl -j monitors`. A missing hyprctl, a failed run or an answer that
// cannot be decoded (or is over the limit) gives an empty list. An error
// (ErrorKind::resources_exhausted) only when hyprctl could not be started for
// lack of processes, memory or descriptors: that passes, and the caller
// tries again later instead of taking it for "no outputs".
Result<std::vector<Monitor>> query_monitors();
// `hyprctl -j workspaces`, with the same outcomes.
Result<std::vector<Workspace>> query_workspaces();
// The positive-id workspaces on exactly this output, stably sorted by id.
Result<std::vector<Workspace>> output_workspaces(std::string_view output_name);
// Pure part of output_workspaces.
std::vector<Workspace> select_output_workspaces(std::vector<Workspace> workspaces, std::string_view output_name);

}  // namespace tarsel::compositor
