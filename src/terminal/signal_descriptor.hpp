#pragma once

#include <signal.h>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace tarsel::terminal {

// A set of signals blocked in the thread that made this and read from a
// descriptor instead, so that no handler and no process-wide variable is
// involved. When the owner goes, the descriptor is closed and the thread's
// mask is what it was before; a signal still pending then is delivered
// with its default action. Exactly one holder: a move hands both over.
class SignalDescriptor {
public:
    // The system's errno when the mask cannot be changed or the descriptor
    // cannot be made; the mask is as it was then.
    static Result<SignalDescriptor> block(const sigset_t& signals);

    SignalDescriptor(SignalDescriptor&& other) noexcept;
    SignalDescriptor(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(SignalDescriptor&&) = delete;
    ~SignalDescriptor();

    // Non-blocking; each read gives signalfd_siginfo records.
    int fd() const { return descriptor_.get(); }

private:
    SignalDescriptor() = default;

    UniqueFd descriptor_;
    sigset_t previous_mask_{};
    bool restore_mask_ = false;
};

}  // namespace tarsel::terminal
