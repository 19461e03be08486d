// What the entry does for every mode, seen from outside: the real binary in
// bar mode on a pseudo-terminal, with stand-ins for hyprctl, date and kitty
// on a PATH that holds nothing else.
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/bar_launch.hpp"
#include "support/processes.hpp"

namespace tarsel::entry {
namespace {

using namespace std::chrono_literals;
using testing::PtyProcess;

constexpr std::string_view release_bytes =
    "\x1b[0m\x1b[?25h\x1b[?1004l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

const char* const one_workspace =
    "monitor\tDP-1\t1\n"
    "workspace\t1\t1\tDP-1\n";

// A parent may start the program with SIGCHLD ignored (the kernel then reaps
// children itself and every wait fails) and with signals blocked; both
// survive exec. The bar must still draw, refresh, and die of a SIGTERM.
TEST(EntryProgramTest, InheritedSignalSettingsAreReset) {
    testing::BarLaunch setting(one_workspace);
    setting.options.ignored_signals = {SIGCHLD};
    setting.options.blocked_signals = {SIGTERM, SIGHUP};
    PtyProcess bar(setting.options);

    ASSERT_TRUE(bar.wait_for_output(" 1 ")) << "no first frame; stderr: " << bar.error_output();
    // A later refresh shows a workspace that appeared after the first one.
    const std::size_t first_frame_end = bar.output().size();
    setting.standins.set_hyprctl_state(std::string(one_workspace) + "workspace\t7\t7\tDP-1\n");
    EXPECT_TRUE(bar.wait_for_output(" 7 ", 5s, first_frame_end)) << "no refresh; stderr: " << bar.error_output();

    ::kill(bar.pid(), SIGTERM);
    const auto status = bar.wait_exit();
    ASSERT_TRUE(status) << "SIGTERM stayed blocked";
    EXPECT_TRUE(WIFSIGNALED(*status));
    if (WIFSIGNALED(*status)) {
        EXPECT_EQ(WTERMSIG(*status), SIGTERM);
    }
}

// An endless answer is refused at its limit like any failed answer, within
// an address space far below what reading it whole would take: the bar draws
// no workspace, carries on, and shows them again once the answer is sane.
TEST(EntryProgramTest, EndlessAnswerIsRefusedAndTheBarCarriesOn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit allows";
#endif
    testing::BarLaunch setting(std::string(one_workspace) + "raw\tworkspaces\t/dev/zero\n");
    // Far above what the bar needs, far below what the answer takes.
    setting.options.address_space_limit = 256ull << 20;
    PtyProcess bar(setting.options);

    ASSERT_TRUE(bar.wait_for_output("12:34:56", 20s)) << "no frame; stderr: " << bar.error_output();
    EXPECT_EQ(bar.output().find(" 1 "), std::string::npos);
    setting.standins.set_hyprctl_state(one_workspace);
    EXPECT_TRUE(bar.wait_for_output(" 1 ", 20s)) << "stderr: " << bar.error_output();
    EXPECT_EQ(bar.error_output(), "");
}

struct MissingOutputCase {
    const char* name;
    std::string hyprctl_state;
    std::string expected_error;
};

class MissingOutputTest : public ::testing::TestWithParam<MissingOutputCase> {};

// A bar typed by hand with a name the compositor does not list says so
// once, after giving the terminal back, and still ends with status 0.
TEST_P(MissingOutputTest, IsNamedOnceWithTheListedOutputs) {
    testing::BarLaunch setting(GetParam().hyprctl_state);
    setting.options.arguments = {"--bar", "--monitor", "WRONG"};
    PtyProcess bar(setting.options);

    const auto status = bar.wait_exit(10s);
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(bar.error_output(), GetParam().expected_error);
    EXPECT_TRUE(bar.wait_for_output(release_bytes)) << "terminal not released";
    EXPECT_TRUE(testing::same_attributes(bar.attributes(), bar.original_attributes()));
}

INSTANTIATE_TEST_SUITE_P(
    Bar, MissingOutputTest,
    ::testing::Values(MissingOutputCase{"TwoOutputs", "monitor\tDP-1\t1\nmonitor\tHDMI-A-1\t2\n",
                                        "tarsel: no output named WRONG (outputs: DP-1, HDMI-A-1)\n"},
                      MissingOutputCase{"FailingHyprctl", "monitor\tDP-1\t1\nexit\tmonitors\t1\n",
                                        "tarsel: no output named WRONG (hyprctl listed no outputs)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An output unplugged while its bar runs ends the bar without a word, as
// the supervisor expects of the bars it starts.
TEST(EntryProgramTest, OutputGoneLaterEndsSilently) {
    testing::BarLaunch setting(one_workspace);
    PtyProcess bar(setting.options);
    ASSERT_TRUE(bar.wait_for_output(" 1 ")) << "no first frame; stderr: " << bar.error_output();

    setting.standins.set_hyprctl_state("monitor\tHDMI-A-1\t2\n");
    const auto status = bar.wait_exit(10s);
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(bar.error_output(), "");
}

// Requests count only as the one argument: any other list, whatever it
// holds, still starts the supervisor, which starts a bar panel.
TEST(EntryProgramTest, OtherArgumentListsStillStartTheSupervisor) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"foo"}, {"--help", "x"}, {"x", "--version"}, {"-v"}}) {
        testing::StandIns standins;
        standins.add_hyprctl(one_workspace);
        standins.add("kitty", "exit 0");
        testing::TempDir runtime;
        testing::PtyOptions options;
        options.arguments = arguments;
        options.environment = {{"PATH", standins.path_value()},
                               {"XDG_RUNTIME_DIR", runtime.path().string()},
                               {"HYPRLAND_INSTANCE_SIGNATURE", "entry-test"}};
        PtyProcess supervisor(options);

        EXPECT_TRUE(testing::eventually([&] { return !standins.calls("kitty").empty(); }, 10s))
            << arguments.front() << ": no panel started; stderr: " << supervisor.error_output();
        ::kill(supervisor.pid(), SIGTERM);
        EXPECT_TRUE(supervisor.wait_exit(10s)) << arguments.front();
    }
}

// Started with descriptors 0 to 2 closed, the bar still runs: they are
// reopened on /dev/null first, so "/dev/tty", opened next, does not land on
// descriptor 0 to 2 and the frames go to a descriptor 1 that exists. It
// reads its keys from "/dev/tty" and quits on q with status 0.
TEST(EntryProgramTest, ClosedStandardDescriptorsAreReopened) {
    testing::BarLaunch setting(one_workspace);
    setting.options.closed_descriptors = {0, 1, 2};
    PtyProcess bar(setting.options);
    // Raw mode shows that the terminal was taken.
    ASSERT_TRUE(testing::eventually([&] {
        return !testing::same_attributes(bar.attributes(), bar.original_attributes());
    })) << "the terminal was never taken";
    ASSERT_TRUE(testing::eventually([&] { return setting.standins.calls("date").size() >= 2; }))
        << "the bar did not keep refreshing";
    bar.send("q");
    const auto status = bar.wait_exit();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE(testing::same_attributes(bar.attributes(), bar.original_attributes()));
}

}  // namespace
}  // namespace tarsel::entry
