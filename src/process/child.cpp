// The child once started: its handle, waiting for it and killing it, and
// the signal state every child is started with.

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "base/system_calls.hpp"
#include "process/process.hpp"
#include "process/start.hpp"

namespace tarsel::process {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

namespace {

Result<std::optional<WaitStatus>> wait_pid(pid_t pid, int options) {
    const std::optional<int> word = TARSEL_TRY(sys::waitpid(pid, options, "for child"));
    if (!word) return std::nullopt;
    return WaitStatus{*word};
}

// Bit n-1 stands for signal n. Signal dispositions belong to the whole
// process, and so does this record of the ones set here.
constexpr std::uint64_t signal_bit(int signal_number) { return std::uint64_t{1} << (signal_number - 1); }
std::atomic<std::uint64_t> ignored_here{0};

// Only a moved-from handle has no process; its pid, -1, would be a whole
// group of processes to kill and waitpid.
Error no_process_error(std::string_view operation) {
    return Error::plain(std::string(operation) + ": the handle holds no process");
}

}  // namespace

Result<WaitStatus> wait_until_ended(pid_t pid) {
    const std::optional<WaitStatus> status = TARSEL_TRY(wait_pid(pid, 0));
    return *status;
}

Result<std::optional<WaitStatus>> try_wait_child(ChildProcess& child) {
    if (child.status()) return child.status();
    if (child.pid() <= 0) return std::unexpected(no_process_error("wait for child"));
    const std::optional<WaitStatus> status = TARSEL_TRY(wait_pid(child.pid(), WNOHANG));
    if (status) child.status_ = *status;
    return status;
}

Result<WaitStatus> wait_child(ChildProcess& child) {
    if (child.status()) return *child.status();
    if (child.pid() <= 0) return std::unexpected(no_process_error("wait for child"));
    const WaitStatus status = TARSEL_TRY(wait_until_ended(child.pid()));
    child.status_ = status;
    return status;
}

Result<void> kill_child(ChildProcess& child) {
    // A reaped pid may already belong to another process: never signal it.
    if (child.status()) return {};
    if (child.pid() <= 0) return std::unexpected(no_process_error("kill child"));
    if (::kill(child.pid(), SIGKILL) != 0) return std::unexpected(Error::system("kill child", errno));
    return {};
}

std::uint64_t signals_to_reset() { return ignored_here.load(std::memory_order_acquire); }

Result<void> ignore_signal(int signal_number) {
    if (signal_number < 1 || signal_number > 64) return std::unexpected(Error::system("sigaction", EINVAL));
    // Remembered before it is set, so that no child starts between the two
    // with the signal ignored but not put back.
    ignored_here.fetch_or(signal_bit(signal_number), std::memory_order_acq_rel);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(signal_number, &ignore, nullptr) != 0) return std::unexpected(Error::system("sigaction", errno));
    return {};
}

}  // namespace tarsel::process
