#pragma once

#include <cstdint>
#include <string_view>

#include "base/unique_fd.hpp"

namespace tarsel::testing {

// A pseudo-terminal pair, both ends close-on-exec: the test keeps the master
// and gives the slave to whatever runs "inside" the terminal.
struct PseudoTerminal {
    UniqueFd master;
    UniqueFd slave;

    explicit PseudoTerminal(std::uint16_t columns = 80, std::uint16_t rows = 24);

    // Changes the window size; the kernel sends SIGWINCH to the terminal's
    // foreground process group.
    void resize(std::uint16_t columns, std::uint16_t rows) const;
    // Writes all of `bytes` as terminal input.
    void send(std::string_view bytes) const;
};

}  // namespace tarsel::testing
