#include "check/check_report.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

#include "base/error.hpp"
#include "base/text.hpp"
#include "compositor/records.hpp"

namespace tarsel::check {

namespace {

constexpr std::string_view kitty_download = "https://sw.kovidgoyal.net/kitty/binary/";

CheckLine passed(std::string item, std::string detail) { return {std::move(item), true, std::move(detail), ""}; }

CheckLine failed(std::string item, std::string detail, std::string fix) {
    return {std::move(item), false, std::move(detail), std::move(fix)};
}

// The first non-blank line a program wrote, its error output first.
std::string first_line_of(const ProgramRun& run) {
    std::string line = text::first_non_blank_line(run.standard_error);
    if (line.empty()) line = text::first_non_blank_line(run.standard_output);
    return line.empty() ? "no answer" : line;
}

std::string version_text(const KittyVersion& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

bool not_found(const ProgramRun& run) { return run.run_error && run.run_error->code == ENOENT; }

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

std::optional<std::string> hyprland_lua_file(std::optional<std::string_view> config_home,
                                             std::optional<std::string_view> home) {
    std::string base;
    if (config_home && !config_home->empty())
        base = *config_home;
    else if (home)
        base = std::string(*home) + "/.config";
    else
        return std::nullopt;
    if (!base.ends_with('/')) base += '/';
    return base + "hypr/hyprland.lua";
}

StartLine start_line(HyprlandConfiguration configuration) {
    // The Lua form is Hyprland's own way of starting a program with the
    // session, on one line so that it fits a fix.
    if (configuration == HyprlandConfiguration::lua)
        return {R"(hl.on("hyprland.start", function() hl.exec_cmd("tarsel") end))", "hyprland.lua"};
    return {"exec-once = tarsel", "hyprland.conf"};
}

std::optional<KittyVersion> parse_kitty_version(std::string_view version_output) {
    std::string_view line = version_output.substr(0, version_output.find('\n'));
    constexpr std::string_view prefix = "kitty ";
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    int parts[3] = {0, 0, 0};
    std::size_t count = 0;
    const char* position = line.data();
    const char* const end = line.data() + line.size();
    while (count < 3) {
        const auto [next, error] = std::from_chars(position, end, parts[count]);
        if (error != std::errc{} || parts[count] < 0) break;
        ++count;
        position = next;
        if (position == end || *position != '.') break;
        ++position;
    }
    if (count < 2) return std::nullopt;
    return KittyVersion{parts[0], parts[1], parts[2]};
}

CheckLine assess_hyprctl(const ProgramRun& monitors) {
    const std::string item = "hyprctl";
    if (not_found(monitors))
        return failed(item, "not found on PATH", "install Hyprland, or put the folder holding hyprctl on PATH");
    if (monitors.run_error)
        return failed(item, "did not run: " + describe(*monitors.run_error),
                      "make hyprctl on PATH an executable program");
    if (monitors.status_word != 0)
        return failed(item, "'hyprctl -j monitors' failed: " + first_line_of(monitors),
                      "run this inside the Hyprland session the bars are for");
    const std::vector<compositor::Monitor> listed = compositor::decode_monitors(monitors.standard_output);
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

CheckLine assess_session(const std::optional<std::string>& instance_signature, HyprlandConfiguration configuration) {
    const std::string item = "Hyprland session";
    const StartLine start = start_line(configuration);
    if (!instance_signature || instance_signature->empty())
        return failed(item, "HYPRLAND_INSTANCE_SIGNATURE is not set",
                      "run tarsel from Hyprland ('" + std::string(start.line) + "' in " + std::string(start.file) +
                          ") or from a terminal opened inside it");
    return passed(item, "HYPRLAND_INSTANCE_SIGNATURE=" + *instance_signature);
}

CheckLine assess_dialect(const std::optional<ProgramRun>& dispatch_no_op) {
    const std::string item = "dispatch dialect";
    if (!dispatch_no_op) return failed(item, "not asked: hyprctl does not answer", "mend hyprctl first (above)");
    if (dispatch_no_op->run_error)
        return failed(item, "hyprctl did not run: " + describe(*dispatch_no_op->run_error),
                      "mend hyprctl first (above)");
    if (text::trim_white_space(dispatch_no_op->standard_output) == "ok")
        return passed(item, "Lua configuration (hl.dsp functions)");
    const auto says_invalid = [](const std::string& text) {
        return text.find("Invalid dispatcher") != std::string::npos;
    };
    if (says_invalid(dispatch_no_op->standard_output) || says_invalid(dispatch_no_op->standard_error))
        return passed(item, "legacy configuration (named dispatchers)");
    return failed(item, "hyprctl answered neither dialect to a no-op dispatch: " + first_line_of(*dispatch_no_op),
                  "update Hyprland, then run 'hyprctl dispatch hl.dsp.no_op()' by hand to see its answer");
}

namespace {

// Whether a line kitty writes is one of the notes it leaves when it finds no
// D-Bus session bus or systemd user bus, which a panel does not need.
bool is_bus_note(std::string_view line) {
    std::string lower(line);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::ranges::any_of(std::initializer_list<std::string_view>{"dbus", "d-bus", "sd-bus", "sd_bus", "systemd"},
                               [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// kitty's first line that says what went wrong: not blank, and not one of
// its notes about the buses.
std::optional<std::string> first_error_line(const ProgramRun& run) {
    for (const std::string* stream : {&run.standard_error, &run.standard_output}) {
        std::string line = text::first_non_blank_line(*stream, is_bus_note);
        if (!line.empty()) return line;
    }
    return std::nullopt;
}

std::string status_text(int status_word) {
    if (WIFSIGNALED(status_word)) return "killed by signal " + std::to_string(WTERMSIG(status_word));
    return "exit status " + std::to_string(WEXITSTATUS(status_word));
}

}  // namespace

CheckLine assess_kitty(const ProgramRun& kitty_version, const std::optional<ProgramRun>& kitty_panel) {
    const std::string item = "kitty";
    const std::string install =
        "install kitty " + version_text(minimum_kitty_version) + " or later (" + std::string(kitty_download) + ")";
    if (not_found(kitty_version)) return failed(item, "not found on PATH", install + " and put it on PATH");
    if (kitty_version.run_error) return failed(item, "did not run: " + describe(*kitty_version.run_error), install);
    const std::optional<KittyVersion> version = parse_kitty_version(kitty_version.standard_output);
    if (kitty_version.status_word != 0 || !version)
        return failed(item, "'kitty --version' gave no version: " + first_line_of(kitty_version), install);
    if (*version < minimum_kitty_version)
        return failed(item,
                      version_text(*version) + " is older than " + version_text(minimum_kitty_version) +
                          ": its panel kitten cannot make the bars' Wayland panels",
                      install + ", ahead of this one on PATH");
    if (!kitty_panel) return passed(item, version_text(*version));

    // Under the supervisor a kitty that cannot open a panel is started again
    // every two seconds with its messages on the null device: this is where
    // the user gets to see them.
    const std::string cannot = version_text(*version) + ", but it cannot open a panel: ";
    const std::string panel_fix =
        "make kitty open a Wayland panel by mending what its message names (a kitty without "
        "libwayland-egl.so.1 says 'GLFW initialization failed': install libwayland-egl1)";
    if (kitty_panel->run_error && kitty_panel->run_error->code == ETIMEDOUT)
        return failed(item, cannot + "a test panel was still open after " + std::to_string(test_panel_seconds) + " s",
                      "run 'kitty +kitten panel true' in the session and see what kitty waits for");
    if (kitty_panel->run_error)
        return failed(item, cannot + "kitty did not run: " + describe(*kitty_panel->run_error), install);
    if (kitty_panel->status_word != 0)
        return failed(item,
                      cannot + first_error_line(*kitty_panel)
                                   .value_or("it said nothing (" + status_text(kitty_panel->status_word) + ")"),
                      panel_fix);
    return passed(item, version_text(*version) + "; a test panel opened and closed");
}

CheckLine assess_tarsel_on_path(const std::optional<std::filesystem::path>& found) {
    const std::string item = "tarsel on PATH";
    if (!found)
        return failed(item, "not found on PATH; kitty runs tarsel by name in every panel",
                      "put the folder holding tarsel on the PATH Hyprland is started with");
    return passed(item, found->string());
}

CheckLine assess_theme(const ThemeFinding& theme) {
    const std::string item = "theme";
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

CheckLine assess_supervisor(const SupervisorFinding& supervisor, HyprlandConfiguration configuration) {
    const std::string item = "supervisor";
    if (!supervisor.lock_path)
        return failed(item, "cannot tell: XDG_RUNTIME_DIR is not set (or not an absolute path)",
                      "run this inside the Hyprland session, which sets XDG_RUNTIME_DIR");
    if (supervisor.error)
        return failed(item, "cannot tell: " + *supervisor.error,
                      "check that XDG_RUNTIME_DIR is a folder of yours that you can read");
    if (!supervisor.holder) {
        const StartLine start = start_line(configuration);
        return failed(item, "not running for this session",
                      "add '" + std::string(start.line) + "' to " + std::string(start.file) +
                          ", or start it now with 'setsid -f tarsel' from a terminal inside Hyprland");
    }
    if (supervisor.holder->pid > 0) return passed(item, "running (pid " + std::to_string(supervisor.holder->pid) + ")");
    return passed(item, "running");
}

std::vector<CheckLine> assess(const Findings& findings) {
    return {
        assess_hyprctl(findings.monitors),
        assess_session(findings.instance_signature, findings.configuration),
        assess_dialect(findings.dispatch_no_op),
        assess_kitty(findings.kitty_version, findings.kitty_panel),
        assess_tarsel_on_path(findings.tarsel_found),
        assess_theme(findings.theme),
        assess_supervisor(findings.supervisor, findings.configuration),
    };
}

std::string format_report(const std::vector<CheckLine>& lines) {
    constexpr std::string_view ok_mark = "ok    ";
    constexpr std::string_view failed_mark = "not ok";
    std::size_t item_width = 0;
    for (const CheckLine& line : lines) item_width = std::max(item_width, line.item.size());
    // The fix starts under the item name, so the eye finds it below the mark.
    const std::string fix_indent(2 + failed_mark.size() + 2, ' ');

    std::string report;
    std::size_t failures = 0;
    for (const CheckLine& line : lines) {
        report += "  ";
        report += line.ok ? ok_mark : failed_mark;
        report += "  ";
        report += line.item;
        report += std::string(item_width - line.item.size() + 2, ' ');
        report += line.detail;
        report += "\n";
        if (!line.ok) {
            ++failures;
            report += fix_indent + "fix: " + line.fix + "\n";
        }
    }
    if (failures == 0)
        report += "All " + std::to_string(lines.size()) + " checks passed.\n";
    else
        report += std::to_string(failures) + " of " + std::to_string(lines.size()) +
                  " checks failed; mend them from the top, since later ones may follow from earlier ones.\n";
    return report;
}

}  // namespace tarsel::check
