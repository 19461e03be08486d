#pragma once

#include <sys/types.h>

namespace tarsel::supervisor {

// Why a supervisor did not start: another one already runs for this
// Hyprland session. Its pid, or 0 when the system did not say.
struct AlreadyRunning {
    pid_t pid = 0;
};

// Supervisor mode: one bar panel per output, forever. Returns only when
// another supervisor of the same session holds the lock; two would start
// two bars on every output.
AlreadyRunning run_supervisor();

}  // namespace tarsel::supervisor
