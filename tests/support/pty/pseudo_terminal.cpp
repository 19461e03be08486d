/*
 * Opens a pseudo-terminal pair of a given size, changes that size and writes input to the master
 * end.
 */
#include "support/pty/pseudo_terminal.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tarsel::testing {

PseudoTerminal::PseudoTerminal(std::uint16_t columns, std::uint16_t rows) {
    int master_fd = -1;
    int slave_fd = -1;
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    // The size goes in with the opening, so a program started later sees the right one from its
    // first query.
    if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    master.reset(master_fd);
    slave.reset(slave_fd);
    ::fcntl(master_fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_fd, F_SETFD, FD_CLOEXEC);
}

void PseudoTerminal::resize(std::uint16_t columns, std::uint16_t rows) const {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ::ioctl(master.get(), TIOCSWINSZ, &size);
}

void PseudoTerminal::send(std::string_view bytes) const {
    // One write may take only part of the bytes: if 3 of 5 are written, the last 2 go out on the
    // next pass.
    while (!bytes.empty()) {
        const ssize_t written = ::write(master.get(), bytes.data(), bytes.size());
        if (written < 0) {
            // The master may be non-blocking; a full buffer drains as the
            // program reads.
            if (errno == EINTR || errno == EAGAIN) continue;
            throw std::runtime_error("write to pseudo-terminal failed");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace tarsel::testing
