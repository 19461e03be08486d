#include "terminal/input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>
#include <optional>

#include "base/unique_fd.hpp"
#include "process/process.hpp"
#include "terminal/device.hpp"
#include "terminal/input_decoder.hpp"
#include "terminal/size.hpp"

namespace tarsel::terminal {

namespace {

using Clock = std::chrono::steady_clock;

// Write end of the size-change pipe, for the signal handler.
volatile sig_atomic_t size_change_pipe = -1;

// Only an async-signal-safe write: the waiting side does the rest. A full
// pipe already says "the size changed", so a failed write loses nothing.
void on_window_change(int) {
    const int saved_errno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(size_change_pipe, &byte, 1);
    errno = saved_errno;
}

// The terminal device, the size-change notification and the decoder; set up
// on first use and kept for the life of the process.
class InputSource {
public:
    static Result<InputSource*> instance();

    // Waits until an event is ready or the deadline (none: for ever)
    // passes. True when an event is ready.
    Result<bool> wait(std::optional<Clock::time_point> deadline);
    InputEvent take_event();

private:
    static Result<InputSource> set_up();
    Result<void> read_terminal();
    Result<void> handle_size_change();

    int terminal_ = STDIN_FILENO;  // the terminal device, never closed here
    UniqueFd size_change_read_;
    UniqueFd size_change_write_;
    InputDecoder decoder_;
    std::deque<InputEvent> events_;
};

Result<InputSource> InputSource::set_up() {
    InputSource source;
    const Result<int> device = terminal_device();
    if (!device) return std::unexpected(device.error());
    source.terminal_ = *device;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(Error::system("pipe2", errno));
    source.size_change_read_.reset(ends[0]);
    source.size_change_write_.reset(ends[1]);
    size_change_pipe = ends[1];

    struct sigaction action {};
    action.sa_handler = on_window_change;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Through the process layer, which resets it in every child it starts.
    if (auto installed = process::set_signal_action(SIGWINCH, action); !installed) {
        size_change_pipe = -1;
        return std::unexpected(installed.error());
    }
    return source;
}

Result<InputSource*> InputSource::instance() {
    // Set up once; a failure is final and every later call reports it.
    static std::optional<InputSource> source = [] () -> std::optional<InputSource> {
        auto made = set_up();
        if (!made) return std::nullopt;
        return std::move(*made);
    }();
    if (!source) return std::unexpected(Error::plain("Failed to initialize input reader"));
    return &*source;
}

bool more_bytes_waiting(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

Result<void> InputSource::read_terminal() {
    std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t count = ::read(terminal_, buffer.data(), buffer.size());
        if (count > 0) {
            // A lone ESC at the end of a read is the escape key unless more
            // bytes already wait behind it.
            const bool filled = static_cast<std::size_t>(count) == buffer.size();
            const InputEnd end =
                filled && more_bytes_waiting(terminal_) ? InputEnd::more_waiting : InputEnd::all_available;
            decoder_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)), end);
            while (auto event = decoder_.next_event()) events_.push_back(std::move(*event));
            return {};
        }
        // The other end of the terminal is gone: report it rather than wake
        // up for ever on a descriptor that will never give another byte.
        if (count == 0) return std::unexpected(Error::plain("read from terminal: end of input"));
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
        return std::unexpected(Error::system("read from terminal", errno));
    }
}

Result<void> InputSource::handle_size_change() {
    // Every notification so far is one size change: the size is asked once,
    // now, and the newest size is all that matters.
    std::array<char, 64> drain;
    while (::read(size_change_read_.get(), drain.data(), drain.size()) > 0) {
    }
    auto size = terminal_size();
    if (!size) return std::unexpected(size.error());
    events_.push_back(ResizeEvent{size->columns, size->rows});
    return {};
}

Result<bool> InputSource::wait(std::optional<Clock::time_point> deadline) {
    for (;;) {
        if (!events_.empty()) return true;

        int timeout_ms = -1;
        if (deadline) {
            const auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                timeout_ms = 0;
            } else {
                // Rounded up, so the wait never ends just short of the
                // deadline and turns into a run of zero-length waits.
                timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
        }

        std::array<pollfd, 2> entries{{{terminal_, POLLIN, 0}, {size_change_read_.get(), POLLIN, 0}}};
        const int ready = ::poll(entries.data(), entries.size(), timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;  // the loop recomputes the time left
            return std::unexpected(Error::system("wait for terminal input", errno));
        }
        if (ready == 0) {
            if (timeout_ms == 0 || Clock::now() >= *deadline) return false;
            continue;
        }
        if (entries[1].revents & POLLIN) TARSEL_TRY(handle_size_change());
        if (entries[0].revents & POLLNVAL) return std::unexpected(Error::plain("read from terminal: descriptor closed"));
        // A hang-up or error shows up in the read itself.
        if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) TARSEL_TRY(read_terminal());
    }
}

InputEvent InputSource::take_event() {
    InputEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

}  // namespace

Result<bool> poll_input(std::chrono::milliseconds timeout) {
    auto source = InputSource::instance();
    if (!source) return std::unexpected(source.error());
    const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds::zero());
    return (*source)->wait(deadline);
}

Result<bool> poll_input_until(Clock::time_point deadline) {
    auto source = InputSource::instance();
    if (!source) return std::unexpected(source.error());
    return (*source)->wait(deadline);
}

Result<InputEvent> read_input() {
    auto source = InputSource::instance();
    if (!source) return std::unexpected(source.error());
    TARSEL_TRY((*source)->wait(std::nullopt));
    return (*source)->take_event();
}

}  // namespace tarsel::terminal
