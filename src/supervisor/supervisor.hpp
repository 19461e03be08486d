#pragma once

namespace tarsel::supervisor {

// Supervisor mode: one bar panel per output, forever.
[[noreturn]] void run_supervisor();

}  // namespace tarsel::supervisor
