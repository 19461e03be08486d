#include "supervisor/supervisor.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/environment.hpp"
#include "base/system_calls.hpp"
#include "base/unique_fd.hpp"
#include "panels/supervisor_lock.hpp"
#include "supervisor/display_connection.hpp"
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

// What ended a pause between passes: the time was up (nothing set), a stop
// signal was taken, or the compositor hung up.
struct PauseEnd {
    int stop_signal = 0;
    bool compositor_gone = false;
};

// The stop signal read from the descriptor, or 0 when there was none to read.
int read_stop_signal(int signal_descriptor) {
    signalfd_siginfo taken{};
    std::span<char> record(reinterpret_cast<char*>(&taken), sizeof taken);
    const auto count = sys::read(signal_descriptor, record, "a stop signal");
    return count && *count == sizeof taken ? static_cast<int>(taken.ssi_signo) : 0;
}

// Waits until two seconds have passed on the monotonic clock (which a change
// of the wall clock does not move), a stop signal is pending or the
// compositor hangs up, whichever comes first. The stop signals are blocked,
// so they are taken here, on the supervisor's own thread, instead of by a
// handler in the middle of a pass: from the signal descriptor, polled with
// the display connection, or, without a descriptor, with sigtimedwait (and
// no display watched). A failed wait only ends this one pause.
PauseEnd pause_between_passes(const sigset_t& stop, const UniqueFd& signal_descriptor,
                              std::optional<DisplayConnection>& display) {
    const auto deadline = sys::Clock::now() + pass_interval;
    if (!signal_descriptor) {
        const auto taken = sys::sigtimedwait(stop, deadline, "for a stop signal");
        return {.stop_signal = taken && *taken ? **taken : 0};
    }
    // poll passes over an entry whose descriptor is -1.
    std::array<pollfd, 2> entries{pollfd{signal_descriptor.get(), POLLIN, 0},
                                  pollfd{display ? display->fd() : -1, POLLIN, 0}};
    for (;;) {
        const auto ready = sys::poll(entries, deadline, "for a stop signal or the compositor");
        if (!ready || *ready == 0) return {};
        // A signal descriptor that is ready but gives nothing ends the pause
        // rather than being polled again at once.
        if ((entries[0].revents & POLLIN) != 0) return {.stop_signal = read_stop_signal(signal_descriptor.get())};
        if (entries[1].revents != 0 && !display->still_open(entries[1].revents)) return {.compositor_gone = true};
    }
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

SupervisorEnd run_supervisor(const panels::PanelProgram& program) {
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
    // A stop signal that arrives during a pass stays pending until the pause
    // that follows, so a pass is never cut in half (a panel started but not
    // yet in the table would be left behind). Children are started with an
    // empty mask, so the panels do not inherit this.
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    // Close-on-exec like every descriptor here, so no panel holds it.
    const UniqueFd signal_descriptor(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));

    // Made before the first panel starts and held for the supervisor's life.
    // Without a display (a supervisor started by hand or by a test), or when
    // nobody accepts the connection, the supervisor keeps its passes going
    // until it is stopped, as a failed query of the outputs never ends it.
    std::optional<DisplayConnection> display;
    if (signal_descriptor) {
        const auto name = environment_value("WAYLAND_DISPLAY");
        display = DisplayConnection::connect(name ? std::optional<std::string>(*name) : std::nullopt);
    }

    BarPanels bar_panels;
    // The pause follows the work: the first pass begins at once, and a slow
    // compositor answer delays the next pass instead of piling passes up.
    for (;;) {
        run_supervisor_pass(bar_panels, program);
        const PauseEnd end = pause_between_passes(stop, signal_descriptor, display);
        if (end.stop_signal == 0 && !end.compositor_gone) continue;
        // Panels left running would have no supervisor, and the next
        // supervisor would start a second bar on every output.
        stop_every_panel(bar_panels);
        if (end.stop_signal != 0) end_by_signal(end.stop_signal);
        // The session is over: the lock and the connection go as this
        // returns, and the process ends with status 0.
        return CompositorEnded{};
    }
}

}  // namespace tarsel::supervisor
