#pragma once

#include "base/error.hpp"

namespace tarsel::terminal {

// The terminal this process draws on and reads from: standard input when it
// is a terminal, otherwise the controlling terminal "/dev/tty", opened on
// first use and kept for the life of the process (close-on-exec). Raw mode,
// input and the size query all use this one choice. A failed open is not
// kept, so a later call tries again.
Result<int> terminal_device();

}  // namespace tarsel::terminal
