/*
 * Swaps a terminal device between its saved and raw attributes, with active_ telling whether
 * saved_ is still owed to the device.
 */
#include "terminal/raw_mode.hpp"

#include <cerrno>
#include <utility>

#include "base/system_calls.hpp"

namespace tarsel::terminal {

namespace {

termios raw_version_of(const termios& attributes) {
    termios raw = attributes;
    ::cfmakeraw(&raw);
    return raw;
}

}  // namespace

RawMode::RawMode(RawMode&& other) noexcept
    : fd_(other.fd_), saved_(other.saved_), active_(std::exchange(other.active_, false)) {}

RawMode::~RawMode() { (void)leave(); }

Result<void> RawMode::enter() {
    if (active_) return {};
    termios original{};
    if (::tcgetattr(fd_, &original) != 0) return std::unexpected(Error::system("tcgetattr on terminal", errno));
    TARSEL_TRY(sys::tcsetattr(fd_, raw_version_of(original), "on terminal"));
    // Recorded only once the switch has succeeded, so a failed enter() leaves nothing to undo.
    saved_ = original;
    active_ = true;
    return {};
}

Result<void> RawMode::leave() {
    if (!active_) return {};
    TARSEL_TRY(sys::tcsetattr(fd_, saved_, "on terminal"));
    // Reached only on success, so after a failed restore a later leave() or the destructor tries
    // again.
    active_ = false;
    return {};
}

Result<void> RawMode::enter_again() {
    if (!active_) return {};
    return sys::tcsetattr(fd_, raw_version_of(saved_), "on terminal");
}

}  // namespace tarsel::terminal
