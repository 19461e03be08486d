#pragma once

// What other programs and the kernel answer the doctor, read into values:
// kitty's and hyprctl's output, systemctl's state words, an environment
// block from /proc. Each reader takes the text as the program wrote it and
// says nothing of what the answer means for a bar; that is check_report's.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace tarsel::check {

// A program's release, as kitty and Hyprland number theirs.
struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const Version&) const = default;
};

// Two or three numbers joined by dots at the start of `text` ("0.57.0",
// "0.43", "0.42.1+git"); anything may follow them.
std::optional<Version> parse_version(std::string_view text);

// The version in the first line of `kitty --version` ("kitty 0.26.5 created
// by Kovid Goyal"): two or three numbers after the word "kitty".
std::optional<Version> parse_kitty_version(std::string_view version_output);

// kitty's first line that says what went wrong, its error output first:
// not blank, and not one of the notes it leaves when it finds no D-Bus
// session bus or systemd user bus, which a panel does not need. Nothing
// when it said nothing else.
std::optional<std::string> kitty_error_line(std::string_view standard_error, std::string_view standard_output);

// The version in `hyprctl -j version`'s object: its "version" member
// ("0.57.0"), or, from a Hyprland whose answer has none, its "tag"
// ("v0.41.2-b1"). Nothing for any other answer.
std::optional<Version> parse_hyprland_version(std::string_view json);

// The "configProvider" member of `hyprctl -j status`'s object (Hyprland
// 0.55 and later), as Hyprland names it ("lua"); nothing for any other
// answer.
std::optional<std::string> parse_config_provider(std::string_view json);

// Which dialect took `hyprctl dispatch hl.dsp.no_op()`: a Lua-configured
// Hyprland answers "ok"; one configured by hyprland.conf knows no such
// dispatcher and says "Invalid dispatcher", on either stream.
enum class DispatchAnswer { lua, legacy, neither };
DispatchAnswer read_dispatch_answer(std::string_view standard_output, std::string_view standard_error);

// The state word `systemctl is-enabled` printed first ("enabled",
// "disabled", ..., and "not-found" from systemd 254 on for a unit with no
// file); empty for any other output.
std::string_view unit_file_state(std::string_view is_enabled_output);

// The state word `systemctl is-active` printed first when a user manager
// answered ("active", "inactive", "failed", ...); empty for any other
// output.
std::string_view unit_activity(std::string_view is_active_output);

// A PATH as a process has it: its value, or nothing when its environment
// holds none (a search then takes /bin:/usr/bin, as the C library's does).
using PathValue = std::optional<std::string>;

// PATH in an environment block as /proc/PID/environ gives it: entries
// NAME=value, each ended by a null byte. The first PATH entry is the one
// getenv, and so every search for a program, takes.
PathValue path_in_environment(std::string_view block);

}  // namespace tarsel::check
