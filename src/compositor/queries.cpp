#include "compositor/queries.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "compositor/process.hpp"

namespace tarsel::compositor {

namespace {

// The standard output of a successful `hyprctl` run, or nothing.
std::optional<std::string> hyprctl_answer(const char* what) {
    const std::array<std::string, 2> arguments{"-j", what};
    auto output = run_for_output("hyprctl", arguments);
    if (!output || !output->status.success()) return std::nullopt;
    return std::move(output->standard_output);
}

}  // namespace

std::vector<Monitor> query_monitors() {
    const auto answer = hyprctl_answer("monitors");
    return answer ? decode_monitors(*answer) : std::vector<Monitor>{};
}

std::vector<Workspace> query_workspaces() {
    const auto answer = hyprctl_answer("workspaces");
    return answer ? decode_workspaces(*answer) : std::vector<Workspace>{};
}

std::vector<Workspace> select_output_workspaces(std::vector<Workspace> workspaces, std::string_view output_name) {
    std::erase_if(workspaces, [&](const Workspace& workspace) {
        return workspace.monitor != output_name || workspace.id <= 0;
    });
    std::ranges::stable_sort(workspaces, {}, &Workspace::id);
    return workspaces;
}

std::vector<Workspace> output_workspaces(std::string_view output_name) {
    return select_output_workspaces(query_workspaces(), output_name);
}

}  // namespace tarsel::compositor
