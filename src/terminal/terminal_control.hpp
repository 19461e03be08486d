#pragma once

#include "base/error.hpp"
#include "terminal/writer.hpp"

namespace tarsel::terminal {

// Raw mode on the terminal device (descriptor 0 when it is a terminal,
// otherwise "/dev/tty"). Entering while active and leaving while inactive do
// nothing; the attributes are saved once, on the first entry.
Result<void> enter_raw_mode();
Result<void> leave_raw_mode();

// Raw mode, hidden cursor, mouse and focus reports (54 bytes). If a write
// fails after raw mode was entered, the saved attributes are restored before
// the error is returned, so the user's terminal is never left raw.
Result<void> take_terminal(TerminalWriter& writer);

// Style reset, cursor shown, focus and mouse reports off (58 bytes), then the
// saved attributes restored whatever happened to the writes. Never fails.
void release_terminal(TerminalWriter& writer) noexcept;

// Created right after take_terminal succeeded; gives the terminal back on
// every way out of the mode.
class TerminalGuard {
public:
    explicit TerminalGuard(TerminalWriter& writer) : writer_(writer) {}
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;
    ~TerminalGuard() { release_terminal(writer_); }

private:
    TerminalWriter& writer_;
};

}  // namespace tarsel::terminal
