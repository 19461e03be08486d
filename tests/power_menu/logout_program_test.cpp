// Logout in the real binary, against the stand-in compositor in each of its
// dialects. PATH holds only the stand-in hyprctl and base tools.
#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "power_menu/menu_on_pty.hpp"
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

using Calls = std::vector<std::vector<std::string>>;

// Chooses logout (two rows down) and runs it.
const std::string choose_logout = "\x1b[B\x1b[B\r";

TEST(LogoutProgram, EndsTheMenuOnceACompositorAcceptsAForm) {
    const Calls legacy_form{{"dispatch", "exit"}};
    const Calls both_forms{{"dispatch", "exit"}, {"dispatch", "hl.dsp.exit()"}};
    const std::pair<const char*, Calls> cases[] = {{"legacy", legacy_form}, {"lua", both_forms}};
    for (const auto& [dialect, runs] : cases) {
        SCOPED_TRACE(dialect);
        StandIns standins;
        TempDir config;
        standins.add_hyprctl(std::string("monitor\tDP-1\t1\ndialect\t") + dialect + "\n");
        PtyProcess menu(menu_options(standins, config.path()));
        ASSERT_TRUE(menu.wait_for_output(frame_end));
        menu.send(choose_logout);
        const std::optional<int> status = menu.wait_exit();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        EXPECT_EQ(menu.error_output(), "");
        EXPECT_EQ(standins.calls("hyprctl"), runs);
    }
}

// Neither form accepted: the menu stays, says why on its bottom row, and
// each try costs two runs.
TEST(LogoutProgram, RefusedInBothDialectsKeepsTheMenuWithTheAnswer) {
    StandIns standins;
    TempDir config;
    standins.add_hyprctl("monitor\tDP-1\t1\ndialect\trefuse-both\n");
    PtyProcess menu(menu_options(standins, config.path()));
    ASSERT_TRUE(menu.wait_for_output(frame_end));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const std::size_t from = menu.output().size();
        menu.send(attempt == 1 ? choose_logout : "\r");
        // Each key is answered with a frame; the last one shows the failure.
        ASSERT_TRUE(menu.wait_for_output("Invalid dispatcher", 5s, from));
        ASSERT_TRUE(menu.wait_for_output(frame_end, 5s, menu.output().find("Invalid dispatcher", from)));
        EXPECT_EQ(standins.calls("hyprctl").size(), 2u * attempt);
    }
    testing::Screen screen(panels::power_menu_columns, panels::power_menu_rows);
    screen.feed(menu.output());
    EXPECT_EQ(screen.row(7), "│ ⚠ Invalid dispatcher" + std::string(11, ' ') + "│");
    EXPECT_EQ(screen.row(3), "│ ▌ logout" + std::string(23, ' ') + "│");
    EXPECT_EQ(
        standins.calls("hyprctl"),
        (Calls{
            {"dispatch", "exit"}, {"dispatch", "hl.dsp.exit()"}, {"dispatch", "exit"}, {"dispatch", "hl.dsp.exit()"}}));
    menu.send("q");
    const std::optional<int> status = menu.wait_exit();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

}  // namespace
}  // namespace tarsel::power_menu
