#pragma once

// The system calls that can be interrupted by a signal, each wrapped once:
// a call interrupted before it did anything (EINTR) is made again, and a
// failure comes back as an Error whose text starts with the call's name and
// goes on with what the caller says it was doing, as "read from terminal"
// or "waitpid for child". Waits are given as a deadline rather than a
// timeout, so that a wait made again after an interruption ends when the
// first one would have.
//
// Nothing here is cached or kept: each function is the one call (or a few
// calls of it) and nothing else.

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace tarsel::sys {

using Clock = std::chrono::steady_clock;

// The bytes read, 0 at the end of the input. A descriptor in non-blocking
// mode with nothing to read gives the error EAGAIN.
Result<std::size_t> read(int fd, std::span<char> buffer, std::string_view doing);

// The bytes written, which may be fewer than given. A descriptor in
// non-blocking mode that takes nothing now gives the error EAGAIN.
Result<std::size_t> write(int fd, std::string_view bytes, std::string_view doing);

// The number of entries with events, 0 when the deadline passed first;
// without a deadline it waits as long as it takes. The wait is rounded up
// to whole milliseconds, so it never ends short of the deadline.
Result<int> poll(std::span<pollfd> entries, std::optional<Clock::time_point> deadline, std::string_view doing);

// The status word of the child reaped, or nothing when `options` holds
// WNOHANG and the child is still running.
Result<std::optional<int>> waitpid(pid_t pid, int options, std::string_view doing);

// tcsetattr with TCSANOW.
Result<void> tcsetattr(int fd, const termios& attributes, std::string_view doing);

// The signal of `signals` taken (it must be blocked), or nothing when the
// deadline passed first. Unlike most waits, Linux ends this one with EINTR
// even without a handler, when the process is stopped and continued.
Result<std::optional<int>> sigtimedwait(const sigset_t& signals, Clock::time_point deadline, std::string_view doing);

}  // namespace tarsel::sys
