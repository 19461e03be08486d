#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "supervisor/panel_standins.hpp"
#include "support/standins.hpp"

extern char** environ;

namespace tarsel::supervisor {
namespace {

using namespace supervisor_testing;
using ::testing::UnorderedElementsAre;

// Signal settings the supervisor is started with, as a parent may hand them
// down through exec.
struct InheritedSignals {
    std::vector<int> ignored;
    std::vector<int> blocked;
};

// The built program in supervisor mode, its standard output and error on one
// pipe. Its panels are orphaned when it is killed; the test process becomes
// their "subreaper" meanwhile, so that they come back to it and can be
// stopped and collected instead of leaking.
class SupervisorProgram {
public:
    explicit SupervisorProgram(const testing::StandIns& standins, const InheritedSignals& inherited = {})
        : standins_(standins) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) return;
        output_ = output[0];
        char name[] = "tarsel";
        char* argv[] = {name, nullptr};
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal_number : inherited.blocked) sigaddset(&blocked, signal_number);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int input = ::open("/dev/null", O_RDONLY);
            ::dup2(input, 0);
            ::dup2(output[1], 1);
            ::dup2(output[1], 2);
            for (const int signal_number : inherited.ignored) ::signal(signal_number, SIG_IGN);
            ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
            // The environment carries the PATH with the stand-ins first.
            ::execve(TARSEL_BINARY, argv, environ);
            ::_exit(127);
        }
        ::close(output[1]);
        ::fcntl(output_, F_SETFL, O_NONBLOCK);
    }

    ~SupervisorProgram() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // Only the panels that are children of this process now are still
        // running (the others were reaped), so no unrelated process that got
        // a recycled pid is ever signalled.
        for (const StartedPanel& panel : started_panels(standins_)) {
            const auto state = process_state(panel.pid);
            if (!state || state->parent != ::getpid()) continue;
            ::kill(panel.pid, SIGKILL);
            ::waitpid(panel.pid, nullptr, 0);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        if (output_ >= 0) ::close(output_);
    }

    SupervisorProgram(const SupervisorProgram&) = delete;
    SupervisorProgram& operator=(const SupervisorProgram&) = delete;

    pid_t pid() const { return pid_; }

    bool running() {
        if (pid_ <= 0 || status_) return false;
        int word = 0;
        if (::waitpid(pid_, &word, WNOHANG) != pid_) return true;
        status_ = word;
        return false;
    }

    // The wait status once the program has ended, or nothing after the
    // time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 5s) {
        eventually([&] { return !running(); }, timeout);
        return status_;
    }

    std::string printed() {
        std::string bytes;
        char chunk[4096];
        ssize_t count;
        while ((count = ::read(output_, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(count));
        return bytes;
    }

private:
    const testing::StandIns& standins_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    int output_ = -1;
};

std::map<std::string, pid_t> by_output(const std::vector<StartedPanel>& panels) {
    std::map<std::string, pid_t> result;
    for (const StartedPanel& panel : panels) result[panel.output_name] = panel.pid;
    return result;
}

// Panels of this stand-in kitty that are still running (zombies count as
// ended).
std::size_t running_panel_count(const testing::StandIns& standins) {
    std::size_t running = 0;
    for (const StartedPanel& panel : started_panels(standins)) {
        const auto state = process_state(panel.pid);
        if (state && state->state != 'Z') ++running;
    }
    return running;
}

using SupervisorProgramTest = SupervisorDesktop;

TEST_F(SupervisorProgramTest, KeepsOnePanelPerOutputSilentlyAcrossAChangeOfOutputs) {
    SupervisorProgram program(standins);
    ASSERT_GT(program.pid(), 0);

    const auto first = wait_for_started_panels(standins, 2);
    ASSERT_EQ(first.size(), 2u) << "the first pass started no panels";
    EXPECT_THAT(arguments_of(first), UnorderedElementsAre(bar_panel_words("DP-1"), bar_panel_words("HDMI-A-1")));
    const pid_t hdmi_panel = by_output(first).at("HDMI-A-1");

    // HDMI-A-1 unplugged, DP-2 plugged in: within one more pass the new
    // output has its panel and the old panel has been killed and reaped.
    standins.set_hyprctl_state(monitors_state({"DP-1", "DP-2"}));
    EXPECT_TRUE(eventually([&] { return started_panels(standins).size() >= 3 && is_gone(hdmi_panel); }, 5s));

    const auto panels = started_panels(standins);
    ASSERT_EQ(panels.size(), 3u);
    EXPECT_EQ(panels.back().output_name, "DP-2");
    EXPECT_EQ(by_output(panels).at("DP-1"), by_output(first).at("DP-1")) << "DP-1's panel was restarted";
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.printed(), "");
}

class SupervisorStopSignalTest : public SupervisorProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(SupervisorStopSignalTest, StopsEveryPanelThenEndsByTheSignal) {
    const int stop_signal = GetParam();
    {
        SupervisorProgram program(standins);
        ASSERT_GT(program.pid(), 0);
        const auto first = wait_for_started_panels(standins, 2);
        ASSERT_EQ(first.size(), 2u);

        // The supervisor sleeps two seconds between passes; the signal must
        // cut that sleep short, well within the time-out.
        ::kill(program.pid(), stop_signal);
        const auto status = program.wait_exit(1500ms);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFSIGNALED(*status)) << "exit status " << WEXITSTATUS(*status);
        if (WIFSIGNALED(*status)) {
            EXPECT_EQ(WTERMSIG(*status), stop_signal);
        }
        // Killed and reaped by the supervisor before it ended: not even a
        // zombie handed over to this process.
        for (const StartedPanel& panel : first) EXPECT_TRUE(is_gone(panel.pid)) << "panel of " << panel.output_name;
        EXPECT_EQ(program.printed(), "");
    }

    // A new supervisor, no longer kept out by the lock, gives each output
    // one bar again, not a second one.
    SupervisorProgram again(standins);
    ASSERT_EQ(wait_for_started_panels(standins, 4).size(), 4u);
    EXPECT_EQ(running_panel_count(standins), 2u);
}

INSTANTIATE_TEST_SUITE_P(Signals, SupervisorStopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// SIGCHLD ignored by a parent (the kernel then reaps every child at once and
// each wait fails) and a blocked SIGTERM survive exec; the supervisor must
// still start its panels and still end on SIGTERM.
TEST_F(SupervisorProgramTest, InheritedSignalSettingsAreReset) {
    SupervisorProgram program(standins, {.ignored = {SIGCHLD}, .blocked = {SIGTERM}});
    ASSERT_GT(program.pid(), 0);
    const auto panels = wait_for_started_panels(standins, 2);
    EXPECT_THAT(arguments_of(panels), UnorderedElementsAre(bar_panel_words("DP-1"), bar_panel_words("HDMI-A-1")));

    ::kill(program.pid(), SIGTERM);
    const auto status = program.wait_exit();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    for (const StartedPanel& panel : panels) EXPECT_TRUE(is_gone(panel.pid)) << "panel of " << panel.output_name;
}

// One supervisor per Hyprland session, as with "exec =" in place of
// "exec-once =": the second says who runs and ends, and no bar is doubled.
// A supervisor of another session is no obstacle.
TEST_F(SupervisorProgramTest, SecondSupervisorOfTheSessionEndsWithTheFirstsPid) {
    SupervisorProgram first(standins);
    ASSERT_EQ(wait_for_started_panels(standins, 2).size(), 2u);

    SupervisorProgram second(standins);
    const auto status = second.wait_exit(10s);
    ASSERT_TRUE(status) << "the second supervisor kept running";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(second.printed(), "tarsel: a supervisor is already running for this Hyprland session (pid " +
                                    std::to_string(first.pid()) + ")\n");
    EXPECT_EQ(started_panels(standins).size(), 2u) << "a panel was doubled";
    EXPECT_EQ(running_panel_count(standins), 2u);
    EXPECT_TRUE(first.running());

    testing::ScopedEnvironment other_session("HYPRLAND_INSTANCE_SIGNATURE", "supervisor-test-other");
    SupervisorProgram other(standins);
    EXPECT_EQ(wait_for_started_panels(standins, 4).size(), 4u) << "another session's supervisor was kept out";
    EXPECT_TRUE(other.running());
}

// The lock goes with the supervisor even when it is killed outright and its
// panels, which must not have inherited the lock, outlive it for a moment.
TEST_F(SupervisorProgramTest, LockIsFreeOnceTheSupervisorIsKilled) {
    // Kept in scope: its destructor would stop the orphaned panels, which
    // must stay while the next supervisor starts.
    SupervisorProgram first(standins);
    ASSERT_EQ(wait_for_started_panels(standins, 2).size(), 2u);
    ::kill(first.pid(), SIGKILL);
    ASSERT_TRUE(first.wait_exit());

    SupervisorProgram next(standins);
    EXPECT_TRUE(eventually([&] { return started_panels(standins).size() >= 4 || !next.running(); }, 10s));
    EXPECT_TRUE(next.running()) << "refused: " << next.printed();
    EXPECT_EQ(next.printed(), "");
}

}  // namespace
}  // namespace tarsel::supervisor
