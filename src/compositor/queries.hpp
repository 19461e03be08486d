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

// What a mode that asks the compositor again and again keeps from one query
// to the next: the buffer hyprctl's answer is read into and the decoder.
// Kept by the bar, as measured in the whole-process benchmark's concurrent
// rounds (9 of 5 and 6 s, the same bar built both ways): its CPU per
// refresh with buffers made anew for each query, over the same with these
// kept, had medians of 1.03 and 1.29, above 1 in 7 and 8 rounds of 9,
// where two identical floor loops in those rounds gave 0.93 and 0.87.
// Counted exactly: 133 system calls a refresh with its children instead of
// 130 (a fresh buffer takes an answer in more reads as it grows), and some
// 9,000 more instructions (callgrind).
struct QueryBuffers {
    process::CommandOutput answer;
    AnswerDecoder decoder;
    // Set after an unusually large answer: the next query gives the heap's
    // free pages back.
    bool trim_pending = false;
    // The caller's /dev/null for hyprctl's input and error
    // (process::Streams::null_device); -1: one per run.
    int null_device = -1;
};

// `hyprctl -j monitors`. A missing hyprctl, a failed run or an answer that
// cannot be decoded (or is over the limit) gives an empty list. An error
// (ErrorKind::resources_exhausted) only when hyprctl could not be started for
// lack of processes, memory or descriptors: that passes, and the caller
// tries again later instead of taking it for "no outputs".
Result<std::vector<Monitor>> query_monitors(QueryBuffers& buffers);
// `hyprctl -j workspaces`, with the same outcomes.
Result<std::vector<Workspace>> query_workspaces(QueryBuffers& buffers);
// The positive-id workspaces on exactly this output, stably sorted by id.
Result<std::vector<Workspace>> output_workspaces(QueryBuffers& buffers, std::string_view output_name);

// The same, with buffers of its own, for a caller that asks now and then
// (the supervisor).
Result<std::vector<Monitor>> query_monitors();
// Pure part of output_workspaces.
std::vector<Workspace> select_output_workspaces(std::vector<Workspace> workspaces, std::string_view output_name);

}  // namespace tarsel::compositor
