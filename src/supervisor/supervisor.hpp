#pragma once

#include <sys/types.h>

#include <variant>

#include "panels/panel_commands.hpp"

namespace tarsel::supervisor {

// Why a supervisor did not start: another one already runs for this
// Hyprland session. Its pid, or 0 when the lock file did not say.
struct AlreadyRunning {
    pid_t pid = 0;
};

// The compositor the supervisor was started in hung up its connection: the
// session is over. Every panel has been stopped and the lock let go.
struct CompositorEnded {};

using SupervisorEnd = std::variant<AlreadyRunning, CompositorEnded>;

// Supervisor mode: one bar panel per output, each running `program`, for as
// long as the compositor of WAYLAND_DISPLAY keeps the connection made at
// start (for ever without one). Returns when another supervisor of the same
// session holds the lock (two would start two bars on every output), or once
// the compositor has ended. A stop signal (SIGTERM, SIGINT, SIGHUP) stops every panel and ends
// the process by that signal.
SupervisorEnd run_supervisor(const panels::PanelProgram& program);

}  // namespace tarsel::supervisor
