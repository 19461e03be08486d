#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "supervisor/panel_standins.hpp"
#include "support/standins.hpp"

extern char** environ;

namespace tarsel::supervisor {
namespace {

using namespace supervisor_testing;
using ::testing::UnorderedElementsAre;

// The built program in supervisor mode, its standard output and error on one
// pipe. Its panels are orphaned when it is killed; the test process becomes
// their "subreaper" meanwhile, so that they come back to it and can be
// stopped and collected instead of leaking.
class SupervisorProgram {
public:
    explicit SupervisorProgram(const testing::StandIns& standins) : standins_(standins) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) return;
        output_ = output[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, output[1], 2);
        char name[] = "tarsel";
        char* argv[] = {name, nullptr};
        // The environment carries the PATH with the stand-ins first.
        if (::posix_spawn(&pid_, TARSEL_BINARY, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        ::fcntl(output_, F_SETFL, O_NONBLOCK);
    }

    ~SupervisorProgram() {
        if (pid_ > 0) {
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
        int word = 0;
        return pid_ > 0 && ::waitpid(pid_, &word, WNOHANG) == 0;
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
    int output_ = -1;
};

std::map<std::string, pid_t> by_output(const std::vector<StartedPanel>& panels) {
    std::map<std::string, pid_t> result;
    for (const StartedPanel& panel : panels) result[panel.output_name] = panel.pid;
    return result;
}

TEST(SupervisorProgramTest, KeepsOnePanelPerOutputSilentlyAcrossAChangeOfOutputs) {
    testing::StandIns standins;
    standins.add_hyprctl(monitors_state({"DP-1", "HDMI-A-1"}));
    add_kitty(standins);
    testing::ScopedEnvironment path("PATH", standins.path_value());

    SupervisorProgram program(standins);
    ASSERT_GT(program.pid(), 0);

    const auto first = wait_for_started_panels(standins, 2, 1s);
    ASSERT_EQ(first.size(), 2u) << "no panels within a second";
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

}  // namespace
}  // namespace tarsel::supervisor
