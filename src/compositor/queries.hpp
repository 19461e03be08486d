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
// to the next: the buffer hyprctl's answer is read into and the decoder,
// each grown to the size of the answers, so that a refresh neither grows a
// buffer read by read nor makes a JSON reader again.
struct QueryBuffers {
    process::CommandOutput answer;
    AnswerDecoder decoder;
    // Set after an unusually large answer, whose buffers were given back:
    // the next query, once the records decoded from it are gone, also gives
    // back the heap's free pages, which would otherwise stay written among
    // the blocks taken since.
    bool trim_pending = false;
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
