#include "compositor/queries.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "process/process.hpp"

namespace tarsel::compositor {

namespace {

static_assert(process::capture_padding >= answer_padding);

// Above this, the buffer that held an answer is given back once it has been
// decoded, and with it the heap's free memory: one odd answer must not pin
// its size in the bar's memory for the rest of its life. The records
// decoded from it are freed only after the caller is done with them, so the
// heap is trimmed once more at the next query.
constexpr std::size_t large_answer_bytes = 1024 * 1024;

// The buffer every answer is read into, kept from one query to the next and
// shared by all kinds of query: one per kind would keep as many buffers
// written each refresh.
struct AnswerBuffer {
    process::CommandOutput answer;
    bool trim_pending = false;
};

AnswerBuffer& answer_buffer() {
    thread_local AnswerBuffer buffer;
    return buffer;
}

// Runs `hyprctl -j <what>` and decodes its answer.
template <typename Record>
Result<std::vector<Record>> query(const std::array<std::string, 2>& arguments,
                                  std::vector<Record> (*decode)(std::string_view)) {
    auto& [answer, trim_pending] = answer_buffer();
    if (std::exchange(trim_pending, false)) ::malloc_trim(0);
    process::Streams streams = process::capture_output;
    streams.capture_limit = answer_limit_bytes;
    const auto ran = process::run("hyprctl", arguments, streams, answer);
    std::vector<Record> records;
    if (ran && answer.status.success()) records = decode(answer.standard_output);
    if (answer.standard_output.capacity() > large_answer_bytes) {
        std::string().swap(answer.standard_output);
        ::malloc_trim(0);
        trim_pending = true;
    }
    if (!ran && ran.error().kind == ErrorKind::resources_exhausted) return std::unexpected(ran.error());
    return records;
}

}  // namespace

Result<std::vector<Monitor>> query_monitors() {
    static const std::array<std::string, 2> arguments{"-j", "monitors"};
    return query(arguments, decode_padded_monitors);
}

Result<std::vector<Workspace>> query_workspaces() {
    static const std::array<std::string, 2> arguments{"-j", "workspaces"};
    return query(arguments, decode_padded_workspaces);
}

std::vector<Workspace> select_output_workspaces(std::vector<Workspace> workspaces, std::string_view output_name) {
    std::erase_if(workspaces,
                  [&](const Workspace& workspace) { return workspace.monitor != output_name || workspace.id <= 0; });
    // The compositor lists them in the order they were made, which is often
    // id order already: the sort, and the buffer it takes, only when not.
    if (!std::ranges::is_sorted(workspaces, {}, &Workspace::id))
        std::ranges::stable_sort(workspaces, {}, &Workspace::id);
    return workspaces;
}

Result<std::vector<Workspace>> output_workspaces(std::string_view output_name) {
    std::vector<Workspace> workspaces = TARSEL_TRY(query_workspaces());
    return select_output_workspaces(std::move(workspaces), output_name);
}

}  // namespace tarsel::compositor
