#pragma once

#include <chrono>

#include "base/error.hpp"
#include "terminal/input_event.hpp"

namespace tarsel::terminal {

// Input comes from descriptor 0 when it is a terminal, else from "/dev/tty",
// plus a resize event for each batch of SIGWINCH signals. The source is set
// up on the first call of either operation; when that fails, every call
// fails with "Failed to initialize input reader". End of input (the
// terminal went away) and read errors are errors, so a mode ends instead of
// waking up for ever.

// True when an event can be read now; false when none arrived within the
// time-out. Bytes of an unfinished sequence are kept for the next call but
// do not extend the wait.
Result<bool> poll_input(std::chrono::milliseconds timeout);

// The next event, waiting as long as it takes.
Result<InputEvent> read_input();

}  // namespace tarsel::terminal
