#pragma once

#include <termios.h>

#include "base/error.hpp"

namespace tarsel::terminal {

// Raw mode on one terminal device and the way back from it: the attributes
// found on entry are saved, and put back on leaving or, at the latest, when
// the owner goes. Exactly one holder: a move hands the duty to put them back
// to the new one.
class RawMode {
public:
    // On a device that must outlive this; not raw yet.
    explicit RawMode(int fd) : fd_(fd) {}
    RawMode(RawMode&& other) noexcept;
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    RawMode& operator=(RawMode&&) = delete;
    ~RawMode();

    // Entering while raw does nothing, so the first attributes stay the
    // ones put back; leaving while not raw does nothing either.
    Result<void> enter();
    Result<void> leave();
    // Raw again, made from the saved attributes, after someone else changed
    // the device's (a shell restores its own when it stops a job). Does
    // nothing while not raw.
    Result<void> enter_again();

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

}  // namespace tarsel::terminal
