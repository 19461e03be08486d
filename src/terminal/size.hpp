#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace tarsel::terminal {

struct TerminalSize {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    bool operator==(const TerminalSize&) const = default;
};

// TIOCGWINSZ on `controlling` (the controlling terminal; -1 when there is
// none), else on `output` (standard output), zero sizes included; when
// neither answers, `tput cols` and `tput lines`. The descriptors are only
// asked, never closed.
Result<TerminalSize> terminal_size(int controlling, int output);

}  // namespace tarsel::terminal
