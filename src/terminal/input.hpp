#pragma once

#include <chrono>

#include "compositor/error.hpp"
#include "terminal/input_event.hpp"

namespace tarsel::terminal {

// True when an event can be read now; false when none arrived within the
// time-out. Sets the input source up on first use.
Result<bool> poll_input(std::chrono::milliseconds timeout);

// The next event, waiting as long as it takes.
Result<InputEvent> read_input();

}  // namespace tarsel::terminal
