#include "terminal/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "terminal/drawing.hpp"

namespace tarsel::terminal {

namespace {

// The signals after which the process ends. Their default action ends it
// without giving the terminal back, so they are taken while a Terminal
// exists; the process then ends by the same signal once the terminal is
// back.
constexpr std::array terminating_signals{SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Sent back to the terminal when the theme pushed colours: OSC 104 resets
// the palette, 110, 111 and 112 the foreground, background and cursor
// colours, each ended by ST like the pushes.
constexpr std::string_view colour_reset = "\x1b]104\x1b\\\x1b]110\x1b\\\x1b]111\x1b\\\x1b]112\x1b\\";

Result<void> set_attributes(int fd, const termios& attributes) {
    for (;;) {
        if (::tcsetattr(fd, TCSANOW, &attributes) == 0) return {};
        if (errno != EINTR) return std::unexpected(Error::system("set terminal attributes", errno));
    }
}

bool ignored(int signal_number) {
    struct sigaction current {};
    return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

Error input_setup_error(int code) { return Error::system("Failed to initialize input reader", code); }

}  // namespace

Terminal::Terminal(const TerminalDevices& devices) : devices_(devices), writer_(devices.output, devices.colours) {}

Terminal::Terminal(Terminal&& other) noexcept
    : devices_(other.devices_),
      opened_controlling_(std::move(other.opened_controlling_)),
      writer_(std::move(other.writer_)),
      decoder_(std::move(other.decoder_)),
      events_(std::move(other.events_)),
      escape_deadline_(other.escape_deadline_),
      signals_(std::move(other.signals_)),
      previous_mask_(other.previous_mask_),
      restore_mask_(std::exchange(other.restore_mask_, false)),
      saved_(other.saved_),
      raw_(std::exchange(other.raw_, false)),
      taken_(std::exchange(other.taken_, false)),
      colours_pushed_(other.colours_pushed_),
      redraw_requested_(other.redraw_requested_),
      ending_signal_(other.ending_signal_) {}

Terminal::~Terminal() {
    release();
    (void)leave_raw_mode();
    // A terminating signal still pending is delivered here, after the
    // terminal was given back; that is the wanted order.
    if (restore_mask_) ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

Result<Terminal> Terminal::open() {
    UniqueFd controlling(::open("/dev/tty", O_RDWR | O_CLOEXEC));
    const int open_error = errno;
    TerminalDevices devices;
    if (::isatty(STDIN_FILENO) == 1)
        devices.input = STDIN_FILENO;
    else if (controlling)
        devices.input = controlling.get();
    else
        return std::unexpected(Error::system("open /dev/tty", open_error));
    devices.output = STDOUT_FILENO;
    devices.controlling = controlling.get();
    devices.colours = colour_use_for(std::getenv("NO_COLOR"));
    auto terminal = on(devices);
    if (terminal) terminal->opened_controlling_ = std::move(controlling);
    return terminal;
}

Result<Terminal> Terminal::on(const TerminalDevices& devices) {
    Terminal terminal(devices);
    TARSEL_TRY(terminal.prepare_signals());
    return terminal;
}

Result<void> Terminal::prepare_signals() {
    sigset_t caught;
    sigemptyset(&caught);
    sigaddset(&caught, SIGWINCH);
    sigaddset(&caught, SIGCONT);
    // An ignored signal stays ignored: whoever started us chose that (nohup,
    // or a test that wants to see the terminal go away by failing reads).
    for (const int signal_number : terminating_signals)
        if (!ignored(signal_number)) sigaddset(&caught, signal_number);
    if (const int failed = ::pthread_sigmask(SIG_BLOCK, &caught, &previous_mask_); failed != 0)
        return std::unexpected(input_setup_error(failed));
    restore_mask_ = true;
    signals_.reset(::signalfd(-1, &caught, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_) return std::unexpected(input_setup_error(errno));
    return {};
}

Result<void> Terminal::enter_raw_mode() {
    if (raw_) return {};
    termios original{};
    if (::tcgetattr(devices_.input, &original) != 0)
        return std::unexpected(Error::system("get terminal attributes", errno));
    termios raw = original;
    ::cfmakeraw(&raw);
    TARSEL_TRY(set_attributes(devices_.input, raw));
    saved_ = original;
    raw_ = true;
    return {};
}

Result<void> Terminal::leave_raw_mode() {
    if (!raw_) return {};
    TARSEL_TRY(set_attributes(devices_.input, saved_));
    raw_ = false;
    return {};
}

Result<void> Terminal::announce_taking() {
    TARSEL_TRY(hide_cursor(writer_));
    TARSEL_TRY(enable_mouse_capture(writer_));
    TARSEL_TRY(enable_focus_reports(writer_));
    return flush(writer_);
}

Result<void> Terminal::take() {
    TARSEL_TRY(enter_raw_mode());
    if (auto announced = announce_taking(); !announced) {
        // A raw terminal without echo or line editing is unusable once we
        // are gone.
        (void)leave_raw_mode();
        return std::unexpected(std::move(announced.error()));
    }
    taken_ = true;
    return {};
}

void Terminal::release() noexcept {
    if (!taken_) return;
    taken_ = false;
    // The attributes are restored even when the terminal no longer takes
    // our bytes: that is what leaves the user's shell usable.
    (void)[this]()->Result<void> {
        if (colours_pushed_) TARSEL_TRY(writer_.append(colour_reset));
        TARSEL_TRY(reset_style(writer_));
        TARSEL_TRY(show_cursor(writer_));
        TARSEL_TRY(disable_focus_reports(writer_));
        TARSEL_TRY(disable_mouse_capture(writer_));
        return flush(writer_);
    }
    ();
    (void)leave_raw_mode();
}

Result<bool> Terminal::poll_input(std::chrono::milliseconds timeout) {
    return wait(Clock::now() + std::max(timeout, std::chrono::milliseconds::zero()));
}

Result<bool> Terminal::poll_input_until(Clock::time_point deadline) { return wait(deadline); }

Result<InputEvent> Terminal::read_input() {
    for (;;) {
        TARSEL_TRY(wait(std::nullopt));
        if (auto event = next_decoded_event()) return std::move(*event);
    }
}

std::optional<InputEvent> Terminal::next_decoded_event() {
    if (events_.empty()) return std::nullopt;
    InputEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

void Terminal::queue_decoded_events() {
    while (auto event = decoder_.next_event()) events_.push_back(std::move(*event));
}

Result<bool> Terminal::handle_signals() {
    bool resized = false;
    bool continued = false;
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t count = ::read(signals_.get(), &info, sizeof info);
        if (count != static_cast<ssize_t>(sizeof info)) {
            if (count < 0 && errno == EINTR) continue;
            break;  // EAGAIN: all taken
        }
        const int signal_number = static_cast<int>(info.ssi_signo);
        if (signal_number == SIGWINCH)
            resized = true;
        else if (signal_number == SIGCONT)
            continued = true;
        else if (!ending_signal_)
            ending_signal_ = signal_number;
    }
    if (ending_signal_) return std::unexpected(Error::plain("ended by a signal"));
    if (continued && taken_) {
        // Stopped and continued: the shell gave the terminal its own modes
        // meanwhile. Raw mode from the attributes saved at the start, and the
        // reports switched on again.
        termios raw = saved_;
        ::cfmakeraw(&raw);
        TARSEL_TRY(set_attributes(devices_.input, raw));
        TARSEL_TRY(announce_taking());
        redraw_requested_ = true;
    }
    // Every notification so far is one size change: the size is asked once,
    // now, and the newest size is all that matters.
    if (resized) {
        const TerminalSize size = TARSEL_TRY(this->size());
        events_.push_back(ResizeEvent{size.columns, size.rows});
    }
    return continued && taken_;
}

Result<void> Terminal::read_terminal() {
    std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t count = ::read(devices_.input, buffer.data(), buffer.size());
        if (count > 0) {
            // Nothing read is ever the end of what the terminal sends: a
            // trailing lone ESC, ESC [ or ESC O is held, and becomes its key
            // (Escape, alt-[, alt-O) only when nothing follows within the
            // escape time.
            decoder_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)), InputEnd::more_waiting);
            queue_decoded_events();
            if (decoder_.held_is_a_key())
                escape_deadline_ = Clock::now() + escape_time;
            else
                escape_deadline_.reset();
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

Result<bool> Terminal::wait(std::optional<Clock::time_point> deadline) {
    for (;;) {
        if (!events_.empty()) return true;

        std::optional<Clock::time_point> wake = deadline;
        if (escape_deadline_ && (!wake || *escape_deadline_ < *wake)) wake = escape_deadline_;
        int timeout_ms = -1;
        if (wake) {
            const auto left = *wake - Clock::now();
            // Rounded up, so the wait never ends just short of the deadline
            // and turns into a run of zero-length waits.
            timeout_ms = left <= Clock::duration::zero()
                             ? 0
                             : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }

        std::array<pollfd, 2> entries{{{devices_.input, POLLIN, 0}, {signals_.get(), POLLIN, 0}}};
        const int ready = ::poll(entries.data(), entries.size(), timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;  // the loop recomputes the time left
            return std::unexpected(Error::system("wait for terminal input", errno));
        }
        if (entries[1].revents & POLLIN) {
            const bool continued = TARSEL_TRY(handle_signals());
            // The caller redraws before it waits again.
            if (continued) return false;
        }
        if (entries[0].revents & POLLNVAL)
            return std::unexpected(Error::plain("read from terminal: descriptor closed"));
        // A hang-up or error shows up in the read itself.
        if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            TARSEL_TRY(read_terminal());
            continue;
        }
        // Bytes waiting always win over the escape time: only a quiet
        // terminal turns a held ESC into the key.
        if (escape_deadline_ && Clock::now() >= *escape_deadline_) {
            escape_deadline_.reset();
            decoder_.feed({}, InputEnd::all_available);
            queue_decoded_events();
            continue;
        }
        // poll sleeps at least the time asked, rounded up to whole
        // milliseconds: a wait for the caller's deadline that timed out has
        // reached it, with no need to read the clock again.
        if (ready == 0 && deadline && wake == deadline) return false;
    }
}

Result<void> run_on_terminal(const std::function<Result<void>(Terminal&)>& mode) {
    std::optional<int> ending_signal;
    Result<void> result;
    {
        Terminal terminal = TARSEL_TRY(Terminal::open());
        TARSEL_TRY(terminal.take());
        result = mode(terminal);
        ending_signal = terminal.ending_signal();
    }
    // The terminal is back and the signals unblocked: end as the signal's
    // default action would have ended us.
    if (ending_signal) {
        ::signal(*ending_signal, SIG_DFL);
        ::raise(*ending_signal);
    }
    return result;
}

}  // namespace tarsel::terminal
