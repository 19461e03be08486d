#pragma once

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "terminal/input_decoder.hpp"
#include "terminal/input_event.hpp"
#include "terminal/raw_mode.hpp"
#include "terminal/signal_descriptor.hpp"
#include "terminal/size.hpp"
#include "terminal/writer.hpp"

namespace tarsel::terminal {

// The descriptors a terminal is made of. None is owned by the Terminal.
struct TerminalDevices {
    // Raw mode and input.
    int input = -1;
    // Where the writer writes.
    int output = -1;
    // The controlling terminal, asked first for the size (-1: none).
    int controlling = -1;
    ColourUse colours = ColourUse::colours;
};

// The terminal a mode draws on and reads from, and everything that goes
// with it: the device, the attributes saved when raw mode was entered, the
// writer, the input decoder with its unfinished bytes and its decoded
// events, and the signals that concern the terminal. Each mode owns one and
// passes it to whatever draws or reads; destroying it gives all of it back.
//
// Signals: while a Terminal exists, SIGWINCH, SIGCONT, and those of SIGTERM,
// SIGINT, SIGHUP and SIGQUIT that were not ignored at its creation are
// blocked in the creating thread and read from a signal descriptor by the
// input wait (see SignalDescriptor).
// Threads created meanwhile inherit the blocked set, so the signals wait
// for the wait. Child processes get an empty mask when they are started.
class Terminal {
public:
    using Clock = std::chrono::steady_clock;

    // How long a lone ESC, ESC [ or ESC O at the end of what was read waits
    // for the rest of a sequence before it is taken as its key (Escape,
    // alt-[, alt-O). Terminals send a sequence in one write, but a backed-up
    // terminal or a busy reader can split it at any byte.
    static constexpr std::chrono::milliseconds escape_time{50};

    // This process's terminal: standard input when it is a terminal, else
    // "/dev/tty" (whose failure to open is the error); output on standard
    // output; colours as NO_COLOR says. "/dev/tty" is kept open for the size.
    static Result<Terminal> open();

    // A terminal made of the given descriptors, which must outlive it.
    // Failing to prepare the input wait gives "Failed to initialize input
    // reader" with its cause.
    static Result<Terminal> on(const TerminalDevices& devices);

    // A move hands over everything that is given back at the end: raw
    // mode, the signal mask and the taken terminal; the Terminal moved from
    // gives back nothing.
    Terminal(Terminal&& other) noexcept = default;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    Terminal& operator=(Terminal&&) = delete;
    ~Terminal();

    // Raw mode, hidden cursor, mouse and focus reports. If a write fails
    // after raw mode was entered, the saved attributes are restored before
    // the error is returned, so the terminal is never left raw.
    Result<void> take();
    // The colours the theme pushed reset (only if any were pushed), style
    // reset, cursor shown, focus and mouse reports off, then the saved
    // attributes restored whatever happened to the writes. Never fails;
    // does nothing unless taken. The destructor calls it.
    void release() noexcept;

    // Raw mode alone. Entering while active and leaving while inactive do
    // nothing; the attributes are saved on entry.
    Result<void> enter_raw_mode() { return raw_mode_.enter(); }
    Result<void> leave_raw_mode() { return raw_mode_.leave(); }

    TerminalWriter& writer() { return writer_; }

    // The mode pushed theme colours: they are reset when the terminal is
    // given back.
    void note_colours_pushed() { colours_pushed_ = true; }

    // True when an event can be read now; false when none arrived before
    // the deadline, or at once after the process was continued from a stop
    // (see take_redraw_request). Bytes of an unfinished sequence are kept
    // for the next call and do not extend the wait. A terminating signal
    // is an error, and ending_signal() then names it.
    Result<bool> poll_input(std::chrono::milliseconds timeout);
    Result<bool> poll_input_until(Clock::time_point deadline);
    // The next event, waiting as long as it takes.
    Result<InputEvent> read_input();
    // The next event already decoded, without reading or waiting.
    std::optional<InputEvent> next_decoded_event();

    // True once after the process was continued from a stop: the terminal
    // has been taken again (a shell restores its own modes when it stops a
    // job), and everything on it must be drawn again.
    bool take_redraw_request() { return std::exchange(redraw_requested_, false); }

    // The terminating signal that ended the wait, if one did.
    std::optional<int> ending_signal() const { return ending_signal_; }

    // The controlling terminal's size, else the output's, else `tput`'s.
    Result<TerminalSize> size() const { return terminal_size(devices_.controlling, devices_.output); }

private:
    Terminal(const TerminalDevices& devices, SignalDescriptor signals);
    Result<void> announce_taking();
    Result<bool> wait(std::optional<Clock::time_point> deadline);
    // True when the process was continued and the terminal taken again.
    Result<bool> handle_signals();
    Result<void> read_terminal();
    void queue_decoded_events();

    // Whether the terminal is taken, with one holder like the owners below:
    // a move hands it over, so that only one Terminal gives it back.
    class TakenFlag {
    public:
        TakenFlag() = default;
        TakenFlag(TakenFlag&& other) noexcept : taken_(std::exchange(other.taken_, false)) {}
        TakenFlag& operator=(bool taken) {
            taken_ = taken;
            return *this;
        }
        explicit operator bool() const { return taken_; }

    private:
        bool taken_ = false;
    };

    // Destroyed in reverse: the signals are unblocked only after raw mode
    // was left, and raw mode is left after the terminal was given back
    // (the destructor's release).
    TerminalDevices devices_;
    // "/dev/tty" when this process opened it.
    UniqueFd opened_controlling_;
    SignalDescriptor signals_;
    RawMode raw_mode_;
    TerminalWriter writer_;
    InputDecoder decoder_;
    std::deque<InputEvent> events_;
    // When the key now held (a lone ESC, ESC [ or ESC O) is handed out.
    std::optional<Clock::time_point> escape_deadline_;

    TakenFlag taken_;
    bool colours_pushed_ = false;
    bool redraw_requested_ = false;
    std::optional<int> ending_signal_;
};

// Runs a mode on this process's terminal, opened and taken first. When a
// terminating signal ended the mode, the terminal is given back and the
// process then ends by that same signal, as it would have without us.
Result<void> run_on_terminal(const std::function<Result<void>(Terminal&)>& mode);

}  // namespace tarsel::terminal
