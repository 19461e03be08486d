#include "terminal/device.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/unique_fd.hpp"

namespace tarsel::terminal {

Result<int> terminal_device() {
    if (::isatty(STDIN_FILENO) == 1) return STDIN_FILENO;
    // Opened once: the bar asks for the size at every refresh, and opening
    // and closing "/dev/tty" each time would cost two system calls for
    // nothing. The power-menu waiters never touch the terminal, but the
    // lock keeps the first opening safe whoever calls.
    static std::mutex opening;
    static UniqueFd controlling;
    const std::lock_guard lock(opening);
    if (!controlling) {
        controlling.reset(::open("/dev/tty", O_RDWR | O_CLOEXEC));
        if (!controlling) return std::unexpected(Error::system("open /dev/tty", errno));
    }
    return controlling.get();
}

}  // namespace tarsel::terminal
