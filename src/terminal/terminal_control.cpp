#include "terminal/terminal_control.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/device.hpp"
#include "terminal/drawing.hpp"

namespace tarsel::terminal {

namespace {

// Process-wide: raw mode is switched by the main thread only.
struct RawModeState {
    bool active = false;
    termios saved{};
};

RawModeState& raw_mode_state() {
    static RawModeState state;
    return state;
}

Result<void> set_attributes(int fd, const termios& attributes) {
    for (;;) {
        if (::tcsetattr(fd, TCSANOW, &attributes) == 0) return {};
        if (errno != EINTR) return std::unexpected(Error::system("set terminal attributes", errno));
    }
}

Result<void> announce_taking(TerminalWriter& writer) {
    TARSEL_TRY(hide_cursor(writer));
    TARSEL_TRY(enable_mouse_capture(writer));
    TARSEL_TRY(enable_focus_reports(writer));
    return flush(writer);
}

Result<void> announce_release(TerminalWriter& writer) {
    TARSEL_TRY(reset_style(writer));
    TARSEL_TRY(show_cursor(writer));
    TARSEL_TRY(disable_focus_reports(writer));
    TARSEL_TRY(disable_mouse_capture(writer));
    return flush(writer);
}

}  // namespace

Result<void> enter_raw_mode() {
    RawModeState& state = raw_mode_state();
    if (state.active) return {};
    const Result<int> device = terminal_device();
    if (!device) return std::unexpected(device.error());

    termios original{};
    if (::tcgetattr(*device, &original) != 0) return std::unexpected(Error::system("get terminal attributes", errno));
    termios raw = original;
    ::cfmakeraw(&raw);
    TARSEL_TRY(set_attributes(*device, raw));

    state.saved = original;
    state.active = true;
    return {};
}

Result<void> leave_raw_mode() {
    RawModeState& state = raw_mode_state();
    if (!state.active) return {};
    const Result<int> device = terminal_device();
    if (!device) return std::unexpected(device.error());
    TARSEL_TRY(set_attributes(*device, state.saved));
    state.active = false;
    return {};
}

Result<TerminalGuard> take_terminal(TerminalWriter& writer) {
    TARSEL_TRY(enter_raw_mode());
    if (auto announced = announce_taking(writer); !announced) {
        // No guard exists yet to give the terminal back, and a raw terminal
        // without echo or line editing is unusable once we are gone.
        (void)leave_raw_mode();
        return std::unexpected(std::move(announced.error()));
    }
    return TerminalGuard(writer);
}

void release_terminal(TerminalWriter& writer) noexcept {
    // The attributes are restored even when the terminal no longer takes
    // our bytes: that is what leaves the user's shell usable.
    (void)announce_release(writer);
    (void)leave_raw_mode();
}

}  // namespace tarsel::terminal
