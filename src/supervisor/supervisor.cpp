#include "supervisor/supervisor.hpp"

#include <time.h>

#include <cerrno>

#include "supervisor/supervisor_pass.hpp"

namespace tarsel::supervisor {

namespace {

constexpr time_t pass_interval_seconds = 2;

// Sleeps until a deadline on the monotonic clock, so that a signal that
// interrupts the sleep neither shortens nor lengthens it, and a change of the
// wall clock has no effect.
void sleep_between_passes() {
    timespec deadline{};
    if (::clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
        // Cannot happen for the monotonic clock on Linux; a relative sleep
        // still keeps the passes apart.
        timespec remaining{pass_interval_seconds, 0};
        while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
        }
        return;
    }
    deadline.tv_sec += pass_interval_seconds;
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace

void run_supervisor() {
    BarPanels bar_panels;
    // The sleep follows the work: the first pass begins at once, and a slow
    // compositor answer delays the next pass instead of piling passes up.
    for (;;) {
        run_supervisor_pass(bar_panels);
        sleep_between_passes();
    }
}

}  // namespace tarsel::supervisor
