#include "compositor/queries.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "process/process.hpp"

namespace tarsel::compositor {

namespace {

// Above this, the buffer that held an answer is given back once it has
// been decoded: one odd answer must not pin its size in the bar's memory
// for the rest of its life. The records decoded from it are freed only
// after the caller is done with them, and pieces of the heap the buffers
// took again since may sit above theirs; the heap's free pages are given
// back at the next query.
constexpr std::size_t large_answer_bytes = 1024 * 1024;

// Runs `hyprctl -j <what>` and decodes its answer.
template <typename Record>
Result<std::vector<Record>> query(QueryBuffers& buffers, std::string_view what,
                                  std::vector<Record> (AnswerDecoder::*decode)(std::string&)) {
    const std::array<std::string, 2> arguments{"-j", std::string(what)};
    process::Streams streams = process::capture_output;
    streams.capture_limit = answer_limit_bytes;
    if (std::exchange(buffers.trim_pending, false)) ::malloc_trim(0);
    process::CommandOutput& answer = buffers.answer;
    const auto ran = process::run("hyprctl", arguments, streams, answer);
    std::vector<Record> records;
    if (ran && answer.status.success()) records = (buffers.decoder.*decode)(answer.standard_output);
    if (answer.standard_output.capacity() > large_answer_bytes) {
        std::string().swap(answer.standard_output);
        buffers.trim_pending = true;
    }
    if (!ran && ran.error().kind == ErrorKind::resources_exhausted) return std::unexpected(ran.error());
    return records;
}

}  // namespace

Result<std::vector<Monitor>> query_monitors(QueryBuffers& buffers) {
    return query(buffers, "monitors", &AnswerDecoder::monitors);
}

Result<std::vector<Workspace>> query_workspaces(QueryBuffers& buffers) {
    return query(buffers, "workspaces", &AnswerDecoder::workspaces);
}

Result<std::vector<Workspace>> output_workspaces(QueryBuffers& buffers, std::string_view output_name) {
    std::vector<Workspace> workspaces = TARSEL_TRY(query_workspaces(buffers));
    return select_output_workspaces(std::move(workspaces), output_name);
}

Result<std::vector<Monitor>> query_monitors() {
    QueryBuffers buffers;
    return query_monitors(buffers);
}

std::vector<Workspace> select_output_workspaces(std::vector<Workspace> workspaces, std::string_view output_name) {
    std::erase_if(workspaces,
                  [&](const Workspace& workspace) { return workspace.monitor != output_name || workspace.id <= 0; });
    std::ranges::stable_sort(workspaces, {}, &Workspace::id);
    return workspaces;
}

}  // namespace tarsel::compositor
