// What the entry does for every mode, seen from outside: the real binary in
// bar mode on a pseudo-terminal, with stand-ins for hyprctl, date and kitty
// on a PATH that holds nothing else.
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/bar_launch.hpp"
#include "support/processes.hpp"

namespace tarsel {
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

// The compositor's answer is read whole, so an endless one runs the bar out
// of memory. The std::bad_alloc must end the mode through the entry: the
// terminal given back first, then one report line and status 1.
TEST(EntryProgramTest, OutOfMemoryIsReportedAfterTheTerminalIsGivenBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit allows";
#endif
    testing::BarLaunch setting(std::string(one_workspace) + "raw\tmonitors\t/dev/zero\n");
    // Far above what the bar needs, far below what the answer takes.
    setting.options.address_space_limit = 256ull << 20;
    PtyProcess bar(setting.options);

    const auto status = bar.wait_exit(20s);
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(bar.error_output(), "Error: out of memory\n");
    EXPECT_TRUE(bar.wait_for_output(release_bytes)) << "terminal not released";
    EXPECT_TRUE(bar.output().ends_with(release_bytes));
    EXPECT_TRUE(testing::same_attributes(bar.attributes(), bar.original_attributes()));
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
    ASSERT_TRUE(testing::eventually(
        [&] { return !testing::same_attributes(bar.attributes(), bar.original_attributes()); }))
        << "the terminal was never taken";
    ASSERT_TRUE(testing::eventually([&] { return setting.standins.calls("date").size() >= 2; }))
        << "the bar did not keep refreshing";
    bar.send("q");
    const auto status = bar.wait_exit();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE(testing::same_attributes(bar.attributes(), bar.original_attributes()));
}

}  // namespace
}  // namespace tarsel
