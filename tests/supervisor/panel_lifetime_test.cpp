#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "supervisor/panel_standins.hpp"
#include "support/standins.hpp"

extern char** environ;

namespace tarsel::supervisor {
namespace {

using namespace supervisor_testing;

bool has_ended(pid_t pid) {
    const auto state = process_state(pid);
    return !state || state->state == 'Z';
}

// SIGKILL gives the supervisor no chance to stop its panels itself: the
// kernel ends them, as each was started to end with it. Otherwise a new
// supervisor would add a second bar on every output.
TEST(PanelLifetimeTest, KilledSupervisorLeavesNoPanel) {
    testing::StandIns standins;
    standins.add_hyprctl(monitors_state({"DP-1", "HDMI-A-1"}));
    add_kitty(standins);
    const testing::ScopedEnvironment path("PATH", standins.path_value());
    // Orphaned panels come back to this process, to be collected here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    char name[] = "tarsel";
    char* argv[] = {name, nullptr};
    const pid_t supervisor = ::fork();
    ASSERT_GE(supervisor, 0);
    if (supervisor == 0) {
        const int null_device = ::open("/dev/null", O_RDWR);
        for (int stream = 0; stream < 3; ++stream) ::dup2(null_device, stream);
        ::execve(TARSEL_BINARY, argv, environ);
        ::_exit(127);
    }

    const std::vector<StartedPanel> panels = wait_for_started_panels(standins, 2);
    ::kill(supervisor, SIGKILL);
    ::waitpid(supervisor, nullptr, 0);

    EXPECT_EQ(panels.size(), 2u);
    for (const StartedPanel& panel : panels) {
        EXPECT_TRUE(eventually([&] { return has_ended(panel.pid); })) << "panel " << panel.output_name;
        // Left running only if the test failed; collected either way.
        ::kill(panel.pid, SIGKILL);
        ::waitpid(panel.pid, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace tarsel::supervisor
