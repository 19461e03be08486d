#pragma once

#include <memory>
#include <string_view>

#include "support/pty/pty_process.hpp"
#include "support/standins.hpp"
#include "support/temp_dir.hpp"

namespace tarsel::testing {

// Two outputs, DP-1 showing workspace 1 of its two, HDMI-A-1 showing 3, in
// the state-keeping stand-in hyprctl's format.
inline constexpr std::string_view two_output_desktop =
    "monitor\tDP-1\t1\n"
    "monitor\tHDMI-A-1\t3\n"
    "workspace\t1\t1\tDP-1\n"
    "workspace\t2\t2\tDP-1\n"
    "workspace\t3\t3\tHDMI-A-1\n";

// A hyprctl that answers at once (DP-1 with workspace 1), without the
// state-keeping stand-in's awk.
inline constexpr std::string_view fast_hyprctl =
    "case \"$2\" in\n"
    "monitors) echo '[{\"name\":\"DP-1\",\"activeWorkspace\":{\"id\":1}}]' ;;\n"
    "workspaces) echo '[{\"id\":1,\"name\":\"1\",\"monitor\":\"DP-1\"}]' ;;\n"
    "esac";

// The set-up of `tarsel --bar --monitor DP-1` on a pseudo-terminal: stand-ins
// for hyprctl (the state-keeping one with the given state), date (12:34:56)
// and kitty (exits at once), an empty configuration folder, NO_COLOR unset.
// Tests change the stand-ins and options, then start it.
struct BarLaunch {
    StandIns standins;
    TempDir config;
    PtyOptions options;

    explicit BarLaunch(std::string_view hyprctl_state = two_output_desktop);

    std::unique_ptr<PtyProcess> start() const { return std::make_unique<PtyProcess>(options); }
};

}  // namespace tarsel::testing
