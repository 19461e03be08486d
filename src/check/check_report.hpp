#pragma once

// The decisions and the text of `tarsel --check`, from values only: what the
// probes found goes in, one line per item with its mark and its fix comes
// out. Nothing here runs a program or touches a file.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "check/program_answers.hpp"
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

// The PATH on which the programs the bars run (hyprctl, kitty) are looked
// for, and whose it is.
struct SessionPath {
    // The running supervisor's pid, when its environment was read: tarsel
    // never changes its environment, so its panels and their bars get
    // exactly this PATH. Nothing when this process's own was used.
    std::optional<pid_t> supervisor_pid;
    PathValue value;
    // Why this process's PATH was used, when it was.
    std::string reason;
    bool operator==(const SessionPath&) const = default;
};

// A supervisor's environment block, or why it could not be read.
using EnvironmentReading = std::expected<std::string, std::string>;

// The supervisor's PATH when one runs and its environment was read
// (`supervisor_environment`, read only of a holder whose pid is known);
// this process's (`own`) otherwise.
SessionPath choose_session_path(const SupervisorFinding& supervisor,
                                const std::optional<EnvironmentReading>& supervisor_environment, PathValue own);

// The report's first line: whose PATH the programs were looked for on, and
// why when it is not the supervisor's, and its value.
std::string session_path_note(const SessionPath& path);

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
    // The PATH hyprctl and kitty are looked for on.
    SessionPath session_path;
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

CheckLine assess_hyprctl(const SessionPath& path, const ProgramRun& monitors);
CheckLine assess_hyprland(const std::optional<ProgramRun>& version, const std::optional<ProgramRun>& status,
                          HyprlandConfiguration files_configuration);
CheckLine assess_session(const std::optional<std::string>& instance_signature);
CheckLine assess_dialect(const std::optional<ProgramRun>& dispatch_no_op);
CheckLine assess_kitty(const SessionPath& path, const ProgramRun& kitty_version,
                       const std::optional<ProgramRun>& kitty_panel = std::nullopt);
CheckLine assess_theme(const ThemeFinding& theme);
CheckLine assess_unit(const UnitFinding& unit, HyprlandConfiguration configuration);
CheckLine assess_supervisor(const SupervisorFinding& supervisor, HyprlandConfiguration configuration,
                            Starter starter = Starter::hyprland);

// Every item, in the order a user should fix them.
std::vector<CheckLine> assess(const Findings& findings);

// The note first, then aligned marks and item names, each failing line
// followed by its fix, and a closing count.
std::string format_report(std::string_view note, const std::vector<CheckLine>& lines);

}  // namespace tarsel::check
