// The real binary in bar mode on a pseudo-terminal, with stand-ins for
// hyprctl, date and kitty. PATH holds only the stand-ins and links to a few
// base tools, so no real program of the host is ever reached.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bar/bar_loop.hpp"
#include "bar/panel_fit.hpp"
#include "support/bar_launch.hpp"
#include "support/processes.hpp"
#include "support/pty/pseudo_terminal.hpp"
#include "support/pty/pty_process.hpp"
#include "support/standins.hpp"
#include "support/temp_dir.hpp"

namespace tarsel::bar {
namespace {

using namespace std::chrono_literals;
using tarsel::testing::BarLaunch;
using tarsel::testing::eventually;
using tarsel::testing::fast_hyprctl;
using tarsel::testing::PtyProcess;
using tarsel::testing::StandIns;
using tarsel::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every frame starts here: cursor home, style reset, line cleared.
constexpr std::string_view frame_start = "\x1b[1;1H\x1b[0m\x1b[2K";
constexpr std::string_view release_bytes =
    "\x1b[0m\x1b[?25h\x1b[?1004l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

struct BarOptions {
    std::string kitty_body = "exit 0";
    bool fast_hyprctl = false;
    bool ignore_hangup = false;
    std::optional<unsigned long long> stack_limit = std::nullopt;
    // The text of the theme's colors.conf, when there is one.
    std::optional<std::string> theme = std::nullopt;
};

class BarProgram {
public:
    explicit BarProgram(const BarOptions& bar_options = {}) {
        if (bar_options.fast_hyprctl) launch_.standins.add("hyprctl", fast_hyprctl);
        launch_.standins.add("kitty", bar_options.kitty_body);
        launch_.options.ignore_hangup = bar_options.ignore_hangup;
        launch_.options.stack_limit = bar_options.stack_limit;
        if (bar_options.theme) {
            const auto theme_dir = launch_.config.path() / "orvane" / "themes" / "current";
            std::filesystem::create_directories(theme_dir);
            tarsel::testing::write_file(theme_dir / "colors.conf", *bar_options.theme);
        }
        process_ = launch_.start();
    }

    PtyProcess& process() { return *process_; }
    StandIns& standins() { return launch_.standins; }
    const TempDir& config() const { return launch_.config; }

    bool first_frame() { return process_->wait_for_output(" \u23fb power \x1b[0m"); }
    std::vector<std::vector<std::string>> dispatches() const {
        std::vector<std::vector<std::string>> result;
        for (const auto& call : launch_.standins.calls("hyprctl"))
            if (!call.empty() && call[0] == "dispatch") result.push_back(call);
        return result;
    }

    // Clicks the button of workspace 1 (columns 0..2) and waits until its
    // dispatch is logged: everything sent before it has then been handled.
    void probe() {
        const std::size_t before = dispatches().size();
        process_->send("\x1b[<0;2;1M");
        ASSERT_TRUE(eventually([&] { return dispatches().size() > before; })) << "the probe click was not handled";
    }

    // Sends a key and expects a clean ending: status 0, the release bytes
    // last, the terminal's attributes as they were.
    void expect_clean_exit_after(std::string_view bytes) {
        process_->send(bytes);
        const auto status = process_->wait_exit();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_TRUE(process_->output().ends_with(release_bytes));
        EXPECT_TRUE(tarsel::testing::same_attributes(process_->attributes(), process_->original_attributes()));
        EXPECT_EQ(process_->error_output(), "");
    }

private:
    BarLaunch launch_;
    std::unique_ptr<PtyProcess> process_;
};

TEST(BarProgramTest, FirstFrameAtOnceWithButtonsClockAndPower) {
    BarProgram bar;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(bar.first_frame());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    const std::string& output = bar.process().output();
    // Taking the terminal comes first, then the frame.
    EXPECT_TRUE(output.starts_with("\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[?1004h"));
    EXPECT_THAT(output, HasSubstr(std::string(frame_start) + "\x1b[48;5;237m\x1b[38;5;14m\x1b[1m 1 \x1b[22m\x1b[49m"
                                                             "\x1b[38;5;7m 2 \x1b[1;37H\x1b[38;5;15m\x1b[1m12:34:56"));
}

// Column 4 (wire column 5) is inside the second button, " 2 " at 3..6.
TEST(BarProgramTest, ClickOnAButtonInEveryMouseEncodingSwitchesWorkspace) {
    const std::vector<std::string> reports{
        "\x1b[<0;5;1M",                           // SGR press
        std::string("\x1b[M") + ' ' + '%' + '!',  // X10: 32+0, 32+5, 32+1
        "\x1b[32;5;1M",                           // urxvt
    };
    for (const std::string& report : reports) {
        BarProgram bar;
        ASSERT_TRUE(bar.first_frame());
        bar.process().send(report);
        EXPECT_TRUE(eventually([&] { return !bar.dispatches().empty(); })) << ::testing::PrintToString(report);
        EXPECT_THAT(bar.dispatches(), ElementsAre(ElementsAre("dispatch", "workspace", "2")));
        // The next refresh shows workspace 2 highlighted.
        EXPECT_TRUE(bar.process().wait_for_output("\x1b[48;5;237m\x1b[38;5;14m\x1b[1m 2 "));
        bar.expect_clean_exit_after("q");
    }
}

TEST(BarProgramTest, ReleasesRightClicksAndWheelDoNothing) {
    BarProgram bar;
    ASSERT_TRUE(bar.first_frame());
    bar.process().send("\x1b[<0;5;1m\x1b[<2;5;1M\x1b[<64;5;1M\x1b[<35;5;1M\x1b[<0;41;1M");
    // Input is handled in order: once the probe's dispatch shows, every
    // report before it was handled.
    bar.probe();
    EXPECT_THAT(bar.dispatches(), ElementsAre(ElementsAre("dispatch", "workspace", "1")));
    EXPECT_TRUE(bar.standins().calls("kitty").empty());
    bar.expect_clean_exit_after("q");
}

// The menu panel runs the bar's own binary by its path (the built one,
// started from a folder that is not on PATH), not another tarsel that is on
// PATH.
TEST(BarProgramTest, PowerZoneClickOpensTheMenuPanelEachTime) {
    BarProgram bar;
    bar.standins().add("tarsel", "exit 0");
    ASSERT_TRUE(bar.first_frame());
    // 80 columns: the power zone is 70..79; column 70 is wire column 71.
    bar.process().send("\x1b[<0;71;1M");
    bar.process().send("\x1b[<0;80;1M");
    ASSERT_TRUE(eventually([&] { return bar.standins().calls("kitty").size() == 2; }));
    const std::vector<std::string> expected{"+kitten",
                                            "panel",
                                            "--edge=center-sized",
                                            "--layer=overlay",
                                            "--lines=9",
                                            "--columns=34",
                                            "--focus-policy=exclusive",
                                            "--app-id=tarsel-power",
                                            "--output-name",
                                            "DP-1",
                                            "-o",
                                            "confirm_os_window_close=0",
                                            std::filesystem::canonical(TARSEL_BINARY).string(),
                                            "--power-menu"};
    EXPECT_THAT(bar.standins().calls("kitty"), ElementsAre(expected, expected));
    // Column 69 is outside the zone and on no button.
    bar.process().send("\x1b[<0;70;1M");
    bar.probe();
    EXPECT_EQ(bar.standins().calls("kitty").size(), 2u);
    bar.expect_clean_exit_after("\x1b");
}

TEST(BarProgramTest, ClosedMenuPanelsAreReaped) {
    // The stand-in panel stays open briefly, then closes.
    BarProgram bar({.kitty_body = "sleep 0.2"});
    ASSERT_TRUE(bar.first_frame());
    bar.process().send("\x1b[<0;75;1M\x1b[<0;75;1M");
    ASSERT_TRUE(eventually([&] { return bar.standins().calls("kitty").size() == 2; }));
    // Each waiter reaps its panel: the bar's children all go away, none is
    // left a zombie.
    EXPECT_TRUE(eventually([&] { return tarsel::testing::children_of(bar.process().pid()).empty(); }))
        << tarsel::testing::children_of(bar.process().pid()).size() << " children left";
    bar.expect_clean_exit_after("q");
}

// The bytes of address space a process has mapped (VmSize), or 0 when its
// /proc entry cannot be read.
unsigned long long address_space_of(pid_t pid) {
    std::istringstream status(tarsel::testing::read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// Without a waiter thread nobody would reap the menu panel: the bar reports
// it, gives the terminal back and ends with status 101. glibc gives a new
// thread a stack as large as RLIMIT_STACK, here 8 GiB; once the bar runs,
// its address space is capped at 1 GiB above what it has mapped, so that
// stack cannot be mapped whatever the kernel's overcommit policy, while
// everything else the bar maps still fits.
TEST(BarProgramTest, WaiterThreadFailureIsFatal) {
    constexpr unsigned long long gibibyte = 1ull << 30;
    BarProgram bar({.kitty_body = "sleep 1", .stack_limit = 8 * gibibyte});
    ASSERT_TRUE(bar.first_frame());
    const unsigned long long mapped = address_space_of(bar.process().pid());
    ASSERT_GT(mapped, 0u);
    const rlimit cap{mapped + gibibyte, mapped + gibibyte};
    ASSERT_EQ(::prlimit(bar.process().pid(), RLIMIT_AS, &cap, nullptr), 0) << std::strerror(errno);
    bar.process().send("\x1b[<0;75;1M");
    const auto status = bar.process().wait_exit();
    ASSERT_TRUE(status) << "the bar went on without its waiter thread";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 101);
    EXPECT_THAT(bar.process().error_output(), HasSubstr("failed to spawn thread: "));
    EXPECT_TRUE(bar.process().output().ends_with(release_bytes));
    EXPECT_TRUE(tarsel::testing::same_attributes(bar.process().attributes(), bar.process().original_attributes()));
}

TEST(BarProgramTest, QuitKeys) {
    struct Case {
        const char* name;
        std::string bytes;
        bool quits;
    };
    const std::vector<Case> cases{
        {"q", "q", true},         {"escape", "\x1b", true}, {"control q", "\x11", true},
        {"alt q", "\x1bq", true}, {"Q", "Q", false},        {"x", "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarProgram bar;
        ASSERT_TRUE(bar.first_frame());
        if (c.quits) {
            bar.expect_clean_exit_after(c.bytes);
        } else {
            bar.process().send(c.bytes);
            bar.probe();
            EXPECT_FALSE(bar.process().wait_exit(0ms));
            bar.expect_clean_exit_after("q");
        }
    }
}

TEST(BarProgramTest, EndsQuietlyWhenItsOutputVanishes) {
    BarProgram bar;
    ASSERT_TRUE(bar.first_frame());
    bar.standins().set_hyprctl_state("monitor\tHDMI-A-1\t3\n");
    const auto status = bar.process().wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(bar.process().output().ends_with(release_bytes));
    EXPECT_EQ(bar.process().error_output(), "");
    EXPECT_TRUE(tarsel::testing::same_attributes(bar.process().attributes(), bar.process().original_attributes()));
}

// Hyprland 0.57 names special and named workspaces without an id. A window
// in the scratchpad must not take the buttons away, and an output showing a
// named workspace keeps its bar, with no button highlighted; a click on a
// numbered button still switches, and the next frame shows it.
TEST(BarProgramTest, ScratchpadAndNamedWorkspacesKeepTheButtons) {
    const std::string plain_one = "\x1b[38;5;7m 1 ";
    const std::string plain_two = "\x1b[38;5;7m 2 ";
    const std::string active_one = "\x1b[48;5;237m\x1b[38;5;14m\x1b[1m 1 \x1b[22m\x1b[49m";
    const std::string active_two = "\x1b[48;5;237m\x1b[38;5;14m\x1b[1m 2 \x1b[22m\x1b[49m";
    const std::string clock = "\x1b[1;37H";
    struct Case {
        const char* name;
        std::string state;
        std::string first_buttons;
    };
    const Case cases[] = {
        {"scratchpad with a window, shown",
         "monitor\tDP-1\t1\t1\tspecial:magic\nworkspace\t1\t1\tDP-1\nworkspace\tspecial:magic\tspecial:magic\tDP-1\n"
         "workspace\t2\t2\tDP-1\n",
         active_one + plain_two + clock},
        {"scratchpad on another output",
         std::string(tarsel::testing::two_output_desktop) + "workspace\tspecial:magic\tspecial:magic\tHDMI-A-1\n",
         active_one + plain_two + clock},
        {"named workspace shown",
         "monitor\tDP-1\tname:web\nworkspace\t1\t1\tDP-1\nworkspace\tname:web\tweb\tDP-1\nworkspace\t2\t2\tDP-1\n",
         plain_one + plain_two + clock},
        {"named workspace shown on another output",
         "monitor\tDP-1\t1\nmonitor\tHDMI-A-1\tname:web\nworkspace\t1\t1\tDP-1\nworkspace\t2\t2\tDP-1\n"
         "workspace\tname:web\tweb\tHDMI-A-1\n",
         active_one + plain_two + clock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarLaunch launch(c.state);
        const auto bar = launch.start();
        if (!bar->wait_for_output(std::string(frame_start) + c.first_buttons)) {
            ADD_FAILURE() << "no frame with these buttons; output: " << ::testing::PrintToString(bar->output())
                          << "\nstderr: " << bar->error_output();
            continue;
        }
        const std::size_t before_click = bar->output().size();
        bar->send("\x1b[<0;5;1M");
        EXPECT_TRUE(bar->wait_for_output(std::string(frame_start) + plain_one + active_two + clock, 5s, before_click));
        std::vector<std::vector<std::string>> dispatches;
        for (const auto& call : launch.standins.calls("hyprctl"))
            if (!call.empty() && call[0] == "dispatch") dispatches.push_back(call);
        EXPECT_THAT(dispatches, ElementsAre(ElementsAre("dispatch", "workspace", "2")));
        bar->send("q");
        const auto status = bar->wait_exit();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        EXPECT_EQ(bar->error_output(), "");
    }
}

// A change of its own output's scale ends the bar as quietly as its
// output's going away, so that the supervisor starts a panel drawn at the
// new scale; another output's scale is none of its business.
TEST(BarProgramTest, EndsQuietlyWhenItsOutputsScaleChanges) {
    BarLaunch launch("monitor\tDP-1\t1\t2\nmonitor\tHDMI-A-1\t3\t2\nworkspace\t1\t1\tDP-1\n");
    const auto bar = launch.start();
    ASSERT_TRUE(bar->wait_for_output(" \u23fb power \x1b[0m"));
    launch.standins.set_hyprctl_state("monitor\tDP-1\t1\t2\nmonitor\tHDMI-A-1\t3\t1\nworkspace\t1\t1\tDP-1\n");
    // Two frames drawn after the change, the first of them at least from an
    // answer that holds it.
    for (int frame = 0; frame < 2; ++frame)
        ASSERT_TRUE(bar->wait_for_output(frame_start, 5s, bar->output().size())) << "frame " << frame;
    ASSERT_FALSE(bar->wait_exit(0ms)) << "ended for another output's scale";

    launch.standins.set_hyprctl_state("monitor\tDP-1\t1\t1\nmonitor\tHDMI-A-1\t3\t1\nworkspace\t1\t1\tDP-1\n");
    const auto status = bar->wait_exit();
    ASSERT_TRUE(status) << "still running at the new scale";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE(bar->output().ends_with(release_bytes));
    EXPECT_EQ(bar->error_output(), "");
    EXPECT_TRUE(tarsel::testing::same_attributes(bar->attributes(), bar->original_attributes()));
}

// Past the time a panel just opened may still be sized in, so that only a
// change of the output explains a change of the terminal's size.
void wait_past_first_sizing() { std::this_thread::sleep_for(resize_allowance + 250ms); }

// A narrower panel on an output whose mode changed shows at the next
// refresh: on 40 columns the clock moves to column 16 and the power label
// to 31, and the power zone follows. The compositor has the output's new
// size before kitty resizes its terminal.
TEST(BarProgramTest, ResizeWithTheOutputShowsAtTheNextRefresh) {
    BarProgram bar;
    ASSERT_TRUE(bar.first_frame());
    wait_past_first_sizing();
    bar.standins().set_hyprctl_state(
        "monitor\tDP-1\t1\t\t\t1280\t720\nmonitor\tHDMI-A-1\t3\n"
        "workspace\t1\t1\tDP-1\nworkspace\t2\t2\tDP-1\nworkspace\t3\t3\tHDMI-A-1\n");
    // The new size read at one refresh, the terminal's change at a later one.
    ASSERT_TRUE(bar.process().wait_for_output(frame_start, 3s, bar.process().output().size()));
    ASSERT_TRUE(bar.process().wait_for_output(frame_start, 3s, bar.process().output().size()));
    const std::size_t before = bar.process().output().size();
    bar.process().resize(40, 1);
    ASSERT_TRUE(bar.process().wait_for_output("\x1b[1;17H\x1b[38;5;15m\x1b[1m12:34:56\x1b[22m\x1b[1;32H", 3s, before));
    // Column 30 is the first of the zone at this width.
    bar.process().send("\x1b[<0;31;1M");
    EXPECT_TRUE(eventually([&] { return bar.standins().calls("kitty").size() == 1; }));
    bar.expect_clean_exit_after("q");
}

// A panel whose output's scale went 1, 2, 1 between two refreshes: kitty
// followed the 2 with half the columns and stayed there. The terminal changed
// its size while the output did not, so the bar ends, quietly, for the
// supervisor to start a panel that fits. Right after the start, the same
// change is kitty placing the panel, and the bar lays itself out anew; so
// does a bar in an ordinary terminal, more than one line high, at any time.
TEST(BarProgramTest, ResizeWithoutTheOutputEndsAOneLinePanelPastTheFirstSizing) {
    struct Case {
        const char* name;
        bool past_first_sizing;
        std::uint16_t rows;
        bool ends;
    };
    const Case cases[] = {
        {"right after the start", false, 1, false},
        {"past the first sizing", true, 1, true},
        {"in an ordinary terminal", true, 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarProgram bar;
        ASSERT_TRUE(bar.first_frame());
        if (c.past_first_sizing) wait_past_first_sizing();
        const std::size_t before = bar.process().output().size();
        bar.process().resize(40, c.rows);
        if (c.ends) {
            const auto status = bar.process().wait_exit();
            ASSERT_TRUE(status) << "still running at half the columns";
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
            EXPECT_TRUE(bar.process().output().ends_with(release_bytes));
            EXPECT_EQ(bar.process().error_output(), "");
        } else {
            EXPECT_TRUE(bar.process().wait_for_output("\x1b[1;17H\x1b[38;5;15m\x1b[1m12:34:56", 3s, before));
            bar.expect_clean_exit_after("q");
        }
    }
}

TEST(BarProgramTest, KeepsRunningWithoutWorkspaces) {
    BarProgram bar;
    bar.standins().set_hyprctl_state(std::string(tarsel::testing::two_output_desktop) + "exit\tworkspaces\t1\n");
    ASSERT_TRUE(bar.first_frame());
    EXPECT_THAT(bar.process().output(), HasSubstr(std::string(frame_start) + "\x1b[1;37H"));
    // A second frame shows that the loop went on.
    const std::size_t after_first = bar.process().output().size();
    ASSERT_TRUE(bar.process().wait_for_output(frame_start, 5s, after_first));
    EXPECT_FALSE(bar.process().wait_exit(0ms));
    bar.expect_clean_exit_after("q");
}

// A panel's terminal that goes away normally takes the bar with it by
// SIGHUP; with that signal ignored, the failing reads and writes must end the
// bar with an error instead of leaving it spinning.
TEST(BarProgramTest, LostTerminalEndsWithAnErrorLine) {
    BarProgram bar({.ignore_hangup = true});
    ASSERT_TRUE(bar.first_frame());
    bar.process().hang_up();
    const auto status = bar.process().wait_exit();
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_THAT(bar.process().error_output(), ::testing::MatchesRegex("Error: [^\n]+\n"));
}

TEST(BarProgramTest, ThemeChangesReachTheTerminal) {
    BarProgram bar;
    const auto theme_dir = bar.config().path() / "orvane" / "themes" / "current";
    std::filesystem::create_directories(theme_dir);
    tarsel::testing::write_file(theme_dir / "colors.conf", "foreground #FFFFFF\nbackground #000000\n");
    ASSERT_TRUE(bar.process().wait_for_output("\x1b]10;#FFFFFF\x1b\\\x1b]11;#000000\x1b\\"));
    // The highlight follows: (255 + 4 * 0) / 5 = 51.
    ASSERT_TRUE(bar.process().wait_for_output("\x1b[48;2;51;51;51m\x1b[38;5;14m\x1b[1m 1 "));
    const std::size_t before = bar.process().output().size();
    tarsel::testing::write_file(theme_dir / "colors.conf", "foreground #FFFFFF\nbackground #0A0A0A\n");
    EXPECT_TRUE(bar.process().wait_for_output("\x1b]11;#0A0A0A\x1b\\", 3s, before));
    EXPECT_TRUE(bar.process().wait_for_output("\x1b[48;2;59;59;59m", 3s, before));
    bar.expect_clean_exit_after("q");
}

// Refreshes 250 ms after the end of the last frame, never sooner; between
// them the process sleeps in its wait instead of spinning. A refresh itself
// takes as long as its commands, so only the gaps have a lower bound.
TEST(BarProgramTest, RefreshPeriodHoldsAndIdleCostsNoCpu) {
    BarProgram bar({.fast_hyprctl = true});
    ASSERT_TRUE(bar.first_frame());
    const auto cpu_ticks = [&] { return tarsel::testing::process_state(bar.process().pid()).value().cpu_ticks; };
    const std::size_t watched_from = bar.process().output().size();
    const long ticks_before = cpu_ticks();
    bar.process().read_for(3s);
    const long ticks = cpu_ticks() - ticks_before;

    std::vector<std::size_t> frames;
    const std::string& output = bar.process().output();
    for (std::size_t at = output.find(frame_start, watched_from); at != std::string::npos;
         at = output.find(frame_start, at + 1))
        frames.push_back(at);
    ASSERT_GE(frames.size(), 2u) << "the bar stopped refreshing";
    EXPECT_LE(frames.size(), 13u);
    for (std::size_t index = 1; index < frames.size(); ++index) {
        // A frame leaves in one write, so its start arrives with its end.
        const auto gap = bar.process().arrival_of(frames[index]) - bar.process().arrival_of(frames[index - 1]);
        EXPECT_GE(gap, 240ms) << "frame " << index << " came "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()
                              << " ms after the one before";
    }
    // A spinning loop would burn about 300 ticks (3 s at 100 Hz).
    EXPECT_LT(ticks, 60) << "the bar used " << ticks << " ticks of CPU in 3 s";
    bar.expect_clean_exit_after("q");
}

// A colors.conf that is no plain file: a FIFO nobody writes to (opening it
// for reading would wait for a writer for ever) or a link to /dev/zero
// (reading it whole would never end). Either is skipped like an unreadable
// file: the bar draws and quits on q as usual.
TEST(BarProgramTest, ThemeFilesThatAreNotPlainFilesAreSkipped) {
    const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> kinds{
        {"fifo", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"link to /dev/zero",
         [](const std::filesystem::path& path) { std::filesystem::create_symlink("/dev/zero", path); }},
    };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        BarLaunch launch;
        launch.standins.add("hyprctl", fast_hyprctl);
        const auto theme_dir = launch.config.path() / "orvane" / "themes" / "current";
        std::filesystem::create_directories(theme_dir);
        make(theme_dir / "colors.conf");
#if !defined(__SANITIZE_ADDRESS__)
        // Should /dev/zero be read whole after all, the bar fails within
        // this limit instead of taking the machine's memory.
        launch.options.address_space_limit = 1ull << 30;
#endif
        PtyProcess bar(launch.options);
        EXPECT_TRUE(bar.wait_for_output(" \u23fb power \x1b[0m")) << "no first frame";
        bar.send("q");
        const auto status = bar.wait_exit();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        EXPECT_EQ(bar.error_output(), "");
    }
}

// Run by hand to troubleshoot, the bar may be stopped by any of these: it
// gives the terminal back, then ends by the same signal.
TEST(BarProgramTest, TerminatingSignalsGiveTheTerminalBackFirst) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(::strsignal(signal_number));
        BarProgram bar;
        ASSERT_TRUE(bar.first_frame());
        ::kill(bar.process().pid(), signal_number);
        const auto status = bar.process().wait_exit();
        ASSERT_TRUE(status) << "still running";
        ASSERT_TRUE(WIFSIGNALED(*status)) << "wait status " << *status;
        EXPECT_EQ(WTERMSIG(*status), signal_number);
        EXPECT_TRUE(bar.process().output().ends_with(release_bytes));
        EXPECT_TRUE(tarsel::testing::same_attributes(bar.process().attributes(), bar.process().original_attributes()));
    }
}

// Stopped, its terminal handed back to cooked mode by the shell, then
// continued: the bar takes the terminal again and redraws at once.
TEST(BarProgramTest, ContinuedAfterAStopTakesTheTerminalAgain) {
    BarProgram bar;
    ASSERT_TRUE(bar.first_frame());
    ASSERT_EQ(::kill(bar.process().pid(), SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] { return tarsel::testing::process_state(bar.process().pid())->state == 'T'; }));
    const termios cooked = bar.process().original_attributes();
    ASSERT_EQ(::tcsetattr(bar.process().master(), TCSANOW, &cooked), 0);
    const std::size_t before = bar.process().output().size();
    ASSERT_EQ(::kill(bar.process().pid(), SIGCONT), 0);
    const std::string retaken = "\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[?1004h";
    ASSERT_TRUE(bar.process().wait_for_output(retaken + std::string(frame_start), 5s, before));
    termios raw = cooked;
    ::cfmakeraw(&raw);
    EXPECT_TRUE(tarsel::testing::same_attributes(bar.process().attributes(), raw));
    bar.expect_clean_exit_after("q");
}

// The theme's colours are the bar's own: leaving resets them, and a bar that
// pushed none writes exactly the usual release.
TEST(BarProgramTest, PushedColoursAreResetWhenTheTerminalIsGivenBack) {
    const std::string colour_reset = "\x1b]104\x1b\\\x1b]110\x1b\\\x1b]111\x1b\\\x1b]112\x1b\\";
    for (const bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "themed" : "no theme");
        BarProgram bar({.theme = themed ? std::optional<std::string>("foreground #FFFFFF\n") : std::nullopt});
        ASSERT_TRUE(bar.first_frame());
        bar.expect_clean_exit_after("q");
        const std::string& output = bar.process().output();
        EXPECT_EQ(output.find("\x1b]104"),
                  themed ? output.size() - release_bytes.size() - colour_reset.size() : std::string::npos);
    }
}

// The bar's children read nothing from the panel's terminal and write no
// error onto it: their input and error are /dev/null, their output the
// pipe the bar reads, at every refresh.
TEST(BarProgramTest, ChildrenGetTheNullDeviceForInputAndErrors) {
    BarLaunch launch;
    const std::string streams_log = launch.standins.file("streams").string();
    const std::string record =
        "printf '%s %s %s %s\\n' \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
        "\"$(readlink /proc/$$/fd/2)\" \"$0\" >> '" +
        streams_log + "'\n";
    launch.standins.add("hyprctl", record + std::string(fast_hyprctl));
    launch.standins.add("date", record + "echo 12:34:56");
    const auto bar = launch.start();
    ASSERT_TRUE(bar->wait_for_output(" \u23fb power \x1b[0m"));
    // Three refreshes, three children each.
    ASSERT_TRUE(eventually([&] { return std::ranges::count(tarsel::testing::read_file(streams_log), '\n') >= 9; }));
    bar->send("q");
    ASSERT_TRUE(bar->wait_exit());

    std::istringstream lines(tarsel::testing::read_file(streams_log));
    std::size_t checked = 0;
    for (std::string line; std::getline(lines, line); ++checked) {
        std::istringstream fields(line);
        std::string input, output, error, program;
        fields >> input >> output >> error >> program;
        EXPECT_EQ(input, "/dev/null") << line;
        EXPECT_THAT(output, ::testing::StartsWith("pipe:")) << line;
        EXPECT_EQ(error, "/dev/null") << line;
    }
    EXPECT_GE(checked, 9u);
}

// Standard input that is not a terminal: the bar takes and reads the
// controlling terminal instead. Without any terminal it fails before
// writing a byte.
TEST(BarProgramTest, TakesTheControllingTerminalWhenStandardInputIsNotOne) {
    {
        SCOPED_TRACE("standard input on /dev/null");
        BarLaunch launch;
        launch.options.input_on_terminal = false;
        const auto bar = launch.start();
        ASSERT_TRUE(bar->wait_for_output(" \u23fb power \x1b[0m"));
        termios raw = bar->original_attributes();
        ::cfmakeraw(&raw);
        EXPECT_TRUE(tarsel::testing::same_attributes(bar->attributes(), raw));
        bar->send("q");
        const auto status = bar->wait_exit();
        ASSERT_TRUE(status) << "q on the controlling terminal was not read";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        EXPECT_TRUE(tarsel::testing::same_attributes(bar->attributes(), bar->original_attributes()));
    }
    {
        SCOPED_TRACE("no terminal at all");
        BarLaunch launch;
        launch.options.controlling = false;
        launch.options.input_on_terminal = false;
        launch.options.output_on_terminal = false;
        const auto bar = launch.start();
        const auto status = bar->wait_exit();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
        EXPECT_THAT(bar->error_output(), ::testing::StartsWith("Error: open /dev/tty: "));
        EXPECT_EQ(bar->output(), "");
    }
}

// The bar loop in this process, on a pseudo-terminal, under pointer motion
// sent as fast as the terminal takes it: reads then end at any byte, ESCs
// included, and none of them may be taken for the Escape key. Only the q
// sent after the flood ends the bar.
TEST(BarLoop, MotionFloodNeverQuits) {
    BarLaunch launch;
    launch.standins.add("hyprctl", fast_hyprctl);
    tarsel::testing::ScopedEnvironment path("PATH", launch.standins.path_value());
    tarsel::testing::ScopedEnvironment config_home("XDG_CONFIG_HOME", launch.config.path().string());
    tarsel::testing::PseudoTerminal pty(80, 1);
    auto terminal = terminal::Terminal::on({pty.slave.get(), pty.slave.get(), pty.slave.get()});
    ASSERT_TRUE(terminal.has_value());
    ASSERT_TRUE(terminal->take().has_value());

    std::atomic<bool> ended = false;
    std::atomic<bool> flood_over = false;
    std::atomic<std::size_t> frames = 0;
    // Writes all of `bytes` unless the bar has ended meanwhile; never
    // blocks, so a bar that ended early cannot hang the test.
    ASSERT_EQ(::fcntl(pty.master.get(), F_SETFL, O_NONBLOCK), 0);
    auto send = [&](std::string_view bytes) {
        while (!bytes.empty() && !ended) {
            pollfd entry{pty.master.get(), POLLOUT, 0};
            if (::poll(&entry, 1, 50) <= 0) continue;
            const ssize_t written = ::write(pty.master.get(), bytes.data(), bytes.size());
            if (written > 0) bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    };
    std::thread reader([&] {
        std::string tail;
        char buffer[4096];
        while (!ended) {
            pollfd entry{pty.master.get(), POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) continue;
            const ssize_t count = ::read(pty.master.get(), buffer, sizeof buffer);
            if (count <= 0) continue;
            tail.append(buffer, static_cast<std::size_t>(count));
            for (std::size_t at = tail.find(frame_start); at != std::string::npos; at = tail.find(frame_start, at + 1))
                ++frames;
            tail.erase(0, tail.size() > frame_start.size() ? tail.size() - frame_start.size() + 1 : 0);
        }
    });
    std::thread user([&] {
        const auto drawn = std::chrono::steady_clock::now() + 5s;
        while (frames == 0 && !ended && std::chrono::steady_clock::now() < drawn) std::this_thread::sleep_for(10ms);
        std::string burst;
        for (int report = 0; report < 1000; ++report) burst += "\x1b[<35;" + std::to_string(report % 80 + 1) + ";1M";
        const auto flood_end = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < flood_end && !ended) send(burst);
        flood_over = true;
        send("q");
    });
    const auto result = run_bar(*terminal, "DP-1", panels::PanelProgram{});
    const bool ended_after_flood = flood_over;
    ended = true;
    user.join();
    reader.join();
    EXPECT_EQ(result, (Result<std::optional<MissingOutput>>{}));
    EXPECT_TRUE(ended_after_flood) << "the bar ended during the flood";
    EXPECT_GE(frames.load(), 2u) << "the bar stopped refreshing under the flood";
}

}  // namespace
}  // namespace tarsel::bar
