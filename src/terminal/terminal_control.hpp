#pragma once

#include <utility>

#include "base/error.hpp"
#include "terminal/writer.hpp"

namespace tarsel::terminal {

// Raw mode on the terminal device (descriptor 0 when it is a terminal,
// otherwise "/dev/tty"). Entering while active and leaving while inactive do
// nothing; the attributes are saved once, on the first entry.
Result<void> enter_raw_mode();
Result<void> leave_raw_mode();

// Style reset, cursor shown, focus and mouse reports off (58 bytes), then the
// saved attributes restored whatever happened to the writes. Never fails.
void release_terminal(TerminalWriter& writer) noexcept;

// The taken terminal: gives it back on every way out of the mode. Only
// take_terminal makes one, so a taken terminal always has its guard.
class TerminalGuard {
public:
    TerminalGuard(TerminalGuard&& other) noexcept : writer_(std::exchange(other.writer_, nullptr)) {}
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;
    TerminalGuard& operator=(TerminalGuard&&) = delete;
    ~TerminalGuard() {
        if (writer_ != nullptr) release_terminal(*writer_);
    }

private:
    friend Result<TerminalGuard> take_terminal(TerminalWriter& writer);
    explicit TerminalGuard(TerminalWriter& writer) : writer_(&writer) {}

    TerminalWriter* writer_;
};

// Raw mode, hidden cursor, mouse and focus reports (54 bytes), and the guard
// that undoes them. If a write fails after raw mode was entered, the saved
// attributes are restored before the error is returned, so the user's
// terminal is never left raw.
Result<TerminalGuard> take_terminal(TerminalWriter& writer);

}  // namespace tarsel::terminal
