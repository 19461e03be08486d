#include "supervisor/display_connection.hpp"

#include <fcntl.h>
#include <wayland-client-core.h>

namespace tarsel::supervisor {

void DisplayConnection::Disconnect::operator()(wl_display* display) const { wl_display_disconnect(display); }

std::optional<DisplayConnection> DisplayConnection::connect(const std::optional<std::string>& name) {
    if (!name || name->empty()) return std::nullopt;
    wl_display* const display = wl_display_connect(name->c_str());
    if (display == nullptr) return std::nullopt;
    DisplayConnection connection(display);
    // libwayland makes its socket with SOCK_CLOEXEC, and sets the flag on a
    // socket handed down in WAYLAND_SOCKET; the flag is checked all the same,
    // since a panel that inherited the connection would hold it after the
    // supervisor is gone.
    const int fd = connection.fd();
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ((flags & FD_CLOEXEC) == 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0)) return std::nullopt;
    return connection;
}

int DisplayConnection::fd() const { return wl_display_get_fd(display_.get()); }

bool DisplayConnection::still_open(short events) {
    if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
    if ((events & POLLIN) == 0) return true;
    // Events already queued are dispatched before a read may be prepared.
    while (wl_display_prepare_read(display_.get()) != 0) {
        if (wl_display_dispatch_pending(display_.get()) < 0) return false;
    }
    // libwayland reads without blocking; the end of the stream (the
    // compositor closed its side) is an error here.
    if (wl_display_read_events(display_.get()) < 0) return false;
    return wl_display_dispatch_pending(display_.get()) >= 0 && wl_display_get_error(display_.get()) == 0;
}

}  // namespace tarsel::supervisor
