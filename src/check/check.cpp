#include "check/check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/system_calls.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "panels/panel_commands.hpp"
#include "process/process.hpp"
#include "theme/theme.hpp"
#include "theme/theme_folder.hpp"
#include "theme/theme_text.hpp"

namespace tarsel::check {

namespace {

// Every program asked for a fact gets the same few seconds.
constexpr process::Streams probe_streams = [] {
    process::Streams streams = process::capture_output_and_error;
    streams.time_limit = std::chrono::seconds(probe_seconds);
    return streams;
}();

ProgramRun run(const std::string& program, const std::vector<std::string>& arguments,
               const process::Streams& streams = probe_streams) {
    auto output = process::run(program, arguments, streams);
    if (!output) {
        ProgramRun failed;
        failed.run_error = std::move(output.error());
        return failed;
    }
    return ProgramRun{.run_error = std::nullopt,
                      .status_word = output->status.word,
                      .standard_output = std::move(output->standard_output),
                      .standard_error = std::move(output->standard_error)};
}

// A program the bars run, looked for on the session's PATH and started from
// the file found there: a start by name would search this process's PATH.
ProgramRun run_on(const SessionPath& path, const std::string& program, const std::vector<std::string>& arguments,
                  const process::Streams& streams = probe_streams) {
    const std::optional<std::string> file = process::find_program(program, path.value);
    if (!file) {
        ProgramRun missing;
        missing.run_error = Error::system("find " + program, ENOENT);
        return missing;
    }
    return run(*file, arguments, streams);
}

// kitty's own rule for making its windows on Wayland rather than X11.
bool kitty_uses_wayland() {
    return environment_value("WAYLAND_DISPLAY").has_value() && !environment_value("KITTY_DISABLE_WAYLAND");
}

// A panel as the bars get it, running a program that ends at once: this
// tarsel's --version, by its own path as the panels run tarsel. kitty then
// closes the panel and ends with status 0; a kitty that cannot make the
// panel ends with its reason on standard error.
ProgramRun open_test_panel(const SessionPath& path) {
    std::vector<std::string> command{"true"};
    const panels::PanelProgram self = panels::running_program();
    std::error_code error;
    if (self.executable && std::filesystem::exists(*self.executable, error))
        command = {self.executable->string(), "--version"};
    process::Streams streams = process::capture_output_and_error;
    streams.time_limit = std::chrono::seconds(test_panel_seconds);
    return run_on(path, "kitty", panels::test_panel_arguments(command), streams);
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

// Most bytes read of an environment block: a real one is far smaller (the
// kernel caps a program's arguments and environment together at a quarter
// of its stack limit, 2 MiB by default).
constexpr std::size_t environment_block_limit = std::size_t{4} << 20;

// The environment a process was started with, from /proc, which gives the
// file no size.
Result<std::string> read_environment_block(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/environ";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(Error::system("open " + path, errno));
    std::string contents;
    char buffer[4096];
    for (;;) {
        const std::size_t count = TARSEL_TRY(sys::read(fd.get(), std::span(buffer), path));
        if (count == 0) return contents;
        if (contents.size() + count > environment_block_limit)
            return std::unexpected(
                Error::plain(path + " is larger than " + std::to_string(environment_block_limit) + " bytes"));
        contents.append(buffer, count);
    }
}

// tarsel.service as systemctl reports it; each question only once the one
// before it was answered in time.
UnitFinding find_unit() {
    UnitFinding unit;
    unit.is_enabled = run("systemctl", {"--user", "is-enabled", "tarsel.service"});
    if (unit_installed(unit)) unit.is_active = run("systemctl", {"--user", "is-active", "tarsel.service"});
    return unit;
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

// The running supervisor's PATH, read from the environment it was started
// with (tarsel never changes its own), or this process's when there is none
// to read.
SessionPath find_session_path(const SupervisorFinding& supervisor) {
    std::optional<EnvironmentReading> environment;
    if (supervisor.holder && supervisor.holder->pid > 0) {
        auto block = read_environment_block(supervisor.holder->pid);
        environment = block ? EnvironmentReading(std::move(*block)) : std::unexpected(describe(block.error()));
    }
    PathValue own;
    if (const auto value = environment_value("PATH")) own = std::string(*value);
    return choose_session_path(supervisor, environment, std::move(own));
}

}  // namespace

Findings probe() {
    Findings findings;
    // First, since its PATH is where the programs below are looked for.
    findings.supervisor = find_supervisor();
    findings.session_path = find_session_path(findings.supervisor);
    const SessionPath& path = findings.session_path;
    findings.monitors = run_on(path, "hyprctl", {"-j", "monitors"});
    if (const auto signature = environment_value("HYPRLAND_INSTANCE_SIGNATURE"))
        findings.instance_signature = std::string(*signature);
    findings.files_configuration = find_hyprland_configuration();
    // Asked only of a compositor that answers, so that a stuck one costs
    // one time limit, not four; a no-op changes nothing whichever dialect
    // takes it.
    if (!findings.monitors.run_error && findings.monitors.status_word == 0) {
        findings.dispatch_no_op = run_on(path, "hyprctl", {"dispatch", "hl.dsp.no_op()"});
        findings.version = run_on(path, "hyprctl", {"-j", "version"});
        // Hyprland before 0.55 has no status request; the files then tell.
        if (!findings.version->run_error) findings.status = run_on(path, "hyprctl", {"-j", "status"});
    }
    findings.kitty_version = run_on(path, "kitty", {"--version"});
    // Only a real panel shows whether kitty can make one: its version says
    // nothing of the libraries it loads when it opens a Wayland window.
    if (kitty_uses_wayland() && assess_kitty(path, findings.kitty_version).ok)
        findings.kitty_panel = open_test_panel(path);
    findings.unit = find_unit();
    findings.theme = find_theme();
    return findings;
}

CheckReport run_check() {
    const Findings findings = probe();
    const std::vector<CheckLine> lines = assess(findings);
    return CheckReport{format_report(session_path_note(findings.session_path), lines),
                       std::ranges::all_of(lines, &CheckLine::ok)};
}

}  // namespace tarsel::check
