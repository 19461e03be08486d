/*
 * Runs each system call in a loop that ends on a result or on an error other than EINTR, which
 * failure() turns into an Error from the call's name, the caller's words and the errno. The two
 * waits with a deadline work out the time left again on each pass through time_left(), so repeated
 * signals do not stretch them. No state is kept from one call to the next.
 */
#include "base/system_calls.hpp"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

namespace tarsel::sys {

namespace {

// The errno comes in as an argument, so it is read before the string work here can overwrite it.
// An empty `doing` leaves the bare call name.
Error failure(std::string_view call, std::string_view doing, int code) {
    std::string what(call);
    if (!doing.empty()) what.append(" ").append(doing);
    return Error::system(std::move(what), code);
}

// The time left until the deadline, never negative.
Clock::duration time_left(Clock::time_point deadline) {
    // A deadline already passed gives zero, with which poll and sigtimedwait look once and return;
    // a negative timeout would make poll wait without end.
    return std::max(deadline - Clock::now(), Clock::duration::zero());
}

}  // namespace

Result<std::size_t> read(int fd, std::span<char> buffer, std::string_view doing) {
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return std::unexpected(failure("read", doing, errno));
    }
}

Result<std::size_t> write(int fd, std::string_view bytes, std::string_view doing) {
    for (;;) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return std::unexpected(failure("write", doing, errno));
    }
}

Result<int> poll(std::span<pollfd> entries, std::optional<Clock::time_point> deadline, std::string_view doing) {
    for (;;) {
        int timeout_ms = -1;
        if (deadline) {
            // Rounded up, so that the wait never ends just short of the
            // deadline and turns into a run of zero-length waits.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(time_left(*deadline)).count();
            // poll takes an int, so a count too large for one is capped instead of wrapping to a
            // negative number.
            timeout_ms = static_cast<int>(std::min<decltype(left)>(left, std::numeric_limits<int>::max()));
        }
        const int ready = ::poll(entries.data(), entries.size(), timeout_ms);
        if (ready >= 0) return ready;
        if (errno != EINTR) return std::unexpected(failure("poll", doing, errno));
    }
}

Result<std::optional<int>> waitpid(pid_t pid, int options, std::string_view doing) {
    for (;;) {
        int word = 0;
        const pid_t reaped = ::waitpid(pid, &word, options);
        if (reaped > 0) return word;
        if (reaped == 0) return std::nullopt;
        if (errno != EINTR) return std::unexpected(failure("waitpid", doing, errno));
    }
}

Result<void> tcsetattr(int fd, const termios& attributes, std::string_view doing) {
    for (;;) {
        if (::tcsetattr(fd, TCSANOW, &attributes) == 0) return {};
        if (errno != EINTR) return std::unexpected(failure("tcsetattr", doing, errno));
    }
}

Result<std::optional<int>> sigtimedwait(const sigset_t& signals, Clock::time_point deadline, std::string_view doing) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(time_left(deadline));
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        // timespec wants whole seconds and a remainder below one second: 2.5 s left becomes 2 and
        // 500000000.
        const timespec timeout{static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
        const int taken = ::sigtimedwait(&signals, nullptr, &timeout);
        if (taken > 0) return taken;
        // EAGAIN is how sigtimedwait reports that the time ran out.
        if (errno == EAGAIN) return std::nullopt;
        if (errno != EINTR) return std::unexpected(failure("sigtimedwait", doing, errno));
    }
}

}  // namespace tarsel::sys
