/*
 * Turns already gathered probe results into the lines and text of the report, with no I/O of its
 * own. Each assess function tests its finding from the most basic failure to the least, returns at
 * the first that applies, and so can word one detail and one fix for it. assess runs them in
 * report order, after settling once which Hyprland configuration the suggested start lines are
 * for. Later lines lean on earlier ones: an absent Hyprland answer, for instance, sends the reader
 * up to the hyprctl line. format_report then lays the lines out below a note such as the one
 * session_path_note writes. No state is shared but constants, so equal findings give equal
 * reports.
 */
#include "check/check_report.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

#include "base/error.hpp"
#include "base/text.hpp"
#include "compositor/records.hpp"

namespace tarsel::check {

namespace {

constexpr std::string_view kitty_download = "https://sw.kovidgoyal.net/kitty/binary/";

// Shared by the three assessments that ask hyprctl something, as a timeout there points to the
// compositor rather than to the question asked. It is a view, so callers build a std::string from
// it explicitly.
constexpr std::string_view stuck_compositor =
    "Hyprland may be stuck: if 'hyprctl -j monitors' hangs when run by hand too, restart Hyprland";

// Together with failed this keeps the link between ok and fix: a passing line gets an empty fix
// here, so a hint for a passing item has to go into its detail.
CheckLine passed(std::string item, std::string detail) { return {std::move(item), true, std::move(detail), ""}; }

// The caller must pass a fix that is not empty; nothing here checks it, and format_report would
// print a bare "fix: ".
CheckLine failed(std::string item, std::string detail, std::string fix) {
    return {std::move(item), false, std::move(detail), std::move(fix)};
}

// The first non-blank line a program wrote, its error output first.
std::string first_line_of(const ProgramRun& run) {
    // Error output wins because a failing program usually explains itself there. The fallback "no
    // answer" keeps the messages that end in this text from stopping at their colon.
    std::string line = text::first_non_blank_line(run.standard_error);
    if (line.empty()) line = text::first_non_blank_line(run.standard_output);
    return line.empty() ? "no answer" : line;
}

// For example {0, 42, 1} gives "0.42.1"; the patch number is written even when it is 0.
std::string version_text(const Version& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

// A release line, "0.57", for the releases tarsel was tried on.
std::string minor_text(const Version& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

// ENOENT alone. Another failed start, such as one for lack of permission, also sets run_error, so
// callers test not_found and timed_out before they treat run_error in general; the other way
// round, the specific fixes would never be reached.
bool not_found(const ProgramRun& run) { return run.run_error && run.run_error->code == ENOENT; }

// Killed for taking longer than it was given, as the process layer reports it.
bool timed_out(const ProgramRun& run) { return run.run_error && run.run_error->code == ETIMEDOUT; }

// Gives, for example, "'kitty --version' did not answer within 5 s". It suits the probes bound by
// probe_seconds; the test panel has a longer limit and its own wording.
std::string did_not_answer(std::string_view command) {
    std::string text = "'";
    text.append(command).append("' did not answer within ").append(std::to_string(probe_seconds)).append(" s");
    return text;
}

// Stricter than the absence of run_error: a program that ran but exited non-zero or died from a
// signal has a status word other than 0 and does not count.
bool answered(const ProgramRun& run) { return !run.run_error && run.status_word == 0; }

// Whose PATH a program was looked for on, for a detail.
std::string path_owner(const SessionPath& path) {
    if (path.supervisor_pid) return "the supervisor's PATH (pid " + std::to_string(*path.supervisor_pid) + ")";
    return "this shell's PATH";
}

// An unset PATH and an empty one differ: unset names the default folders searched in its place,
// while an empty value is shown as it is.
std::string path_text(const PathValue& path) { return path ? *path : "none set, so /bin:/usr/bin"; }

// Shows the PATH value as well as its owner, since a program found in the user's shell may still
// be missing from the PATH the supervisor was started with.
std::string not_found_on(const SessionPath& path) {
    return "not found on " + path_owner(path) + ": " + path_text(path.value);
}

// A fix that changes the supervisor's PATH takes effect with its next
// start: a running process keeps the environment it was started with.
std::string restart_after(const SessionPath& path) {
    // Meant to be appended to a fix, hence the leading comma, and empty when this shell's PATH was
    // used, as there is then no supervisor to restart for it.
    return path.supervisor_pid ? ", then start the supervisor again (it keeps the PATH it was started with)" : "";
}

// A separator is added once there is text before it, so {"DP-1", "HDMI-A-1"} gives "DP-1,
// HDMI-A-1" and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

// Only composes the path; whether the file exists is for the caller to find out. With config_home
// "/cfg" the result is "/cfg/hypr/hyprland.lua"; with it empty and home "/home/u" it is
// "/home/u/.config/hypr/hyprland.lua".
std::optional<std::string> hyprland_lua_file(std::optional<std::string_view> config_home,
                                             std::optional<std::string_view> home) {
    std::string base;
    if (config_home && !config_home->empty())
        base = *config_home;
    else if (home)
        base = std::string(*home) + "/.config";
    else
        return std::nullopt;
    // A config_home given with a trailing slash must not end up with two.
    if (!base.ends_with('/')) base += '/';
    return base + "hypr/hyprland.lua";
}

// Both views point at string literals, so a StartLine can be kept and copied freely without
// anything to keep alive.
StartLine start_line(HyprlandConfiguration configuration) {
    // The Lua form is Hyprland's own way of starting a program with the
    // session, on one line so that it fits a fix.
    if (configuration == HyprlandConfiguration::lua)
        return {R"(hl.on("hyprland.start", function() hl.exec_cmd("tarsel") end))", "hyprland.lua"};
    return {"exec-once = tarsel", "hyprland.conf"};
}

// An empty provider compares unequal to "lua", so a Hyprland that was not asked, did not answer or
// names no provider needs no test of its own here.
HyprlandConfiguration hyprland_configuration(const std::optional<std::string>& provider,
                                             HyprlandConfiguration from_files) {
    // "lua" is the one provider 0.57 names (it prints "error" for any
    // other); the files decide for the rest.
    if (provider == "lua") return HyprlandConfiguration::lua;
    return from_files;
}

SessionPath choose_session_path(const SupervisorFinding& supervisor,
                                const std::optional<EnvironmentReading>& supervisor_environment, PathValue own) {
    // Starts as the fallback, this process's PATH; the tests below only fill in why it is used.
    // The one successful branch returns a new value and drops this one.
    SessionPath path{.supervisor_pid = std::nullopt, .value = std::move(own), .reason = ""};
    // The order matters: each test makes the next one valid, so holder is dereferenced only once
    // it is known to be there, and the environment only once it was both asked for and read. The
    // outer optional says whether a reading was tried, the expected inside it whether that worked.
    // On success the supervisor's value is taken as it comes, without falling back to own.
    if (!supervisor.lock_path)
        path.reason = "no supervisor was found (XDG_RUNTIME_DIR is not set, or not an absolute path)";
    else if (supervisor.error)
        path.reason = "no supervisor was found (" + *supervisor.error + ")";
    else if (!supervisor.holder)
        path.reason = "no supervisor runs";
    else if (supervisor.holder->pid <= 0)
        path.reason = "the supervisor's lock file names no pid";
    else if (!supervisor_environment)
        path.reason = "the supervisor's environment was not read";
    else if (!*supervisor_environment)
        path.reason = "the supervisor's environment could not be read (" + supervisor_environment->error() + ")";
    else
        return {.supervisor_pid = supervisor.holder->pid,
                .value = path_in_environment(**supervisor_environment),
                .reason = ""};
    return path;
}

// The reasons set by choose_session_path are clauses that read on after "since", as in "Programs
// looked for on this shell's PATH, since no supervisor runs: /usr/bin". A new reason has to fit
// that sentence.
std::string session_path_note(const SessionPath& path) {
    if (path.supervisor_pid) return "Programs looked for on " + path_owner(path) + ": " + path_text(path.value);
    return "Programs looked for on this shell's PATH, since " + path.reason + ": " + path_text(path.value);
}

namespace {

// Empty means that no state is known. The exit status is left out on purpose: systemctl is-enabled
// exits non-zero for a state such as "disabled", which is still an answer.
std::string_view enablement(const UnitFinding& unit) {
    return unit.is_enabled.run_error ? std::string_view{} : unit_file_state(unit.is_enabled.standard_output);
}

// Empty covers three cases: is-active was not asked, it did not run to its end, or its output held
// no state. As with enablement the exit status is not used, since is-active exits non-zero for an
// inactive unit.
std::string_view activity(const UnitFinding& unit) {
    if (!unit.is_active || unit.is_active->run_error) return {};
    return unit_activity(unit.is_active->standard_output);
}

}  // namespace

// Any state but "not-found" counts, so a disabled unit is installed. No state at all counts as not
// installed.
bool unit_installed(const UnitFinding& unit) {
    const std::string_view state = enablement(unit);
    return !state.empty() && state != "not-found";
}

// "enabled-runtime" is an enablement that lasts until the next boot, which is as good as a lasting
// one for the present session.
bool unit_enabled(const UnitFinding& unit) {
    const std::string_view state = enablement(unit);
    return state == "enabled" || state == "enabled-runtime";
}

// The unit need not be running: an enabled unit reported as "inactive" also yields true. assess
// uses this to decide whether the supervisor's fix names systemctl or a line for Hyprland's
// configuration.
bool unit_started_by_manager(const UnitFinding& unit) { return unit_enabled(unit) && !activity(unit).empty(); }

// The tests go from no program, through no answer in time and a failed run, to an answer without
// content. Each one relies on those before it: the output is decoded only after a clean exit.
CheckLine assess_hyprctl(const SessionPath& path, const ProgramRun& monitors) {
    const std::string item = "hyprctl";
    if (not_found(monitors))
        return failed(item, not_found_on(path),
                      "install Hyprland, or put the folder holding hyprctl on PATH" + restart_after(path));
    if (timed_out(monitors)) return failed(item, did_not_answer("hyprctl -j monitors"), std::string(stuck_compositor));
    // What is left after the two tests above is, for example, a file on PATH that may not be
    // executed, which is what the fix speaks of.
    if (monitors.run_error)
        return failed(item, "did not run: " + describe(*monitors.run_error),
                      "make hyprctl on PATH an executable program");
    if (monitors.status_word != 0)
        return failed(item, "'hyprctl -j monitors' failed: " + first_line_of(monitors),
                      "run this inside the Hyprland session the bars are for");
    const std::vector<compositor::Monitor> listed = compositor::decode_monitors(monitors.standard_output);
    // An empty list can mean that nothing was decoded or that there are no outputs, so the raw
    // text decides: "[]" with a line break after it goes on to the next test, and an error message
    // printed with exit status 0 is reported here as unreadable.
    if (listed.empty() && text::trim_white_space(monitors.standard_output) != "[]")
        return failed(item, "'hyprctl -j monitors' gave an answer tarsel cannot read: " + first_line_of(monitors),
                      "run this inside the Hyprland session; if it is, update Hyprland "
                      "(tarsel reads the JSON list of 'hyprctl -j monitors')");
    if (listed.empty())
        return failed(item, "answers, but lists no outputs", "enable an output in the Hyprland configuration");
    std::vector<std::string> names;
    for (const compositor::Monitor& monitor : listed) names.push_back(monitor.name);
    return passed(item, "answers; outputs: " + joined(names));
}

namespace {

// Absence covers a status query that was not made, one that failed, and an answer in which no
// provider is found. Both assess_hyprland and assess go through here, so the Hyprland line and the
// fixes rest on the same provider.
std::optional<std::string> config_provider(const std::optional<ProgramRun>& status) {
    if (!status || !answered(*status)) return std::nullopt;
    return parse_config_provider(status->standard_output);
}

}  // namespace

// The version query decides the outcome. The status query mostly adds to the detail: it fails the
// item only by timing out, and any other failure of it just leaves the configuration to be told
// from the files.
CheckLine assess_hyprland(const std::optional<ProgramRun>& version, const std::optional<ProgramRun>& status,
                          HyprlandConfiguration files_configuration) {
    const std::string item = "Hyprland";
    const std::string tried = minor_text(oldest_tried_hyprland) + " through " + minor_text(newest_tried_hyprland);
    // No version run means the monitors query had failed, so the fix refers to the hyprctl line.
    // "Above" holds as long as assess lists hyprctl first.
    if (!version) return failed(item, "not asked: hyprctl does not answer", "mend hyprctl first (above)");
    if (timed_out(*version)) return failed(item, did_not_answer("hyprctl -j version"), std::string(stuck_compositor));
    if (version->run_error)
        return failed(item, "hyprctl did not run: " + describe(*version->run_error), "mend hyprctl first (above)");
    // Output that came with a non-zero status is not parsed, even if it looks like a version, and
    // the item then fails with the program's first line as its detail.
    const std::optional<Version> parsed =
        version->status_word == 0 ? parse_hyprland_version(version->standard_output) : std::nullopt;
    if (!parsed)
        return failed(item, "'hyprctl -j version' gave no version: " + first_line_of(*version),
                      "update Hyprland (tarsel has been tried on " + tried + ")");
    std::string detail = version_text(*parsed);
    // The version is known by now, so it stays in the message, as in "0.56.0, but 'hyprctl -j
    // status' did not answer within 5 s".
    if (status && timed_out(*status))
        return failed(item, detail + ", but " + did_not_answer("hyprctl -j status"), std::string(stuck_compositor));

    // Hyprland names its configuration provider from 0.55 on; before, only
    // the files tell, and a start line is given for hyprland.lua only when
    // one exists.
    if (const std::optional<std::string> provider = config_provider(status))
        detail += ", configuration provider " + *provider;
    else
        detail += ", configuration " + std::string(start_line(files_configuration).file) +
                  " (no provider in 'hyprctl status' before 0.55)";

    // A release tarsel was not tried on is named, not failed: what tarsel
    // needs of it is checked on its own lines (the monitors' JSON, the
    // dispatch dialect), which fail where it falls short.
    const Version tried_minor{parsed->major, parsed->minor, 0};
    // The patch number was set to 0 before comparing, so 0.57.3 becomes 0.57.0 and is not called
    // newer than 0.57. By the same step 0.54.2 becomes 0.54.0 and is named as older, and 0.58.1
    // becomes 0.58.0 and is named as newer.
    if (tried_minor < oldest_tried_hyprland)
        detail += "; older than " + minor_text(oldest_tried_hyprland) +
                  ", the oldest tarsel has been tried on: if an item fails, update Hyprland first";
    else if (tried_minor > newest_tried_hyprland)
        detail += "; newer than " + minor_text(newest_tried_hyprland) + ", the newest tarsel has been tried on";
    return passed(item, detail);
}

// Looks at the variable alone: a value left over from an ended session passes here, and it is the
// hyprctl line that shows whether the compositor answers.
CheckLine assess_session(const std::optional<std::string>& instance_signature) {
    const std::string item = "Hyprland session";
    // Outside the session nothing tells which configuration Hyprland reads,
    // so both start lines are given, the one for 0.57 (which reads only
    // hyprland.lua) first.
    const StartLine lua = start_line(HyprlandConfiguration::lua);
    const StartLine legacy = start_line(HyprlandConfiguration::legacy);
    if (!instance_signature || instance_signature->empty())
        return failed(item, "HYPRLAND_INSTANCE_SIGNATURE is not set",
                      "run tarsel from Hyprland ('" + std::string(lua.line) + "' in " + std::string(lua.file) +
                          ", or '" + std::string(legacy.line) + "' in " + std::string(legacy.file) +
                          ") or from a terminal opened inside it");
    return passed(item, "HYPRLAND_INSTANCE_SIGNATURE=" + *instance_signature);
}

// The exit status is not examined. Which dialect Hyprland speaks is read from the text it answers
// with, and a refusal can tell as much as a success.
CheckLine assess_dialect(const std::optional<ProgramRun>& dispatch_no_op) {
    const std::string item = "dispatch dialect";
    if (!dispatch_no_op) return failed(item, "not asked: hyprctl does not answer", "mend hyprctl first (above)");
    if (timed_out(*dispatch_no_op))
        return failed(item, did_not_answer("hyprctl dispatch hl.dsp.no_op()"), std::string(stuck_compositor));
    if (dispatch_no_op->run_error)
        return failed(item, "hyprctl did not run: " + describe(*dispatch_no_op->run_error),
                      "mend hyprctl first (above)");
    // Both outputs are handed over, as either may hold the telling words. There is no default
    // case, so an enumerator added without a case here would end in the failure below.
    switch (read_dispatch_answer(dispatch_no_op->standard_output, dispatch_no_op->standard_error)) {
        case DispatchAnswer::lua: return passed(item, "Lua configuration (hl.dsp functions)");
        case DispatchAnswer::legacy: return passed(item, "legacy configuration (named dispatchers)");
        case DispatchAnswer::neither: break;
    }
    return failed(item, "hyprctl answered neither dialect to a no-op dispatch: " + first_line_of(*dispatch_no_op),
                  "update Hyprland, then run 'hyprctl dispatch hl.dsp.no_op()' by hand to see its answer");
}

namespace {

// Takes the raw word from waitpid, not an exit code. On Linux 256 gives "exit status 1" and 9
// gives "killed by signal 9".
std::string status_text(int status_word) {
    if (WIFSIGNALED(status_word)) return "killed by signal " + std::to_string(WTERMSIG(status_word));
    return "exit status " + std::to_string(WEXITSTATUS(status_word));
}

}  // namespace

// Two stages: kitty must first report a version that is new enough, then its test panel, if one
// was tried, must open and close. The detail keeps the version in the second stage, so the reader
// can tell a panel failure from an old kitty.
CheckLine assess_kitty(const SessionPath& path, const ProgramRun& kitty_version,
                       const std::optional<ProgramRun>& kitty_panel) {
    const std::string item = "kitty";
    // Left without a full stop because several fixes below add to it, for example where to put the
    // new kitty on PATH.
    const std::string install =
        "install kitty " + version_text(minimum_kitty_version) + " or later (" + std::string(kitty_download) + ")";
    if (not_found(kitty_version))
        return failed(item, not_found_on(path), install + " and put it on PATH" + restart_after(path));
    if (timed_out(kitty_version))
        return failed(item, did_not_answer("kitty --version"),
                      "run 'kitty --version' by hand to see what it waits for");
    if (kitty_version.run_error) return failed(item, "did not run: " + describe(*kitty_version.run_error), install);
    const std::optional<Version> version = parse_kitty_version(kitty_version.standard_output);
    // Both conditions are needed: a failed run may print something that parses, and a successful
    // one may print no version. Past this point version can be dereferenced.
    if (kitty_version.status_word != 0 || !version)
        return failed(item, "'kitty --version' gave no version: " + first_line_of(kitty_version), install);
    // The minimum itself passes: 0.42.1 goes on and 0.42.0 fails. The fix says "ahead of this one"
    // because a PATH search takes the first match, so a newer kitty in a later folder would not be
    // the one run.
    if (*version < minimum_kitty_version)
        return failed(item,
                      version_text(*version) + " is older than " + version_text(minimum_kitty_version) +
                          ": its panel kitten cannot make the bars' Wayland panels",
                      install + ", ahead of this one on PATH" + restart_after(path));
    // No panel run is not a failure: without a display to open one on, the version is all that can
    // be judged, and the detail then makes no mention of a panel.
    if (!kitty_panel) return passed(item, version_text(*version));

    // Under the supervisor a kitty that cannot open a panel is started again
    // every two seconds with its messages on the null device: this is where
    // the user gets to see them.
    const std::string cannot = version_text(*version) + ", but it cannot open a panel: ";
    const std::string panel_fix =
        "make kitty open a Wayland panel by mending what its message names (a kitty without "
        "libwayland-egl.so.1 says 'GLFW initialization failed': install libwayland-egl1)";
    // Not worded by did_not_answer, which would state the 5 s of probe_seconds; the test panel is
    // allowed 10.
    if (kitty_panel->run_error && kitty_panel->run_error->code == ETIMEDOUT)
        return failed(item, cannot + "a test panel was still open after " + std::to_string(test_panel_seconds) + " s",
                      "run 'kitty +kitten panel true' in the session and see what kitty waits for");
    if (kitty_panel->run_error)
        return failed(item, cannot + "kitty did not run: " + describe(*kitty_panel->run_error), install);
    // Prefers the line kitty_error_line picks from kitty's output. If it finds none, the status is
    // spelled out instead, as in "it said nothing (exit status 1)", so that the detail never ends
    // at the colon.
    if (kitty_panel->status_word != 0)
        return failed(item,
                      cannot + kitty_error_line(kitty_panel->standard_error, kitty_panel->standard_output)
                                   .value_or("it said nothing (" + status_text(kitty_panel->status_word) + ")"),
                      panel_fix);
    return passed(item, version_text(*version) + "; a test panel opened and closed");
}

CheckLine assess_theme(const ThemeFinding& theme) {
    const std::string item = "theme";
    // Having no file is tested first, because the later branches dereference used. The detail
    // lists the candidates in lookup order, which shows the user where a file would be picked up.
    if (!theme.used) {
        std::string looked;
        for (const std::filesystem::path& candidate : theme.candidates)
            looked += (looked.empty() ? "" : ", ") + candidate.string();
        return failed(item, "no theme file (looked for " + looked + ")",
                      "select an orvane theme, or write a colors.conf there (see THEME FILES in tarsel(1))");
    }
    if (theme.problem)
        return failed(item, theme.used->string() + ": " + *theme.problem,
                      "mend or replace that file (see THEME FILES in tarsel(1))");
    return passed(item, theme.used->string());
}

// Fails in just two situations: systemctl timed out, or the unit is enabled and a user manager
// answers but the unit is not active. Everything else passes with a detail, since the unit is only
// one of two ways to start tarsel.
CheckLine assess_unit(const UnitFinding& unit, HyprlandConfiguration configuration) {
    const std::string item = "tarsel.service";
    const std::string stuck =
        "the systemd user manager may be stuck: see whether 'systemctl --user status' "
        "answers; tarsel started from Hyprland's configuration does not need it";
    const ProgramRun& is_enabled = unit.is_enabled;
    // Most start tarsel from Hyprland's configuration: a system or a
    // session without systemd, and a unit that is not there, are no fault.
    if (not_found(is_enabled)) return passed(item, "not used: no systemd here (systemctl not found)");
    if (timed_out(is_enabled)) return failed(item, did_not_answer("systemctl --user is-enabled tarsel.service"), stuck);
    if (is_enabled.run_error)
        return passed(item, "cannot tell: systemctl did not run: " + describe(*is_enabled.run_error));
    const std::string_view state = enablement(unit);
    // Before systemd 254, is-enabled says so on standard error alone.
    if (state == "not-found" ||
        (state.empty() && is_enabled.standard_error.find("No such file or directory") != std::string::npos))
        return passed(item, "not installed (not needed when Hyprland's configuration starts tarsel)");
    // Reached once the older form of "not found" is ruled out, so an empty state here means that
    // systemctl ran but gave nothing usable.
    if (state.empty()) return passed(item, "cannot tell: systemd does not answer: " + first_line_of(is_enabled));

    const std::string enabled_text = unit_enabled(unit) ? "enabled" : "installed, " + std::string(state);
    // Must come before activity is used: that returns an empty view for a timeout too, and a stuck
    // manager would then pass below as one that does not answer.
    if (unit.is_active && timed_out(*unit.is_active))
        return failed(item, enabled_text + ", but " + did_not_answer("systemctl --user is-active tarsel.service"),
                      stuck);
    const std::string_view active = activity(unit);
    if (active.empty())
        return passed(item, enabled_text + "; no systemd user manager answers (" +
                                (unit.is_active ? first_line_of(*unit.is_active) : std::string("not asked")) +
                                "), so it starts nothing");
    // A unit that is not enabled passes whatever its activity, with a detail such as "enabled,
    // active" or "installed, disabled, inactive". What remains after this line is an enabled unit
    // that is not active.
    if (!unit_enabled(unit) || active == "active") return passed(item, enabled_text + ", " + std::string(active));

    // An enabled unit that is not running is why there is no bar, when the
    // session relies on it.
    if (active == "inactive") {
        const StartLine start = start_line(configuration);
        return failed(item, "enabled, but inactive",
                      "it starts with graphical-session.target, which only a session started by uwsm (or run as "
                      "systemd units) reaches: in one, 'journalctl --user -u tarsel.service -b' tells why it did not "
                      "start; otherwise 'systemctl --user disable tarsel.service' and add '" +
                          std::string(start.line) + "' to " + std::string(start.file));
    }
    // Other states, such as "failed", are quoted as they stand. The fix differs from the one above
    // because the unit did get as far as being started or tried, so its journal should have the
    // reason.
    return failed(item, "enabled, but " + std::string(active),
                  "see why with 'journalctl --user -u tarsel.service -b', then 'systemctl --user restart "
                  "tarsel.service'");
}

// Where the lock is and whether it could be looked at come before the holder, as a missing holder
// means "not running" only when the look succeeded. The starter matters only in that case, for
// choosing the fix.
CheckLine assess_supervisor(const SupervisorFinding& supervisor, HyprlandConfiguration configuration, Starter starter) {
    const std::string item = "supervisor";
    if (!supervisor.lock_path)
        return failed(item, "cannot tell: XDG_RUNTIME_DIR is not set (or not an absolute path)",
                      "run this inside the Hyprland session, which sets XDG_RUNTIME_DIR");
    if (supervisor.error)
        return failed(item, "cannot tell: " + *supervisor.error,
                      "check that XDG_RUNTIME_DIR is a folder of yours that you can read");
    // When the user manager is the one that starts tarsel, the fix stays with systemctl instead of
    // adding a second way to start it.
    if (!supervisor.holder && starter == Starter::unit)
        return failed(item, "not running for this session",
                      "start it with 'systemctl --user start tarsel.service' (see the tarsel.service line above)");
    if (!supervisor.holder) {
        const StartLine start = start_line(configuration);
        return failed(item, "not running for this session",
                      "add '" + std::string(start.line) + "' to " + std::string(start.file) +
                          ", or start it now with 'setsid -f tarsel' from a terminal inside Hyprland");
    }
    // A held lock is enough to pass. The pid is extra, shown only when positive, since the lock
    // file may name none.
    if (supervisor.holder->pid > 0) return passed(item, "running (pid " + std::to_string(supervisor.holder->pid) + ")");
    return passed(item, "running");
}

// The configuration is worked out once, so the unit's and the supervisor's fixes name the same
// start line and file. assess_hyprland gets the one from the files instead, as it looks up the
// provider itself and uses the files only when there is none. The order of the list is the order
// of the report, which the "above" in several fixes depends on.
std::vector<CheckLine> assess(const Findings& findings) {
    const HyprlandConfiguration configuration =
        hyprland_configuration(config_provider(findings.status), findings.files_configuration);
    return {
        assess_hyprctl(findings.session_path, findings.monitors),
        assess_hyprland(findings.version, findings.status, findings.files_configuration),
        assess_session(findings.instance_signature),
        assess_dialect(findings.dispatch_no_op),
        assess_kitty(findings.session_path, findings.kitty_version, findings.kitty_panel),
        assess_theme(findings.theme),
        assess_unit(findings.unit, configuration),
        assess_supervisor(findings.supervisor, configuration,
                          unit_started_by_manager(findings.unit) ? Starter::unit : Starter::hyprland),
    };
}

std::string format_report(std::string_view note, const std::vector<CheckLine>& lines) {
    // Both marks are six characters wide, padded by hand, so the item names line up. Changing one
    // means changing the other; the indent of the fixes is computed from failed_mark and comes to
    // 2 + 6 + 2 = 10 spaces.
    constexpr std::string_view ok_mark = "ok    ";
    constexpr std::string_view failed_mark = "not ok";
    std::size_t item_width = 0;
    for (const CheckLine& line : lines) item_width = std::max(item_width, line.item.size());
    // The fix starts under the item name, so the eye finds it below the mark.
    const std::string fix_indent(2 + failed_mark.size() + 2, ' ');

    std::string report(note);
    report += "\n";
    std::size_t failures = 0;
    for (const CheckLine& line : lines) {
        report += "  ";
        report += line.ok ? ok_mark : failed_mark;
        report += "  ";
        report += line.item;
        // item_width is the longest name, so the unsigned subtraction cannot wrap. With "Hyprland
        // session" at 16 characters, "kitty" is followed by 16 - 5 + 2 = 13 spaces and the details
        // start in one column.
        report += std::string(item_width - line.item.size() + 2, ' ');
        report += line.detail;
        report += "\n";
        if (!line.ok) {
            ++failures;
            report += fix_indent + "fix: " + line.fix + "\n";
        }
    }
    // The total comes from the list, so an added item needs no change here: with the eight from
    // assess, two failures read "2 of 8 checks failed".
    if (failures == 0)
        report += "All " + std::to_string(lines.size()) + " checks passed.\n";
    else
        report += std::to_string(failures) + " of " + std::to_string(lines.size()) +
                  " checks failed; mend them from the top, since later ones may follow from earlier ones.\n";
    return report;
}

}  // namespace tarsel::check
