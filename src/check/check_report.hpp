#pragma once

// The decisions and the text of `tarsel --check`, from values only: what the
// probes found goes in, one line per item with its mark and its fix comes
// out. Nothing here runs a program or touches a file.

#include <compare>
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

struct KittyVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const KittyVersion&) const = default;
};

// The first kitty whose panel kitten makes the panels tarsel asks for on
// Wayland (center-sized edge, layers, focus policy, output name).
inline constexpr KittyVersion minimum_kitty_version{0, 42, 1};

// How long kitty's test panel may take to open and close again.
inline constexpr int test_panel_seconds = 10;

// The version in the first line of `kitty --version` ("kitty 0.26.5 created
// by Kovid Goyal"): two or three numbers after the word "kitty".
std::optional<KittyVersion> parse_kitty_version(std::string_view version_output);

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

struct Findings {
    ProgramRun monitors;  // hyprctl -j monitors
    std::optional<std::string> instance_signature;
    // Legacy unless a hyprland.lua exists.
    HyprlandConfiguration configuration = HyprlandConfiguration::legacy;
    // hyprctl dispatch 'hl.dsp.no_op()'; not asked when hyprctl did not
    // answer the monitors query.
    std::optional<ProgramRun> dispatch_no_op;
    ProgramRun kitty_version;  // kitty --version
    // A short-lived panel kitty was asked to open, as the bars are; only
    // with a Wayland display, and only of a kitty that passes the version
    // check.
    std::optional<ProgramRun> kitty_panel;
    // Where `tarsel` is found on this process's PATH, which kitty inherits.
    std::optional<std::filesystem::path> tarsel_found;
    ThemeFinding theme;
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

CheckLine assess_hyprctl(const ProgramRun& monitors);
CheckLine assess_session(const std::optional<std::string>& instance_signature, HyprlandConfiguration configuration);
CheckLine assess_dialect(const std::optional<ProgramRun>& dispatch_no_op);
CheckLine assess_kitty(const ProgramRun& kitty_version, const std::optional<ProgramRun>& kitty_panel = std::nullopt);
CheckLine assess_tarsel_on_path(const std::optional<std::filesystem::path>& found);
CheckLine assess_theme(const ThemeFinding& theme);
CheckLine assess_supervisor(const SupervisorFinding& supervisor, HyprlandConfiguration configuration);

// Every item, in the order a user should fix them.
std::vector<CheckLine> assess(const Findings& findings);

// Aligned marks and item names, each failing line followed by its fix, and
// a closing count.
std::string format_report(const std::vector<CheckLine>& lines);

}  // namespace tarsel::check
