// Running a program to its end and capturing what it writes.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "base/system_calls.hpp"
#include "process/process.hpp"
#include "process/start.hpp"

namespace tarsel::process {

namespace {

// A read is offered all the spare capacity of the buffer, and the buffer
// grows (by at least this) only when less than a useful read's worth is
// spare: a short output (the clock's few bytes) stays in a small block, and
// the read that finds the end of an output uses the room the last one left
// instead of growing the buffer first.
constexpr std::size_t read_growth = 1024;
constexpr std::size_t least_spare_read = 128;

// One read from a pipe onto the end of `bytes`, straight into its storage.
// The pipe is closed at its end. More than `limit` bytes is an error.
Result<void> read_once(UniqueFd& fd, std::string& bytes, std::size_t limit) {
    const std::size_t used = bytes.size();
    const std::size_t spare = bytes.capacity() - used;
    const std::size_t room = spare >= least_spare_read ? spare : read_growth;
    Result<std::size_t> count = 0;
    bytes.resize_and_overwrite(used + room, [&](char* data, std::size_t) {
        count = sys::read(fd.get(), std::span(data + used, room), "from child output");
        return used + count.value_or(0);
    });
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count == 0) {
        fd.reset();
        return {};
    }
    if (bytes.size() > limit)
        return std::unexpected(Error::plain("read from child output: more than " + std::to_string(limit) + " bytes"));
    return {};
}

// Reads the piped streams to their end. With both piped they are read at
// once, so a child filling one of them never blocks while the other is
// being read; a single pipe is just read until its end. The descriptors
// stay in blocking mode: a pipe that poll reports readable (or hung up)
// gives its bytes or its end without waiting. With a deadline every read
// waits in poll first, and a child still holding its streams open when the
// deadline comes is an error with the code ETIMEDOUT (poll skips a stream
// already at its end: a negative descriptor).
Result<void> read_streams(StartedChild& child, CommandOutput& output, std::size_t limit,
                          std::optional<sys::Clock::time_point> deadline) {
    while ((child.output && child.error) || (deadline && (child.output || child.error))) {
        std::array<pollfd, 2> watched{pollfd{child.output ? child.output.get() : -1, POLLIN, 0},
                                      pollfd{child.error ? child.error.get() : -1, POLLIN, 0}};
        if (TARSEL_TRY(sys::poll(watched, deadline, "for child output")) == 0)
            return std::unexpected(Error::system("read from child output", ETIMEDOUT));
        if (watched[0].revents != 0) TARSEL_TRY(read_once(child.output, output.standard_output, limit));
        if (watched[1].revents != 0) TARSEL_TRY(read_once(child.error, output.standard_error, limit));
    }
    while (child.output) TARSEL_TRY(read_once(child.output, output.standard_output, limit));
    while (child.error) TARSEL_TRY(read_once(child.error, output.standard_error, limit));
    return {};
}

// A descriptor that becomes readable when the child ends (Linux 5.3 and
// later; always close-on-exec). Nothing where there is none: an older
// kernel, a sandbox that refuses the call, or no descriptor left. Made by
// the system call itself: glibc 2.36's <sys/pidfd.h> declares its wrapper
// without C linkage, so C++ cannot link to it.
UniqueFd open_pidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

// How often the end of a child is looked for when there is no pidfd to
// wait on.
constexpr std::chrono::milliseconds end_check_interval{10};

// The child's status once it has ended, or nothing when the deadline came
// first; the child is only reaped once it has ended.
Result<std::optional<WaitStatus>> wait_until(pid_t pid, sys::Clock::time_point deadline) {
    const UniqueFd pidfd = open_pidfd(pid);
    for (;;) {
        const std::optional<int> word = TARSEL_TRY(sys::waitpid(pid, WNOHANG, "for child"));
        if (word) return WaitStatus{*word};
        const auto now = sys::Clock::now();
        if (now >= deadline) return std::nullopt;
        std::array<pollfd, 1> watched{pollfd{pidfd ? pidfd.get() : -1, POLLIN, 0}};
        // Without a pidfd the poll watches nothing and is only a pause.
        const auto until = pidfd ? deadline : std::min(deadline, now + end_check_interval);
        TARSEL_TRY(sys::poll(watched, until, "for child end"));
    }
}

// The child's status once it has ended. With a deadline, a child still
// running when it comes is killed and reaped, and the run times out: a
// child that closed its streams (or never had them piped) but lingers on
// must not hold its caller past the limit either.
Result<WaitStatus> wait_for_end(pid_t pid, std::optional<sys::Clock::time_point> deadline) {
    if (!deadline) return wait_until_ended(pid);
    const auto ended = wait_until(pid, *deadline);
    if (ended && *ended) return **ended;
    // A child that is no longer ours to wait for was reaped elsewhere, and
    // its pid may already be another process's: it is never signalled.
    if (!ended && ended.error().code == ECHILD) return std::unexpected(ended.error());
    // Otherwise it is not reaped yet (still running, or the poll failed),
    // and its pid is still its own.
    ::kill(pid, SIGKILL);
    (void)wait_until_ended(pid);
    if (!ended) return std::unexpected(ended.error());
    return std::unexpected(Error::system("wait for child", ETIMEDOUT));
}

}  // namespace

Result<void> run(const std::string& program, Arguments arguments, const Streams& streams, CommandOutput& output) {
    output.standard_output.clear();
    output.standard_error.clear();
    StartedChild started = TARSEL_TRY(start_child(program, arguments, streams, Lifetime::independent));
    std::optional<sys::Clock::time_point> deadline;
    if (streams.time_limit) deadline = sys::Clock::now() + *streams.time_limit;
    auto read = read_streams(started, output, streams.capture_limit, deadline);
    // The child is reaped whatever happened to the pipes. One that was
    // refused may be writing on: it is killed first, and closing the pipes
    // makes any other child still writing end with EPIPE instead of blocking.
    // The deadline holds for the rest of its life as it held for the reads.
    if (!read) ::kill(started.pid, SIGKILL);
    started.output.reset();
    started.error.reset();
    auto status = read ? wait_for_end(started.pid, deadline) : wait_until_ended(started.pid);
    if (!read) return std::unexpected(read.error());
    if (!status) return std::unexpected(status.error());
    output.status = *status;
    return {};
}

Result<CommandOutput> run(const std::string& program, Arguments arguments, const Streams& streams) {
    CommandOutput output;
    TARSEL_TRY(run(program, arguments, streams, output));
    return output;
}

}  // namespace tarsel::process
