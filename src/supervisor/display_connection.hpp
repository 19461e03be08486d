#pragma once

#include <poll.h>

#include <memory>
#include <optional>
#include <string>

struct wl_display;

namespace tarsel::supervisor {

// A client connection to the Wayland display the supervisor was started in.
// It asks the compositor nothing: it is held so that the compositor's end
// shows on it as a hang-up. Hyprland starts exec-once programs with a plain
// fork and stops none of them when it exits, so without it the supervisor
// would outlive its session and bring panels to the next compositor that
// takes the same display name.
class DisplayConnection {
public:
    // Connected to the display `name` names (WAYLAND_DISPLAY's value: a
    // socket in XDG_RUNTIME_DIR, or a path), or nothing when the name is
    // unset or empty, or no compositor accepts the connection. An unset
    // name never reaches libwayland, which would try "wayland-0" instead.
    static std::optional<DisplayConnection> connect(const std::optional<std::string>& name);

    // The connection's descriptor, to poll for POLLIN. Close-on-exec, so
    // that no panel started by the supervisor holds the connection.
    int fd() const;

    // After poll reported `events` on fd(): false once the compositor has
    // hung up or the connection has failed. What the compositor sent is read
    // and dispatched first (as nothing is asked, nothing but a protocol error
    // is expected).
    bool still_open(short events);

private:
    struct Disconnect {
        void operator()(wl_display* display) const;
    };

    explicit DisplayConnection(wl_display* display) : display_(display) {}

    std::unique_ptr<wl_display, Disconnect> display_;
};

}  // namespace tarsel::supervisor
