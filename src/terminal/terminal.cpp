#include "terminal/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>
#include <utility>

#include "base/environment.hpp"
#include "base/system_calls.hpp"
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

bool ignored(int signal_number) {
    struct sigaction current {};
    return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

Error input_setup_error(int code) { return Error::system("Failed to initialize input reader", code); }

}  // namespace

Terminal::Terminal(const TerminalDevices& devices, SignalDescriptor signals)
    : devices_(devices),
      signals_(std::move(signals)),
      raw_mode_(devices.input),
      writer_(devices.output, devices.colours) {}

// The members give back raw mode and then the signal mask, in that order:
// a terminating signal still pending is delivered after the terminal was
// given back, which is the wanted order.
Terminal::~Terminal() { release(); }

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
    devices.colours = colour_use_for(environment_value("NO_COLOR"));
    auto terminal = on(devices);
    if (terminal) terminal->opened_controlling_ = std::move(controlling);
    return terminal;
}

Result<Terminal> Terminal::on(const TerminalDevices& devices) {
    sigset_t caught;
    sigemptyset(&caught);
    sigaddset(&caught, SIGWINCH);
    sigaddset(&caught, SIGCONT);
    // An ignored signal stays ignored: whoever started us chose that (nohup,
    // or a test that wants to see the terminal go away by failing reads).
    for (const int signal_number : terminating_signals)
        if (!ignored(signal_number)) sigaddset(&caught, signal_number);
    auto signals = SignalDescriptor::block(caught);
    if (!signals) return std::unexpected(input_setup_error(signals.error().code));
    return Terminal(devices, std::move(*signals));
}

Result<void> Terminal::announce_taking() {
    TARSEL_TRY(hide_cursor(writer_));
    TARSEL_TRY(enable_mouse_capture(writer_));
    TARSEL_TRY(enable_focus_reports(writer_));
    return flush(writer_);
}

Result<void> Terminal::take() {
    TARSEL_TRY(raw_mode_.enter());
    if (auto announced = announce_taking(); !announced) {
        // A raw terminal without echo or line editing is unusable once we
        // are gone.
        (void)raw_mode_.leave();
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
    (void)raw_mode_.leave();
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
        auto count = sys::read(signals_.fd(), std::span(reinterpret_cast<char*>(&info), sizeof info), "from signals");
        if (!count && count.error().code == EAGAIN) break;  // all taken
        if (!count) return std::unexpected(std::move(count.error()));
        // A signal descriptor hands out whole records only.
        if (*count != sizeof info) break;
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
        TARSEL_TRY(raw_mode_.enter_again());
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
    const auto count = sys::read(devices_.input, buffer, "from terminal");
    if (!count) {
        if (count.error().code == EAGAIN || count.error().code == EWOULDBLOCK) return {};
        return std::unexpected(std::move(count.error()));
    }
    // The other end of the terminal is gone: report it rather than wake up
    // for ever on a descriptor that will never give another byte.
    if (*count == 0) return std::unexpected(Error::plain("read from terminal: end of input"));
    // Nothing read is ever the end of what the terminal sends: a trailing
    // lone ESC, ESC [ or ESC O is held, and becomes its key (Escape, alt-[,
    // alt-O) only when nothing follows within the escape time.
    decoder_.feed(std::string_view(buffer.data(), *count), InputEnd::more_waiting);
    queue_decoded_events();
    if (decoder_.held_is_a_key())
        escape_deadline_ = Clock::now() + escape_time;
    else
        escape_deadline_.reset();
    return {};
}

Result<bool> Terminal::wait(std::optional<Clock::time_point> deadline) {
    for (;;) {
        if (!events_.empty()) return true;

        std::optional<Clock::time_point> wake = deadline;
        if (escape_deadline_ && (!wake || *escape_deadline_ < *wake)) wake = escape_deadline_;

        std::array<pollfd, 2> entries{{{devices_.input, POLLIN, 0}, {signals_.fd(), POLLIN, 0}}};
        const int ready = TARSEL_TRY(sys::poll(entries, wake, "for terminal input"));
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
