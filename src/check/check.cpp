#include "check/check.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/text.hpp"
#include "process/process.hpp"
#include "theme/theme.hpp"
#include "theme/theme_folder.hpp"
#include "theme/theme_text.hpp"

namespace tarsel::check {

namespace {

ProgramRun run(const std::string& program, const std::vector<std::string>& arguments) {
    auto output = process::run(program, arguments, process::capture_output_and_error);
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
    // Asked only of a compositor that answers; a no-op changes nothing
    // whichever dialect takes it.
    if (!findings.monitors.run_error && findings.monitors.status_word == 0)
        findings.dispatch_no_op = run("hyprctl", {"dispatch", "hl.dsp.no_op()"});
    findings.kitty_version = run("kitty", {"--version"});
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
