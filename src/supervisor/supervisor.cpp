#include "supervisor/supervisor.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <variant>

#include "base/system_calls.hpp"
#include "panels/supervisor_lock.hpp"
#include "supervisor/supervisor_pass.hpp"

namespace tarsel::supervisor {

namespace {

constexpr std::chrono::seconds pass_interval{2};

// The signals that end the supervisor and, with it, its panels: SIGTERM
// (systemd, kill), SIGINT (Ctrl-C in a terminal) and SIGHUP (the session
// went away). One the supervisor was started with ignored, as under nohup,
// stays ignored: that is what whoever started it asked for.
sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&signals, signal_number);
    }
    return signals;
}

// Waits until two seconds have passed on the monotonic clock (which a change
// of the wall clock does not move) or a stop signal is pending, whichever
// comes first. The stop signals are blocked, so they are taken here, on the
// supervisor's own thread, instead of by a handler in the middle of a pass.
// The signal taken, or 0 once the time is up (or the wait failed, which
// only ends this one pause).
int sleep_between_passes(const sigset_t& stop) {
    const auto deadline = sys::Clock::now() + pass_interval;
    const auto taken = sys::sigtimedwait(stop, deadline, "for a stop signal");
    return taken && *taken ? **taken : 0;
}

// Ends the process by the signal that asked for it, so that whoever started
// the supervisor sees the real cause in its wait status.
[[noreturn]] void end_by_signal(int signal_number) {
    ::signal(signal_number, SIG_DFL);
    // Still blocked: raising leaves it pending, and unblocking delivers it
    // with its default action, which ends the process.
    ::raise(signal_number);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    // Not reached; the shell's convention for a death by signal otherwise.
    ::_exit(128 + signal_number);
}

}  // namespace

AlreadyRunning run_supervisor() {
    // Held until the process ends, whichever way it ends. Without a runtime
    // folder, or when the lock file cannot be used, the supervisor runs
    // unlocked: a bar on every output matters more than the guard against
    // a second supervisor.
    std::optional<panels::SupervisorLock> lock;
    if (const auto path = panels::supervisor_lock_path_from_environment()) {
        auto taken = panels::take_supervisor_lock(*path);
        if (taken) {
            if (const auto* holder = std::get_if<panels::HeldBy>(&*taken)) return AlreadyRunning{holder->pid};
            lock.emplace(std::move(std::get<panels::SupervisorLock>(*taken)));
        }
    }

    const sigset_t stop = stop_signals();
    // A stop signal that arrives during a pass stays pending until the sleep
    // that follows, so a pass is never cut in half (a panel started but not
    // yet in the table would be left behind). Children are started with an
    // empty mask, so the panels do not inherit this.
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);

    BarPanels bar_panels;
    // The sleep follows the work: the first pass begins at once, and a slow
    // compositor answer delays the next pass instead of piling passes up.
    for (;;) {
        run_supervisor_pass(bar_panels);
        if (const int signal_number = sleep_between_passes(stop); signal_number != 0) {
            // Panels left running would have no supervisor, and the next
            // supervisor would start a second bar on every output.
            stop_every_panel(bar_panels);
            end_by_signal(signal_number);
        }
    }
}

}  // namespace tarsel::supervisor
