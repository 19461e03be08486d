// The real binary in power-menu mode on a pseudo-terminal, with stand-ins for
// the programs the actions run. PATH holds only the stand-ins, so a missing
// stand-in is a missing program and the real commands can never run.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "power_menu/menu_on_pty.hpp"
#include "power_menu/power_menu.hpp"
#include "support/pty/pseudo_terminal.hpp"
#include "support/pty/pty_process.hpp"
#include "support/screen_model.hpp"
#include "support/standins.hpp"
#include "support/temp_dir.hpp"

namespace tarsel::power_menu {
namespace {

using namespace std::chrono_literals;
using tarsel::testing::PtyProcess;
using tarsel::testing::StandIns;
using tarsel::testing::TempDir;
using testing::Screen;

using Calls = std::vector<std::vector<std::string>>;

const std::string enter = "\r";
const std::string down = "\x1b[B";

struct StandInBodies {
    // An empty optional leaves the program out, so it cannot be found.
    std::optional<std::string> loginctl = "exit 0";
    std::optional<std::string> systemctl = "exit 0";
    std::optional<std::string> hyprctl = "echo ok";
};

// One run of `tarsel --power-menu`, with its stand-ins and an empty
// configuration folder (no theme).
class Menu {
public:
    explicit Menu(const StandInBodies& bodies = {}, std::uint16_t columns = 34, std::uint16_t rows = 9)
        : columns_(columns), rows_(rows) {
        if (bodies.loginctl) standins_.add("loginctl", *bodies.loginctl);
        if (bodies.systemctl) standins_.add("systemctl", *bodies.systemctl);
        if (bodies.hyprctl) standins_.add("hyprctl", *bodies.hyprctl);
        process_ = std::make_unique<PtyProcess>(menu_options(standins_, config_.path(), columns, rows));
    }

    PtyProcess& process() { return *process_; }
    Calls calls(const std::string& program) const { return standins_.calls(program); }
    std::size_t call_count() const {
        return calls("loginctl").size() + calls("systemctl").size() + calls("hyprctl").size();
    }

    bool first_frame_drawn() { return process_->wait_for_output(frame_end); }
    // For sizes where no frame shows that the program is ready: input sent
    // before raw mode would still go through the line discipline.
    bool raw_mode_entered() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (tarsel::testing::same_attributes(process_->attributes(), process_->original_attributes())) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            process_->read_for(10ms);
        }
        return true;
    }
    // Sends input and waits for the whole frame drawn in answer.
    bool send_and_wait_for_frame(std::string_view bytes) {
        const std::size_t from = process_->output().size();
        process_->send(bytes);
        return process_->wait_for_output(frame_end, 5s, from);
    }
    // The screen as everything written so far leaves it.
    Screen screen() const {
        Screen screen(columns_, rows_);
        screen.feed(process_->output());
        return screen;
    }

private:
    StandIns standins_;
    TempDir config_;
    std::uint16_t columns_;
    std::uint16_t rows_;
    std::unique_ptr<PtyProcess> process_;
};

// Ended with status 0, no error report, and the terminal as it was before.
void expect_clean_success(PtyProcess& process) {
    const std::optional<int> status = process.wait_exit();
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_EQ(process.error_output(), "");
    EXPECT_TRUE(tarsel::testing::same_attributes(process.attributes(), process.original_attributes()));
}

TEST(PowerMenuProgram, EachEntryRunsItsCommandAndSucceedsWithoutAnotherFrame) {
    struct Case {
        int downs;
        std::string program;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {0, "loginctl", {"lock-session"}},  {1, "systemctl", {"suspend"}},        {2, "hyprctl", {"dispatch", "exit"}},
        {3, "systemctl", {"-i", "reboot"}}, {4, "systemctl", {"-i", "poweroff"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.program + " after " + std::to_string(test.downs) + " down");
        Menu menu;
        ASSERT_TRUE(menu.first_frame_drawn());
        for (int i = 0; i < test.downs; ++i) ASSERT_TRUE(menu.send_and_wait_for_frame(down));

        const std::size_t before_enter = menu.process().output().size();
        menu.process().send(enter);
        expect_clean_success(menu.process());
        EXPECT_EQ(menu.calls(test.program), Calls{test.arguments});
        EXPECT_EQ(menu.call_count(), 1u);
        EXPECT_EQ(menu.process().output().find("\x1b[2J", before_enter), std::string::npos)
            << "a successful action draws no further frame";
    }
}

TEST(PowerMenuProgram, ClickRunsTheEntryOfItsRowAndLeavesTheHighlight) {
    Menu menu({.hyprctl = "echo 'no compositor here' >&2; exit 1"});
    ASSERT_TRUE(menu.first_frame_drawn());
    ASSERT_TRUE(menu.send_and_wait_for_frame(down));
    // Left button down at column 5, row 3 (1-based on the wire).
    ASSERT_TRUE(menu.send_and_wait_for_frame("\x1b[<0;6;4M"));

    // Refused, and not for its dialect: one run.
    EXPECT_EQ(menu.calls("hyprctl"), (Calls{{"dispatch", "exit"}}));
    EXPECT_EQ(menu.call_count(), 1u);
    const Screen screen = menu.screen();
    EXPECT_EQ(screen.row(2), "│ ▌ suspend" + std::string(22, ' ') + "│");
    EXPECT_EQ(screen.row(3), "│   logout" + std::string(23, ' ') + "│");
    EXPECT_EQ(screen.row(7), "│ ⚠ no compositor here" + std::string(11, ' ') + "│");

    menu.process().send("\x1b");
    expect_clean_success(menu.process());
    EXPECT_EQ(menu.call_count(), 1u);
}

TEST(PowerMenuProgram, FailuresStayOnTheBottomRowUntilTheNextOneReplacesThem) {
    // Wide enough to show the whole system error text.
    Menu menu({.loginctl = std::nullopt,
               .systemctl = "printf '\\n   Failed to suspend: access denied  \\nmore\\n' >&2; exit 3"},
              80, 9);
    ASSERT_TRUE(menu.first_frame_drawn());

    ASSERT_TRUE(menu.send_and_wait_for_frame(enter));
    const std::string missing = "loginctl: " + tarsel::os_error_text(ENOENT);
    ASSERT_TRUE(missing.ends_with(" (os error 2)")) << missing;
    Screen screen = menu.screen();
    EXPECT_EQ(screen.row(7), "│ ⚠ " + missing + std::string(78 - 3 - missing.size(), ' ') + "│");
    EXPECT_EQ(screen.cell(3, 7).foreground, terminal::Colour::indexed(9));

    ASSERT_TRUE(menu.send_and_wait_for_frame(down));
    ASSERT_TRUE(menu.send_and_wait_for_frame(enter));
    screen = menu.screen();
    EXPECT_EQ(screen.row(7), "│ ⚠ Failed to suspend: access denied" + std::string(78 - 35, ' ') + "│");
    EXPECT_EQ(screen.row(2), "│ ▌ suspend" + std::string(68, ' ') + "│");
    EXPECT_EQ(menu.calls("systemctl"), (Calls{{"suspend"}}));

    menu.process().send("q");
    expect_clean_success(menu.process());
}

TEST(PowerMenuProgram, DismissalEndsWithSuccessAndRunsNothing) {
    const std::pair<const char*, std::string> cases[] = {
        {"focus lost", "\x1b[O"},
        {"escape", "\x1b"},
        {"q", "q"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        Menu menu;
        ASSERT_TRUE(menu.first_frame_drawn());
        menu.process().send(bytes);
        expect_clean_success(menu.process());
        EXPECT_EQ(menu.call_count(), 0u);
    }
}

TEST(PowerMenuProgram, IgnoredKeysRedrawAndKeepTheMenuOpen) {
    Menu menu;
    ASSERT_TRUE(menu.first_frame_drawn());
    for (const std::string_view bytes : {"Q", "x", "\x1b[<2;6;4M"}) ASSERT_TRUE(menu.send_and_wait_for_frame(bytes));
    // Each key was answered with a frame, so the menu has handled them all.
    EXPECT_FALSE(menu.process().wait_exit(0ms).has_value());
    EXPECT_EQ(menu.call_count(), 0u);
    menu.process().send("q");
    expect_clean_success(menu.process());
}

TEST(PowerMenuProgram, ResizeRedrawsAtTheNewSize) {
    Menu menu;
    ASSERT_TRUE(menu.first_frame_drawn());
    // Once an event has been answered the program is surely waiting for
    // input, and so is catching size changes.
    ASSERT_TRUE(menu.send_and_wait_for_frame("x"));
    const std::size_t before = menu.process().output().size();
    menu.process().resize(40, 10);
    ASSERT_TRUE(menu.process().wait_for_output(frame_end, 5s, before));
    Screen screen(40, 10);
    screen.feed(menu.process().output().substr(before));
    EXPECT_EQ(screen.row(0), "┌ power actions " + testing::repeat("─", 23) + "┐");
    EXPECT_EQ(screen.row(9), "└" + testing::repeat("─", 38) + "┘");
    menu.process().send("q");
    expect_clean_success(menu.process());
}

TEST(PowerMenuProgram, BelowTheMinimumSizeNothingIsDrawnButInputStillWorks) {
    {
        SCOPED_TRACE("11 columns, click on the suspend row");
        Menu menu({}, 11, 9);
        ASSERT_TRUE(menu.raw_mode_entered());
        menu.process().send("\x1b[<0;10;3M");
        expect_clean_success(menu.process());
        EXPECT_EQ(menu.calls("systemctl"), (Calls{{"suspend"}}));
        EXPECT_EQ(menu.process().output().find("┌"), std::string::npos);
    }
    {
        SCOPED_TRACE("7 rows, enter");
        Menu menu({}, 34, 7);
        ASSERT_TRUE(menu.raw_mode_entered());
        menu.process().send(enter);
        expect_clean_success(menu.process());
        EXPECT_EQ(menu.calls("loginctl"), (Calls{{"lock-session"}}));
        EXPECT_EQ(menu.process().output().find("┌"), std::string::npos);
    }
}

// Reads what a menu draws on `pty` into `output` until `done` holds or five
// seconds passed.
bool read_until(const tarsel::testing::PseudoTerminal& pty, std::string& output, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    char buffer[4096];
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{pty.master.get(), POLLIN, 0};
        if (::poll(&entry, 1, 10) <= 0) continue;
        const ssize_t count = ::read(pty.master.get(), buffer, sizeof buffer);
        if (count > 0) output.append(buffer, static_cast<std::size_t>(count));
    }
    return done();
}

// The menu loop run in this process, on a pseudo-terminal of the menu
// panel's size, with stand-ins first on PATH and an empty configuration.
class PowerMenuLoop : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = terminal::Terminal::on({pty.slave.get(), pty.slave.get(), pty.slave.get()});
        ASSERT_TRUE(opened.has_value());
        terminal_.emplace(std::move(*opened));
        ASSERT_TRUE(terminal_->take().has_value());
    }
    terminal::Terminal& terminal() { return *terminal_; }

    StandIns standins;
    TempDir config;
    tarsel::testing::ScopedEnvironment path{"PATH", standins.path_value()};
    tarsel::testing::ScopedEnvironment config_home{"XDG_CONFIG_HOME", config.path().string()};
    tarsel::testing::PseudoTerminal pty{34, 9};

private:
    std::optional<terminal::Terminal> terminal_;
};

// A burst of pointer motion already read is handled whole, then drawn
// once, not once a report.
TEST_F(PowerMenuLoop, BurstOfEventsIsDrawnOnce) {
    std::string output;
    auto frames = [&] {
        std::size_t count = 0;
        for (std::size_t at = output.find(frame_end); at != std::string::npos; at = output.find(frame_end, at + 1))
            ++count;
        return count;
    };
    auto read_until = [&](const std::function<bool()>& done) { return power_menu::read_until(pty, output, done); };
    std::size_t frames_after_burst = 0;
    std::atomic<bool> ended = false;
    std::thread user([&] {
        if (!read_until([&] { return frames() == 1; })) return pty.send("q");
        std::string burst;
        for (int report = 0; report < 200; ++report) burst += "\x1b[<35;" + std::to_string(report % 30 + 1) + ";5M";
        pty.send(burst);
        read_until([&] { return frames() >= 2; });
        // Whatever else the burst brings.
        const auto settle = std::chrono::steady_clock::now() + 500ms;
        read_until([&] { return std::chrono::steady_clock::now() >= settle; });
        frames_after_burst = frames();
        pty.send("q");
        // Keeps reading, so the menu never waits on a full terminal.
        read_until([&] { return ended.load(); });
    });
    const auto result = run_power_menu(terminal());
    ended = true;
    user.join();
    EXPECT_EQ(result, Result<void>{});
    EXPECT_GE(frames_after_burst, 2u);
    EXPECT_LE(frames_after_burst, 4u) << "a frame for each report of the burst";
}

// A click that comes after the terminal narrowed, before any frame at the
// new width, counts where the entries lie at that width, not where the last
// frame put them.
TEST_F(PowerMenuLoop, ClickAfterTheTerminalNarrowedCountsAtTheNewWidth) {
    standins.add("loginctl", "exit 0");
    standins.add("systemctl", "exit 0");

    std::string output;
    std::atomic<bool> ended = false;
    std::thread user([&] {
        if (!read_until(pty, output, [&] { return output.find(frame_end) != std::string::npos; })) return pty.send("q");
        // This is not the process's controlling terminal, so no SIGWINCH
        // comes and no frame is drawn at the new width.
        pty.resize(11, 9);
        // Column 10 (0-based) of the suspend row was inside at 34 columns and
        // is the right border at 11; column 9 of the lock row is inside at
        // both widths.
        pty.send("\x1b[<0;11;3M\x1b[<0;10;2M");
        if (!read_until(pty, output, [&] { return ended.load(); })) pty.send("q");
        read_until(pty, output, [&] { return ended.load(); });
    });
    const auto result = run_power_menu(terminal());
    ended = true;
    user.join();
    EXPECT_EQ(result, Result<void>{});
    EXPECT_EQ(standins.calls("systemctl"), Calls{});
    EXPECT_EQ(standins.calls("loginctl"), (Calls{{"lock-session"}}));
}

}  // namespace
}  // namespace tarsel::power_menu
