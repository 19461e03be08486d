#include "check/check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/text.hpp"
#include "panels/panel_commands.hpp"
#include "process/process.hpp"
#include "theme/theme.hpp"
#include "theme/theme_folder.hpp"
#include "theme/theme_text.hpp"

namespace tarsel::check {

namespace {

ProgramRun run(const std::string& program, const std::vector<std::string>& arguments,
               const process::Streams& streams = process::capture_output_and_error) {
    auto output = process::run(program, arguments, streams);
    if (!output) return ProgramRun{.run_error = std::move(output.error())};
    return ProgramRun{.run_error = std::nullopt,
                      .status_word = output->status.word,
                      .standard_output = std::move(output->standard_output),
                      .standard_error = std::move(output->standard_error)};
}

// kitty's own rule for making its windows on Wayland rather than X11.
bool kitty_uses_wayland() {
    return environment_value("WAYLAND_DISPLAY").has_value() && !environment_value("KITTY_DISABLE_WAYLAND");
}

// A panel as the bars get it, running a program that ends at once: this
// tarsel's --version, by its own path so that the test does not depend on
// PATH (another item). kitty then closes the panel and ends with status 0;
// a kitty that cannot make the panel ends with its reason on standard error.
ProgramRun open_test_panel() {
    std::vector<std::string> command{"true"};
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && std::filesystem::exists(self, error)) command = {self.string(), "--version"};
    process::Streams streams = process::capture_output_and_error;
    streams.time_limit = std::chrono::seconds(test_panel_seconds);
    return run("kitty", panels::test_panel_arguments(command), streams);
}

// The bar's own rule: the first theme file that exists is the theme.
ThemeFinding find_theme() {
    const auto folders = theme::theme_folders(environment_value("XDG_CONFIG_HOME"), environment_value("HOME"));
    ThemeFinding finding;
    for (const std::string& candidate : theme::theme_files(folders)) {
        finding.candidates.push_back(candidate);
        auto contents = theme::read_theme_file(candidate);
        if (!contents && contents.error().code == ENOENT) continue;
        finding.used = candidate;
        if (!contents)
            finding.problem = "cannot be read: " + describe(contents.error());
        else if (!text::is_valid_utf8(*contents))
            finding.problem = "is not UTF-8 text";
        else if (theme::parse_theme_text(*contents).osc.empty())
            finding.problem = "sets no colour tarsel uses (foreground, background, cursor, colorN as #rrggbb)";
        break;
    }
    return finding;
}

// A hyprland.lua that exists (a link to one too) is the configuration
// Hyprland reads: it takes it over hyprland.conf.
HyprlandConfiguration find_hyprland_configuration() {
    const auto lua_file = hyprland_lua_file(environment_value("XDG_CONFIG_HOME"), environment_value("HOME"));
    struct stat status {};
    if (lua_file && ::stat(lua_file->c_str(), &status) == 0) return HyprlandConfiguration::lua;
    return HyprlandConfiguration::legacy;
}

SupervisorFinding find_supervisor() {
    SupervisorFinding finding;
    finding.lock_path = panels::supervisor_lock_path_from_environment();
    if (!finding.lock_path) return finding;
    auto holder = panels::supervisor_lock_holder(*finding.lock_path);
    if (!holder)
        finding.error = describe(holder.error());
    else
        finding.holder = *holder;
    return finding;
}

}  // namespace

Findings probe() {
    Findings findings;
    findings.monitors = run("hyprctl", {"-j", "monitors"});
    if (const auto signature = environment_value("HYPRLAND_INSTANCE_SIGNATURE"))
        findings.instance_signature = std::string(*signature);
    findings.configuration = find_hyprland_configuration();
    // Asked only of a compositor that answers; a no-op changes nothing
    // whichever dialect takes it.
    if (!findings.monitors.run_error && findings.monitors.status_word == 0)
        findings.dispatch_no_op = run("hyprctl", {"dispatch", "hl.dsp.no_op()"});
    findings.kitty_version = run("kitty", {"--version"});
    // Only a real panel shows whether kitty can make one: its version says
    // nothing of the libraries it loads when it opens a Wayland window.
    if (kitty_uses_wayland() && assess_kitty(findings.kitty_version).ok) findings.kitty_panel = open_test_panel();
    // Found as kitty, which runs tarsel by name, finds it: as this process
    // finds the programs it starts.
    if (auto found = process::find_program("tarsel")) findings.tarsel_found = std::move(*found);
    findings.theme = find_theme();
    findings.supervisor = find_supervisor();
    return findings;
}

CheckReport run_check() {
    const std::vector<CheckLine> lines = assess(probe());
    return CheckReport{format_report(lines), std::ranges::all_of(lines, &CheckLine::ok)};
}

}  // namespace tarsel::check
