/*
 * Diverts signals from normal delivery to a signalfd, with restore_mask_ marking the object that
 * must undo the block.
 */
#include "terminal/signal_descriptor.hpp"

#include <pthread.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <utility>

namespace tarsel::terminal {

Result<SignalDescriptor> SignalDescriptor::block(const sigset_t& signals) {
    SignalDescriptor made;
    if (const int failed = ::pthread_sigmask(SIG_BLOCK, &signals, &made.previous_mask_); failed != 0)
        return std::unexpected(Error::system("pthread_sigmask", failed));
    // Set before signalfd is called, so that made's destructor puts the old mask back if that call
    // fails.
    made.restore_mask_ = true;
    made.descriptor_.reset(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!made.descriptor_) return std::unexpected(Error::system("signalfd", errno));
    return made;
}

SignalDescriptor::SignalDescriptor(SignalDescriptor&& other) noexcept
    : descriptor_(std::move(other.descriptor_)),
      previous_mask_(other.previous_mask_),
      restore_mask_(std::exchange(other.restore_mask_, false)) {}

SignalDescriptor::~SignalDescriptor() {
    // Runs before descriptor_ is destroyed, so the mask is restored while the descriptor is still
    // open.
    if (restore_mask_) ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace tarsel::terminal
