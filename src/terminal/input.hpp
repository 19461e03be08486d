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

// The same, waiting until a point of the monotonic clock: a loop that has
// something due at a known time waits once for input or that time, instead
// of waking up in slices to look at the clock.
Result<bool> poll_input_until(std::chrono::steady_clock::time_point deadline);

// The next event, waiting as long as it takes.
Result<InputEvent> read_input();

}  // namespace tarsel::terminal
