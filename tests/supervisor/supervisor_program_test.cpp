#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "panels/supervisor_lock.hpp"
#include "supervisor/panel_standins.hpp"
#include "support/standins.hpp"
#include "support/temp_dir.hpp"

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
    // Started from `binary`, by that path, with argv[0] "tarsel".
    explicit SupervisorProgram(const testing::StandIns& standins, const InheritedSignals& inherited = {},
                               const std::string& binary = TARSEL_BINARY)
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
            ::execve(binary.c_str(), argv, environ);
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

// A Wayland display socket held by the test in place of a compositor: a
// Unix socket at the given path, listening unless asked not to (then
// nobody accepts a connection there). The test plays the compositor's end
// by closing the connection it accepted.
class TestDisplay {
public:
    TestDisplay(const std::filesystem::path& path, bool listening) {
        listening_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = path.string();
        if (!listening_ || name.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        bound_ = ::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 (!listening || ::listen(listening_.get(), 4) == 0);
    }

    bool bound() const { return bound_; }

    // Takes the first connection, waiting for it up to the time-out.
    bool accept(std::chrono::milliseconds timeout) {
        pollfd entry{listening_.get(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return false;
        accepted_.reset(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return accepted_.valid();
    }

    void hang_up() { accepted_.reset(); }

private:
    UniqueFd listening_;
    UniqueFd accepted_;
    bool bound_ = false;
};

// The targets of a process's descriptors that are sockets.
std::vector<std::string> sockets_of(pid_t pid) {
    std::vector<std::string> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:")) sockets.push_back(target);
    }
    return sockets;
}

// The compositor's queries of the outputs that hyprctl has answered so far.
std::size_t monitor_queries(const testing::StandIns& standins) {
    const std::vector<std::string> query{"-j", "monitors"};
    std::size_t count = 0;
    for (const auto& call : standins.calls("hyprctl")) count += call == query ? 1 : 0;
    return count;
}

using SupervisorProgramTest = SupervisorDesktop;

TEST_F(SupervisorProgramTest, KeepsOnePanelPerOutputSilentlyAcrossAChangeOfOutputs) {
    SupervisorProgram program(standins);
    ASSERT_GT(program.pid(), 0);

    const auto first = wait_for_started_panels(standins, 2);
    ASSERT_EQ(first.size(), 2u) << "the first pass started no panels";
    EXPECT_THAT(arguments_of(first), UnorderedElementsAre(bar_panel_words("DP-1", started_binary()),
                                                          bar_panel_words("HDMI-A-1", started_binary())));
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

// Started by path from a folder that is not on PATH, with another tarsel
// first on PATH (a packaged one, say): every panel runs the binary that was
// started, by its path. Once that file is gone (a package upgrade took it
// away), a panel started after that names the bare program again, which
// kitty finds on PATH.
TEST_F(SupervisorProgramTest, PanelsRunTheStartedBinaryWhileItIsThere) {
    standins.add("tarsel", "exit 0");
    testing::TempDir installed;
    const std::filesystem::path binary = installed.path() / "tarsel";
    ASSERT_TRUE(std::filesystem::copy_file(TARSEL_BINARY, binary));
    const std::string started = std::filesystem::canonical(binary).string();
    SupervisorProgram program(standins, {}, binary.string());
    ASSERT_GT(program.pid(), 0);

    const auto first = wait_for_started_panels(standins, 2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_THAT(arguments_of(first),
                UnorderedElementsAre(bar_panel_words("DP-1", started), bar_panel_words("HDMI-A-1", started)));

    std::filesystem::remove(binary);
    ::kill(by_output(first).at("DP-1"), SIGKILL);
    const auto again = wait_for_started_panels(standins, 3);
    ASSERT_EQ(again.size(), 3u) << "the ended panel was not started again";
    EXPECT_EQ(again.back().arguments, bar_panel_words("DP-1", "tarsel"));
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
    EXPECT_THAT(arguments_of(panels), UnorderedElementsAre(bar_panel_words("DP-1", started_binary()),
                                                           bar_panel_words("HDMI-A-1", started_binary())));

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
    ASSERT_GT(first.pid(), 0);
    ASSERT_EQ(wait_for_started_panels(standins, 2).size(), 2u);
    ::kill(first.pid(), SIGKILL);
    ASSERT_TRUE(first.wait_exit());

    SupervisorProgram next(standins);
    EXPECT_TRUE(eventually([&] { return started_panels(standins).size() >= 4 || !next.running(); }, 10s));
    EXPECT_TRUE(next.running()) << "refused: " << next.printed();
    EXPECT_EQ(next.printed(), "");
}

// Hyprland stops nothing it started with exec-once when it exits. The
// supervisor holds a connection to the display it was started in, and when
// the compositor hangs up it stops every panel it started (killed and
// reaped: none is left to this process, their subreaper), lets the lock go
// and exits with status 0. No panel holds that connection.
TEST_F(SupervisorProgramTest, EndsWithItsCompositorAndStopsEveryPanel) {
    TestDisplay display(runtime / "wayland-test", true);
    ASSERT_TRUE(display.bound());
    testing::ScopedEnvironment display_name("WAYLAND_DISPLAY", "wayland-test");
    SupervisorProgram program(standins);
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(display.accept(10s)) << "the supervisor did not connect to the display";
    const auto panels = wait_for_started_panels(standins, 2);
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(sockets_of(program.pid()).size(), 1u) << "the supervisor holds no connection, or more than one";
    for (const StartedPanel& panel : panels)
        EXPECT_THAT(sockets_of(panel.pid), ::testing::IsEmpty()) << "panel of " << panel.output_name;

    display.hang_up();
    const auto status = program.wait_exit(10s);
    ASSERT_TRUE(status) << "still running after the compositor hung up";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    for (const StartedPanel& panel : panels) EXPECT_TRUE(is_gone(panel.pid)) << "panel of " << panel.output_name;
    const auto lock_path = panels::supervisor_lock_path_from_environment();
    ASSERT_TRUE(lock_path);
    const auto holder = panels::supervisor_lock_holder(*lock_path);
    ASSERT_TRUE(holder) << describe(holder.error());
    EXPECT_EQ(*holder, std::nullopt) << "the lock is still held";
    EXPECT_EQ(program.printed(), "");
}

// Where there is no compositor to end with, nothing ends the passes but a
// stop signal: no display named (and then no connection to "wayland-0",
// libwayland's default, either), or a display nobody answers at. Nor does a
// compositor whose queries fail while its connection stays.
struct KeepsGoingCase {
    const char* name;
    std::optional<std::string> display_name;
    // The test's socket in the runtime folder: its name, and whether it
    // listens (or is only bound, so that nobody answers there).
    std::optional<std::string> socket_name;
    bool listening;
    bool queries_fail;
    // Whether the supervisor is to connect to the test's socket.
    bool connects;
};

void PrintTo(const KeepsGoingCase& test, std::ostream* out) { *out << test.name; }

class SupervisorKeepsGoingTest : public SupervisorProgramTest, public ::testing::WithParamInterface<KeepsGoingCase> {};

TEST_P(SupervisorKeepsGoingTest, PassesGoOn) {
    const KeepsGoingCase& test = GetParam();
    std::optional<TestDisplay> display;
    if (test.socket_name) {
        display.emplace(runtime / *test.socket_name, test.listening);
        ASSERT_TRUE(display->bound());
    }
    if (test.queries_fail) standins.set_hyprctl_state(monitors_state({"DP-1"}) + "exit\tmonitors\t1\n");
    testing::ScopedEnvironment display_name("WAYLAND_DISPLAY", test.display_name);
    SupervisorProgram program(standins);
    ASSERT_GT(program.pid(), 0);

    EXPECT_TRUE(eventually([&] { return monitor_queries(standins) >= 3 || !program.running(); }, 15s));
    EXPECT_GE(monitor_queries(standins), 3u);
    EXPECT_TRUE(program.running()) << "ended: " << program.printed();
    EXPECT_EQ(program.printed(), "");
    // The connection is made before the first pass, so by now it is there
    // to be accepted, or never will be.
    if (display && test.listening) {
        EXPECT_EQ(display->accept(0ms), test.connects);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Displays, SupervisorKeepsGoingTest,
    ::testing::Values(KeepsGoingCase{"Unset", std::nullopt, "wayland-0", true, false, false},
                      KeepsGoingCase{"Empty", "", "wayland-0", true, false, false},
                      KeepsGoingCase{"NoSocket", "wayland-test", std::nullopt, false, false, false},
                      KeepsGoingCase{"NobodyListens", "wayland-test", "wayland-test", false, false, false},
                      KeepsGoingCase{"QueriesFailWhileConnected", "wayland-test", "wayland-test", true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarsel::supervisor
