// Workspace clicks in the real bar against the stand-in compositor in each
// of its dialects. PATH holds only stand-ins and links to base tools.
#include <sys/wait.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/processes.hpp"
#include "support/pty/pty_process.hpp"
#include "support/standins.hpp"
#include "support/temp_dir.hpp"

namespace tarsel::bar {
namespace {

using namespace std::chrono_literals;
using tarsel::testing::eventually;
using tarsel::testing::PtyOptions;
using tarsel::testing::PtyProcess;
using tarsel::testing::read_file;
using tarsel::testing::StandIns;
using tarsel::testing::TempDir;

using Calls = std::vector<std::vector<std::string>>;

std::string desktop(const std::string& dialect, const std::string& second_name = "2") {
    return "monitor\tDP-1\t1\n"
           "workspace\t1\t1\tDP-1\n"
           "workspace\t2\t" +
           second_name +
           "\tDP-1\n"
           "dialect\t" +
           dialect + "\n";
}

// Buttons " 1 " at columns 0-2 and " 2 " at 3-5 (SGR reports count from 1);
// the power label ends the 80-column line.
const std::string click_two = "\x1b[<0;5;1M";
const std::string click_one = "\x1b[<0;2;1M";
const std::string click_power = "\x1b[<0;80;1M";

// Two clicks, each followed by a click on the power label: input is handled
// in order, so once the menu panel has been started, every run of the click
// before it is logged. Each click is seen through to its runs, the switch it
// made, and a bar that goes on drawing.
TEST(DispatchProgram, ClicksInEachDialect) {
    const std::vector<std::string> legacy_two{"dispatch", "workspace", "2"};
    const std::vector<std::string> legacy_one{"dispatch", "workspace", "1"};
    const std::vector<std::string> lua_two{"dispatch", "hl.dsp.focus({ workspace = 2 })"};
    const std::vector<std::string> lua_one{"dispatch", "hl.dsp.focus({ workspace = 1 })"};
    struct Case {
        const char* dialect;
        Calls first_click;
        Calls second_click;
        bool switches;
    };
    const Case cases[] = {
        {"legacy", {legacy_two}, {legacy_one}, true},
        // The second click goes straight to the form accepted by the first.
        {"lua", {legacy_two, lua_two}, {lua_one}, true},
        {"refuse-both", {legacy_two, lua_two}, {legacy_one, lua_one}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.dialect);
        StandIns standins;
        TempDir config;
        standins.add_hyprctl(desktop(test.dialect));
        standins.add("date", "echo 12:34:56");
        standins.add("kitty", "exit 0");
        PtyOptions options;
        options.arguments = {"--bar", "--monitor", "DP-1"};
        options.environment = {{"PATH", standins.path_value()}, {"XDG_CONFIG_HOME", config.path().string()}};
        PtyProcess bar(options);
        ASSERT_TRUE(bar.wait_for_output(" power "));

        const auto dispatches = [&] {
            Calls result;
            for (auto& call : standins.calls("hyprctl"))
                if (!call.empty() && call[0] == "dispatch") result.push_back(std::move(call));
            return result;
        };
        const auto click_and_settle = [&](const std::string& click, std::size_t panels) {
            bar.send(click + click_power);
            ASSERT_TRUE(eventually([&] { return standins.calls("kitty").size() == panels; }, 10s));
        };

        click_and_settle(click_two, 1);
        EXPECT_EQ(dispatches(), test.first_click);
        const std::string active_two = "monitor\tDP-1\t2\n";
        EXPECT_EQ(read_file(standins.file("hyprctl.state")).starts_with(active_two), test.switches);

        click_and_settle(click_one, 2);
        Calls all = test.first_click;
        all.insert(all.end(), test.second_click.begin(), test.second_click.end());
        EXPECT_EQ(dispatches(), all);

        // Still refreshing: a renamed workspace shows. Both clicks end on
        // workspace 1, the one the state names as active.
        standins.set_hyprctl_state(desktop(test.dialect, "renamed"));
        EXPECT_TRUE(bar.wait_for_output(" renamed ", 5s, bar.output().size()));

        bar.send("q");
        const std::optional<int> status = bar.wait_exit();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        EXPECT_EQ(bar.error_output(), "");
    }
}

}  // namespace
}  // namespace tarsel::bar
