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

// Most bytes read of a file looked at: an environment block is far
// smaller (the kernel caps a program's arguments and environment at a
// quarter of its stack limit, 2 MiB by default).
constexpr std::size_t small_file_limit = std::size_t{4} << 20;

// A whole file of /proc or the runtime folder, which fstat gives no size.
Result<std::string> read_small_file(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(Error::system("open " + path, errno));
    std::string contents;
    char buffer[4096];
    for (;;) {
        const std::size_t count = TARSEL_TRY(sys::read(fd.get(), std::span(buffer), path));
        if (count == 0) return contents;
        if (contents.size() + count > small_file_limit)
            return std::unexpected(
                Error::plain(path + " is larger than " + std::to_string(small_file_limit) + " bytes"));
        contents.append(buffer, count);
    }
}

// The compositor's PATH, from the environment it was started with: its pid
// is the first line of the lock file Hyprland keeps for its instance.
PathReading read_compositor_path(std::optional<int>& pid) {
    const auto signature = environment_value("HYPRLAND_INSTANCE_SIGNATURE");
    if (!signature || signature->empty()) return std::unexpected(std::string("HYPRLAND_INSTANCE_SIGNATURE is not set"));
    const auto runtime = environment_value("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return std::unexpected(std::string("XDG_RUNTIME_DIR is not set"));
    const std::string lock_file = std::string(*runtime) + "/hypr/" + std::string(*signature) + "/hyprland.lock";
    const auto lock = read_small_file(lock_file);
    if (!lock) return std::unexpected(describe(lock.error()));
    pid = parse_hyprland_lock(*lock);
    if (!pid) return std::unexpected(lock_file + " names no pid");
    const auto environment = read_small_file("/proc/" + std::to_string(*pid) + "/environ");
    if (!environment) return std::unexpected(describe(environment.error()));
    return path_in_process_environment(*environment);
}

// The PATH the systemd user manager gives its units.
PathReading read_user_manager_path() {
    const ProgramRun shown = run("systemctl", {"--user", "show-environment"});
    if (shown.run_error && shown.run_error->code == ETIMEDOUT)
        return std::unexpected("'systemctl --user show-environment' did not answer within " +
                               std::to_string(probe_seconds) + " s");
    if (shown.run_error) return std::unexpected(describe(*shown.run_error));
    if (shown.status_word != 0) {
        const std::string reason = text::first_non_blank_line(shown.standard_error);
        return std::unexpected(reason.empty() ? std::string("'systemctl --user show-environment' failed") : reason);
    }
    return path_in_manager_environment(shown.standard_output);
}

// tarsel searched for on the PATH the panels get.
TarselFinding find_tarsel(const UnitFinding& unit) {
    PathFindings paths;
    paths.compositor = read_compositor_path(paths.compositor_pid);
    // A unit no user manager answers for starts nothing (and a stuck
    // manager is not asked again); the panels then come from Hyprland.
    if (unit_started_by_manager(unit)) paths.user_manager = read_user_manager_path();
    if (const auto shell = environment_value("PATH")) paths.shell = std::string(*shell);

    TarselFinding finding;
    finding.search_path = choose_search_path(paths);
    // Found as a start from that process would find it.
    finding.found = process::find_program("tarsel", finding.search_path.value);
    if (finding.search_path.source != PathSource::shell)
        finding.found_by_shell = process::find_program("tarsel", paths.shell);
    return finding;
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

}  // namespace

Findings probe() {
    Findings findings;
    findings.monitors = run("hyprctl", {"-j", "monitors"});
    if (const auto signature = environment_value("HYPRLAND_INSTANCE_SIGNATURE"))
        findings.instance_signature = std::string(*signature);
    findings.files_configuration = find_hyprland_configuration();
    // Asked only of a compositor that answers, so that a stuck one costs
    // one time limit, not four; a no-op changes nothing whichever dialect
    // takes it.
    if (!findings.monitors.run_error && findings.monitors.status_word == 0) {
        findings.dispatch_no_op = run("hyprctl", {"dispatch", "hl.dsp.no_op()"});
        findings.version = run("hyprctl", {"-j", "version"});
        // Hyprland before 0.55 has no status request; the files then tell.
        if (!findings.version->run_error) findings.status = run("hyprctl", {"-j", "status"});
    }
    findings.kitty_version = run("kitty", {"--version"});
    // Only a real panel shows whether kitty can make one: its version says
    // nothing of the libraries it loads when it opens a Wayland window.
    if (kitty_uses_wayland() && assess_kitty(findings.kitty_version).ok) findings.kitty_panel = open_test_panel();
    findings.unit = find_unit();
    findings.tarsel = find_tarsel(findings.unit);
    findings.theme = find_theme();
    findings.supervisor = find_supervisor();
    return findings;
}

CheckReport run_check() {
    const std::vector<CheckLine> lines = assess(probe());
    return CheckReport{format_report(lines), std::ranges::all_of(lines, &CheckLine::ok)};
}

}  // namespace tarsel::check
