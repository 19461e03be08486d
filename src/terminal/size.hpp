#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace tarsel::terminal {

struct TerminalSize {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    bool operator==(const TerminalSize&) const = default;
};

// TIOCGWINSZ on "/dev/tty", opened once and kept (or descriptor 1 while it
// cannot be opened), zero sizes included; `tput cols` and `tput lines` when the request fails.
Result<TerminalSize> terminal_size();

}  // namespace tarsel::terminal
