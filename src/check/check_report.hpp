#pragma once

// The decisions and the text of `tarsel --check`, from values only: what the
// probes found goes in, one line per item with its mark and its fix comes
// out. Nothing here runs a program or touches a file.

#include <compare>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "panels/supervisor_lock.hpp"

namespace tarsel::check {

// What running one program gave.
struct ProgramRun {
    // Why the program did not run to its end: its start failed (code ENOENT:
    // not found on PATH), reading its output or waiting for it did, or it
    // was killed for taking longer than it was given (code ETIMEDOUT).
    // Nothing when it ran.
    std::optional<Error> run_error;
    // The waitpid status word; 0 is a normal exit with status 0.
    int status_word = 0;
    std::string standard_output;
    std::string standard_error;
};

// A program's release, as kitty and Hyprland number theirs.
struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const Version&) const = default;
};

// The first kitty whose panel kitten makes the panels tarsel asks for on
// Wayland (center-sized edge, layers, focus policy, output name).
inline constexpr Version minimum_kitty_version{0, 42, 1};

// The Hyprland releases tarsel has been tried on, 0.55 through 0.57 (any
// patch release of them).
inline constexpr Version oldest_tried_hyprland{0, 55, 0};
inline constexpr Version newest_tried_hyprland{0, 57, 0};

// How long kitty's test panel may take to open and close again.
inline constexpr int test_panel_seconds = 10;

// How long any other program asked may take to answer: hyprctl against a
// stuck compositor, systemctl against a stuck user manager, or a kitty that
// hangs would otherwise hold the report back exactly when someone runs it
// to find out why nothing works.
inline constexpr int probe_seconds = 5;

// Two or three numbers joined by dots at the start of `text` ("0.57.0",
// "0.43", "0.42.1+git"); anything may follow them.
std::optional<Version> parse_version(std::string_view text);

// The version in the first line of `kitty --version` ("kitty 0.26.5 created
// by Kovid Goyal"): two or three numbers after the word "kitty".
std::optional<Version> parse_kitty_version(std::string_view version_output);

// The version in `hyprctl -j version`'s object: its "version" member
// ("0.57.0"), or, from a Hyprland whose answer has none, its "tag"
// ("v0.41.2-b1"). Nothing for any other answer.
std::optional<Version> parse_hyprland_version(std::string_view json);

// The "configProvider" member of `hyprctl -j status`'s object (Hyprland
// 0.55 and later), as Hyprland names it ("lua"); nothing for any other
// answer.
std::optional<std::string> parse_config_provider(std::string_view json);

// Which theme file a bar would read, in the order the bar looks.
struct ThemeFinding {
    // Every file looked at, in order, for the message when none is there.
    std::vector<std::filesystem::path> candidates;
    // The file the bar reads: the first candidate that exists.
    std::optional<std::filesystem::path> used;
    // Why `used` gives no colours: cannot be read, is not UTF-8, or holds
    // no colour setting tarsel knows. Nothing when it serves.
    std::optional<std::string> problem;
};

struct SupervisorFinding {
    // Where the lock lives; nothing without a usable XDG_RUNTIME_DIR.
    std::optional<std::filesystem::path> lock_path;
    std::optional<panels::HeldBy> holder;
    // The lock could not be looked at (the system's description).
    std::optional<std::string> error;
};

// The configuration Hyprland reads, which decides the start line a fix
// gives: hyprland.lua (the default since Hyprland 0.55, and the only file
// 0.57 reads) or the legacy hyprland.conf.
enum class HyprlandConfiguration { legacy, lua };

// Where Hyprland's Lua configuration is: hypr/hyprland.lua under
// XDG_CONFIG_HOME, or under ~/.config when that is unset or empty (the XDG
// rule); nothing when HOME is unset too.
std::optional<std::string> hyprland_lua_file(std::optional<std::string_view> config_home,
                                             std::optional<std::string_view> home);

// The line that starts tarsel with the session, in the given dialect, and
// the file it goes in.
struct StartLine {
    std::string_view line;
    std::string_view file;
};
StartLine start_line(HyprlandConfiguration configuration);

// The configuration Hyprland reads: Lua when its configuration provider is
// "lua", and otherwise the one the files show.
HyprlandConfiguration hyprland_configuration(const std::optional<std::string>& provider,
                                             HyprlandConfiguration from_files);

// The pid on the first line of Hyprland's lock file
// ($XDG_RUNTIME_DIR/hypr/$HYPRLAND_INSTANCE_SIGNATURE/hyprland.lock).
std::optional<int> parse_hyprland_lock(std::string_view contents);

// A PATH as a process has it: its value, or nothing when its environment
// holds none (a search then takes /bin:/usr/bin, as the C library's does).
using PathValue = std::optional<std::string>;

// PATH in an environment block as /proc/PID/environ gives it: entries
// NAME=value, each ended by a null byte. The first PATH entry is the one
// getenv, and so kitty, takes.
PathValue path_in_process_environment(std::string_view block);

// PATH in `systemctl --user show-environment`'s output: one NAME=value a
// line, a line holding characters a shell would read otherwise quoted
// whole as $'...' with backslash escapes.
PathValue path_in_manager_environment(std::string_view output);

// A PATH that was read, or why it could not be.
using PathReading = std::expected<PathValue, std::string>;

struct PathFindings {
    // The compositor's pid, once its lock file named one.
    std::optional<int> compositor_pid;
    PathReading compositor = std::unexpected(std::string("not looked at"));
    // Asked only when tarsel.service is enabled and a user manager
    // answered for it.
    std::optional<PathReading> user_manager;
    PathValue shell;
};

// Where the PATH that was searched for tarsel came from.
enum class PathSource { user_manager, compositor, shell };

struct SearchPath {
    PathSource source = PathSource::shell;
    PathValue value;
    int compositor_pid = 0;
    // Why each PATH preferred to this one could not be read, in order.
    std::vector<std::string> unread;
    bool operator==(const SearchPath&) const = default;
};

// The PATH the panels get: the user manager's when it starts
// tarsel.service (the unit's supervisor and its kitty get that one), the
// compositor's otherwise (kitty started from Hyprland's configuration
// inherits it), each falling back to the next that could be read, and this
// shell's last.
SearchPath choose_search_path(const PathFindings& findings);

struct TarselFinding {
    SearchPath search_path;
    // Where the search on that PATH finds tarsel.
    std::optional<std::filesystem::path> found;
    // Where this shell's PATH finds it, when another PATH was searched: the
    // folder a fix can name.
    std::optional<std::filesystem::path> found_by_shell;
};

// The systemd user unit, as systemctl reports it.
struct UnitFinding {
    ProgramRun is_enabled;  // systemctl --user is-enabled tarsel.service
    // systemctl --user is-active tarsel.service; asked only of an installed
    // unit, once is-enabled answered in time.
    std::optional<ProgramRun> is_active;
};

// Whether systemctl found a unit file for tarsel.service.
bool unit_installed(const UnitFinding& unit);
// Whether tarsel.service is enabled: is-enabled printed "enabled" (or
// "enabled-runtime").
bool unit_enabled(const UnitFinding& unit);
// Whether it is enabled and a user manager answered for it, which then
// starts the supervisor.
bool unit_started_by_manager(const UnitFinding& unit);

struct Findings {
    ProgramRun monitors;  // hyprctl -j monitors
    std::optional<std::string> instance_signature;
    // As the files show it: legacy unless a hyprland.lua exists.
    HyprlandConfiguration files_configuration = HyprlandConfiguration::legacy;
    // hyprctl dispatch 'hl.dsp.no_op()', hyprctl -j version and hyprctl -j
    // status; none is asked when hyprctl did not answer the monitors query.
    std::optional<ProgramRun> dispatch_no_op;
    std::optional<ProgramRun> version;
    std::optional<ProgramRun> status;
    ProgramRun kitty_version;  // kitty --version
    // A short-lived panel kitty was asked to open, as the bars are; only
    // with a Wayland display, and only of a kitty that passes the version
    // check.
    std::optional<ProgramRun> kitty_panel;
    TarselFinding tarsel;
    ThemeFinding theme;
    UnitFinding unit;
    SupervisorFinding supervisor;
};

// One item of the report. `fix` is empty exactly when `ok`.
struct CheckLine {
    std::string item;
    bool ok = false;
    std::string detail;
    std::string fix;
    bool operator==(const CheckLine&) const = default;
};

// Whether the start line of a fix is Hyprland's or the unit's.
enum class Starter { hyprland, unit };

CheckLine assess_hyprctl(const ProgramRun& monitors);
CheckLine assess_hyprland(const std::optional<ProgramRun>& version, const std::optional<ProgramRun>& status,
                          HyprlandConfiguration files_configuration);
CheckLine assess_session(const std::optional<std::string>& instance_signature, HyprlandConfiguration configuration);
CheckLine assess_dialect(const std::optional<ProgramRun>& dispatch_no_op);
CheckLine assess_kitty(const ProgramRun& kitty_version, const std::optional<ProgramRun>& kitty_panel = std::nullopt);
CheckLine assess_tarsel_on_path(const TarselFinding& tarsel);
CheckLine assess_theme(const ThemeFinding& theme);
CheckLine assess_unit(const UnitFinding& unit, HyprlandConfiguration configuration);
CheckLine assess_supervisor(const SupervisorFinding& supervisor, HyprlandConfiguration configuration,
                            Starter starter = Starter::hyprland);

// Every item, in the order a user should fix them.
std::vector<CheckLine> assess(const Findings& findings);

// Aligned marks and item names, each failing line followed by its fix, and
// a closing count.
std::string format_report(const std::vector<CheckLine>& lines);

}  // namespace tarsel::check
