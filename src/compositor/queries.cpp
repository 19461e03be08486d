#include "compositor/queries.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "process/process.hpp"

namespace tarsel::compositor {

namespace {

// Runs `hyprctl -j <what>` and decodes its answer. Nothing is kept from one
// query to the next: the answer's buffer and the JSON reader go with the
// call, so an unusually large answer leaves nothing behind to give back.
template <typename Record>
Result<std::vector<Record>> query(std::string_view what, std::vector<Record> (*decode)(std::string&)) {
    const std::array<std::string, 2> arguments{"-j", std::string(what)};
    process::Streams streams = process::capture_output;
    streams.capture_limit = answer_limit_bytes;
    process::CommandOutput answer;
    const auto ran = process::run("hyprctl", arguments, streams, answer);
    if (!ran && ran.error().kind == ErrorKind::resources_exhausted) return std::unexpected(ran.error());
    if (!ran || !answer.status.success()) return std::vector<Record>{};
    return decode(answer.standard_output);
}

}  // namespace

Result<std::vector<Monitor>> query_monitors() { return query("monitors", &decode_monitors_in_place); }

Result<std::vector<Workspace>> query_workspaces() { return query("workspaces", &decode_workspaces_in_place); }

Result<std::vector<Workspace>> output_workspaces(std::string_view output_name) {
    std::vector<Workspace> workspaces = TARSEL_TRY(query_workspaces());
    return select_output_workspaces(std::move(workspaces), output_name);
}

std::vector<Workspace> select_output_workspaces(std::vector<Workspace> workspaces, std::string_view output_name) {
    std::erase_if(workspaces,
                  [&](const Workspace& workspace) { return workspace.monitor != output_name || workspace.id <= 0; });
    std::ranges::stable_sort(workspaces, {}, &Workspace::id);
    return workspaces;
}

}  // namespace tarsel::compositor
