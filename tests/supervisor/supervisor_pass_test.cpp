#include "supervisor/supervisor_pass.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "panels/panel_commands.hpp"
#include "supervisor/panel_standins.hpp"
#include "support/processes.hpp"
#include "support/standins.hpp"

namespace tarsel::supervisor {
namespace {

using namespace supervisor_testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

std::map<std::string, pid_t> panel_pids(const BarPanels& bar_panels) {
    std::map<std::string, pid_t> pids;
    for (const auto& [name, panel] : bar_panels) pids.emplace(name, panel.child.pid());
    return pids;
}

bool found_on_path(const std::string& program) {
    std::istringstream folders(std::getenv("PATH"));
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (::access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Waits until a panel ended from outside is a zombie, so that the next pass
// is sure to find it ended.
void end_panel(pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] {
        const auto state = process_state(pid);
        return state && state->state == 'Z';
    }));
}

class SupervisorPassTest : public SupervisorDesktop {
protected:
    // Leaves no panel behind, whatever the test did.
    ~SupervisorPassTest() override {
        for (auto& [name, panel] : bar_panels) {
            (void)process::kill_child(panel.child);
            (void)process::wait_child(panel.child);
        }
    }

    BarPanels bar_panels;
    // In place of the supervisor's own executable, which these in-process
    // passes do not have: any file that is there.
    const panels::PanelProgram program{std::filesystem::path(started_binary())};
};

TEST_F(SupervisorPassTest, StartsOnePanelPerOutputInAnswerOrderAndNothingMoreWhileTheyRun) {
    // Not in the table's own (sorted) order, so that the start order shows.
    standins.set_hyprctl_state(monitors_state({"HDMI-A-1", "DP-1"}));
    std::vector<std::string> started;
    const PanelStarter recording_start = [&](const std::string& name) {
        started.push_back(name);
        return panels::start_bar_panel(name, program);
    };

    run_supervisor_pass(bar_panels, recording_start);

    EXPECT_THAT(started, ElementsAre("HDMI-A-1", "DP-1"));
    const auto panels = wait_for_started_panels(standins, 2);
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_THAT(arguments_of(panels), UnorderedElementsAre(bar_panel_words("HDMI-A-1", started_binary()),
                                                           bar_panel_words("DP-1", started_binary())));
    std::map<std::string, pid_t> logged;
    for (const StartedPanel& panel : panels) logged.emplace(panel.output_name, panel.pid);
    EXPECT_EQ(panel_pids(bar_panels), logged);

    run_supervisor_pass(bar_panels, recording_start);
    run_supervisor_pass(bar_panels, program);

    EXPECT_EQ(started.size(), 2u);
    EXPECT_EQ(panel_pids(bar_panels), logged);
    EXPECT_EQ(started_panels(standins).size(), 2u);
}

TEST_F(SupervisorPassTest, EndedPanelIsStartedAgainOnTheNextPass) {
    run_supervisor_pass(bar_panels, program);
    const auto before = panel_pids(bar_panels);
    ASSERT_EQ(before.size(), 2u);
    // A panel stopped before its stand-in wrote its record would never write it.
    ASSERT_EQ(wait_for_started_panels(standins, 2).size(), 2u);

    end_panel(before.at("DP-1"));
    run_supervisor_pass(bar_panels, program);

    const auto after = panel_pids(bar_panels);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(after.at("DP-1"), before.at("DP-1"));
    EXPECT_EQ(after.at("HDMI-A-1"), before.at("HDMI-A-1"));
    EXPECT_TRUE(is_gone(before.at("DP-1"))) << "the ended panel was not collected";
    const auto panels = wait_for_started_panels(standins, 3);
    ASSERT_EQ(panels.size(), 3u);
    EXPECT_EQ(panels.back().output_name, "DP-1");
    EXPECT_EQ(panels.back().pid, after.at("DP-1"));
}

TEST_F(SupervisorPassTest, PanelOfAVanishedOutputIsKilledAndReapedInThatPassAndReturnsWithIt) {
    run_supervisor_pass(bar_panels, program);
    const auto before = panel_pids(bar_panels);
    ASSERT_EQ(before.size(), 2u);
    // A panel stopped before its stand-in wrote its record would never write it.
    ASSERT_EQ(wait_for_started_panels(standins, 2).size(), 2u);

    standins.set_hyprctl_state(monitors_state({"DP-1"}));
    run_supervisor_pass(bar_panels, program);

    // Gone, not a zombie: killed (the stand-in ignores SIGTERM) and waited for.
    EXPECT_TRUE(is_gone(before.at("HDMI-A-1")));
    EXPECT_EQ(panel_pids(bar_panels), (std::map<std::string, pid_t>{{"DP-1", before.at("DP-1")}}));

    standins.set_hyprctl_state(monitors_state({"DP-1", "HDMI-A-1"}));
    run_supervisor_pass(bar_panels, program);

    const auto after = panel_pids(bar_panels);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after.at("DP-1"), before.at("DP-1"));
    EXPECT_NE(after.at("HDMI-A-1"), before.at("HDMI-A-1"));
    EXPECT_EQ(wait_for_started_panels(standins, 3).size(), 3u);
}

// kitty keeps the larger cells of a panel whose output's scale went down, so
// such a panel is replaced: the old one killed and reaped, the new one
// started in the same pass. The same scale written another way is no change.
TEST_F(SupervisorPassTest, PanelOfAnOutputWhoseScaleChangedIsReplacedInThatPass) {
    standins.set_hyprctl_state("monitor\tDP-1\t1\t2\nmonitor\tHDMI-A-1\t2\n");
    run_supervisor_pass(bar_panels, program);
    const auto before = panel_pids(bar_panels);
    ASSERT_EQ(before.size(), 2u);
    // A panel stopped before its stand-in wrote its record would never write it.
    ASSERT_EQ(wait_for_started_panels(standins, 2).size(), 2u);

    standins.set_hyprctl_state("monitor\tDP-1\t1\t1.00\nmonitor\tHDMI-A-1\t2\n");
    run_supervisor_pass(bar_panels, program);

    EXPECT_TRUE(is_gone(before.at("DP-1"))) << "the panel of the old scale was not killed and reaped";
    const auto after = panel_pids(bar_panels);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(after.at("DP-1"), before.at("DP-1"));
    EXPECT_EQ(after.at("HDMI-A-1"), before.at("HDMI-A-1"));
    const auto panels = wait_for_started_panels(standins, 3);
    ASSERT_EQ(panels.size(), 3u);
    EXPECT_EQ(panels.back().arguments, bar_panel_words("DP-1", started_binary()));
    EXPECT_EQ(panels.back().pid, after.at("DP-1"));

    standins.set_hyprctl_state("monitor\tDP-1\t1\t1\nmonitor\tHDMI-A-1\t2\t1.0\n");
    run_supervisor_pass(bar_panels, program);
    run_supervisor_pass(bar_panels, program);

    EXPECT_EQ(panel_pids(bar_panels), after);
    EXPECT_EQ(started_panels(standins).size(), 3u);
}

TEST_F(SupervisorPassTest, FailingQueryStopsEveryPanelAndTheNextGoodPassStartsThemAgain) {
    run_supervisor_pass(bar_panels, program);
    const auto before = panel_pids(bar_panels);
    ASSERT_EQ(before.size(), 2u);
    // A panel stopped before its stand-in wrote its record would never write it.
    ASSERT_EQ(wait_for_started_panels(standins, 2).size(), 2u);

    // hyprctl still prints the outputs but fails: the answer counts as empty.
    standins.set_hyprctl_state(monitors_state({"DP-1", "HDMI-A-1"}) + "exit\tmonitors\t1\n");
    run_supervisor_pass(bar_panels, program);

    EXPECT_THAT(bar_panels, IsEmpty());
    for (const auto& [name, pid] : before) EXPECT_TRUE(is_gone(pid)) << name;

    standins.set_hyprctl_state(monitors_state({"DP-1", "HDMI-A-1"}));
    run_supervisor_pass(bar_panels, program);

    const auto after = panel_pids(bar_panels);
    ASSERT_EQ(after.size(), 2u);
    for (const auto& [name, pid] : after) EXPECT_NE(pid, before.at(name)) << name;
    EXPECT_EQ(wait_for_started_panels(standins, 4).size(), 4u);
}

// hyprctl that cannot be started for lack of descriptors says nothing about
// the outputs: the panels stay as they are, and the next pass asks again.
TEST_F(SupervisorPassTest, PassWithoutResourcesToStartHyprctlKeepsEveryPanel) {
    run_supervisor_pass(bar_panels, program);
    const auto before = panel_pids(bar_panels);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(wait_for_started_panels(standins, 2).size(), 2u);

    {
        const testing::WithoutFreeDescriptors starved;
        ASSERT_TRUE(starved.lowered());
        run_supervisor_pass(bar_panels, program);
    }

    EXPECT_EQ(panel_pids(bar_panels), before);
    for (const auto& [name, pid] : before) EXPECT_FALSE(is_gone(pid)) << name;
    run_supervisor_pass(bar_panels, program);
    EXPECT_EQ(panel_pids(bar_panels), before);
    EXPECT_EQ(started_panels(standins).size(), 2u);
    EXPECT_EQ(standins.calls("hyprctl").size(), 2u) << "the starved pass did start hyprctl";
}

TEST_F(SupervisorPassTest, OutputNamesAreComparedAndPassedExactly) {
    struct Case {
        std::vector<std::string> listed;
        std::vector<std::string> panels;  // expected distinct outputs
    };
    const std::vector<Case> cases{
        {{"DP-1", "DP-1 "}, {"DP-1", "DP-1 "}},
        {{"DP-1", "DP-1"}, {"DP-1"}},
        {{"Dell U2720Q left"}, {"Dell U2720Q left"}},
        {{"-o"}, {"-o"}},
    };
    std::size_t calls_so_far = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(::testing::PrintToString(row.listed));
        std::string state;
        for (const std::string& name : row.listed) state += "monitor\t" + name + "\t1\n";
        standins.set_hyprctl_state(state);

        run_supervisor_pass(bar_panels, program);

        std::set<std::string> names;
        for (const auto& [name, panel] : bar_panels) names.insert(name);
        EXPECT_EQ(names, std::set<std::string>(row.panels.begin(), row.panels.end()));
        // Panels of the previous row are gone now; only this row's are new.
        const std::size_t expected_calls = calls_so_far + row.panels.size();
        const auto calls = arguments_of(wait_for_started_panels(standins, expected_calls));
        ASSERT_EQ(calls.size(), expected_calls);
        std::vector<std::vector<std::string>> expected;
        for (const std::string& name : row.panels) expected.push_back(bar_panel_words(name, started_binary()));
        EXPECT_THAT(std::vector(calls.begin() + static_cast<std::ptrdiff_t>(calls_so_far), calls.end()),
                    UnorderedElementsAreArray(expected));
        calls_so_far = expected_calls;

        // The next row starts from an empty table.
        standins.set_hyprctl_state("");
        run_supervisor_pass(bar_panels, program);
        ASSERT_THAT(bar_panels, IsEmpty());
    }
}

TEST_F(SupervisorPassTest, MissingKittyIsSilentAndTriedAgainEachPass) {
    std::filesystem::remove(standins.folder() / "kitty");
    // Never let a real kitty run: the stand-ins' PATH must hold none.
    ASSERT_FALSE(found_on_path("kitty")) << "a kitty is installed";

    std::vector<std::string> attempts;
    const PanelStarter counting_start = [&](const std::string& name) {
        attempts.push_back(name);
        return panels::start_bar_panel(name, program);
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (int pass = 0; pass < 3; ++pass) run_supervisor_pass(bar_panels, counting_start);
    const std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(printed, "");
    EXPECT_THAT(bar_panels, IsEmpty());
    EXPECT_THAT(attempts, ElementsAre("DP-1", "HDMI-A-1", "DP-1", "HDMI-A-1", "DP-1", "HDMI-A-1"));
    EXPECT_THAT(testing::defunct_children(), IsEmpty());

    add_kitty(standins);
    run_supervisor_pass(bar_panels, program);

    EXPECT_EQ(bar_panels.size(), 2u);
    EXPECT_EQ(wait_for_started_panels(standins, 2).size(), 2u);
}

TEST_F(SupervisorPassTest, ManyPassesLeaveNoDefunctChildrenAndNoOpenDescriptors) {
    run_supervisor_pass(bar_panels, program);
    const std::size_t descriptors = testing::open_descriptor_count();

    const std::vector<std::string> states{
        monitors_state({"DP-1", "HDMI-A-1"}),
        monitors_state({"DP-1"}),
        monitors_state({"DP-1", "HDMI-A-1"}) + "exit\tmonitors\t1\n",
        monitors_state({"HDMI-A-1", "DP-1"}),
    };
    for (int pass = 0; pass < 24; ++pass) {
        standins.set_hyprctl_state(states[static_cast<std::size_t>(pass) % states.size()]);
        // Now and then a panel ends by itself before the pass.
        if (pass % 3 == 0 && !bar_panels.empty()) end_panel(bar_panels.begin()->second.child.pid());
        run_supervisor_pass(bar_panels, program);
        ASSERT_THAT(testing::defunct_children(), IsEmpty()) << "after pass " << pass;
    }
    EXPECT_EQ(testing::open_descriptor_count(), descriptors);

    standins.set_hyprctl_state("");
    run_supervisor_pass(bar_panels, program);
    EXPECT_THAT(bar_panels, IsEmpty());
    // Every panel ever started has been collected.
    for (const StartedPanel& panel : started_panels(standins)) EXPECT_TRUE(is_gone(panel.pid)) << panel.pid;
    EXPECT_GT(started_panels(standins).size(), 10u);
}

}  // namespace
}  // namespace tarsel::supervisor
