#include "compositor/queries.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "process/process.hpp"

namespace tarsel::compositor {

namespace {

// Runs `hyprctl -j <what>` and decodes its answer.
template <typename Record>
Result<std::vector<Record>> query(std::string_view what, std::vector<Record> (*decode)(std::string_view)) {
    const std::array<std::string, 2> arguments{"-j", std::string(what)};
    process::Streams streams = process::capture_output;
    streams.capture_limit = answer_limit_bytes;
    const auto answer = process::run("hyprctl", arguments, streams);
    if (!answer) {
        if (answer.error().kind == ErrorKind::resources_exhausted) return std::unexpected(answer.error());
        return std::vector<Record>{};
    }
    if (!answer->status.success()) return std::vector<Record>{};
    return decode(answer->standard_output);
}

}  // namespace

Result<std::vector<Monitor>> query_monitors() { return query("monitors", decode_monitors); }

Result<std::vector<Workspace>> query_workspaces() { return query("workspaces", decode_workspaces); }

std::vector<Workspace> select_output_workspaces(std::vector<Workspace> workspaces, std::string_view output_name) {
    std::erase_if(workspaces,
                  [&](const Workspace& workspace) { return workspace.monitor != output_name || workspace.id <= 0; });
    std::ranges::stable_sort(workspaces, {}, &Workspace::id);
    return workspaces;
}

Result<std::vector<Workspace>> output_workspaces(std::string_view output_name) {
    std::vector<Workspace> workspaces = TARSEL_TRY(query_workspaces());
    return select_output_workspaces(std::move(workspaces), output_name);
}

}  // namespace tarsel::compositor
