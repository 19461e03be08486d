// `tarsel --check` as a user runs it, against stand-ins for hyprctl and
// kitty on a PATH that holds nothing else.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/program_run.hpp"
#include "support/pty/pty_process.hpp"
#include "support/standins.hpp"
#include "support/temp_dir.hpp"

namespace tarsel {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

// The report line of one item, and the line after it.
std::pair<std::string, std::string> item_lines(const std::string& report, const std::string& item) {
    const std::vector<std::string> lines = lines_of(report);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (lines[index].find("  " + item + "  ") != std::string::npos)
            return {lines[index], index + 1 < lines.size() ? lines[index + 1] : ""};
    }
    return {};
}

// A desktop of two outputs: hyprctl answers the dispatch no-op with
// `dialect_answer`, kitty reports `kitty_version`, tarsel is on PATH, and
// the runtime folder and session are the test's own.
class CheckSetting {
public:
    CheckSetting(const std::string& dialect_answer, const std::string& kitty_version) {
        standins.set_hyprctl_state("monitor\tDP-1\t1\nmonitor\tHDMI-A-1\t2\n");
        standins.add("hyprctl", "if [ \"$1\" = dispatch ]; then echo '" + dialect_answer +
                                    "'; exit 0; fi\n"
                                    "TARSEL_HYPRCTL_STATE='" +
                                    standins.file("hyprctl.state").string() +
                                    "' exec '" TARSEL_STANDINS_DIR "/hyprctl' \"$@\"");
        standins.add("kitty", "if [ \"$1\" = --version ]; then echo 'kitty " + kitty_version +
                                  " created by Kovid Goyal'; fi\nexit 0");
        std::filesystem::create_symlink(TARSEL_BINARY, standins.folder() / "tarsel");
        environment = {{"PATH", standins.path_value()},
                       {"HYPRLAND_INSTANCE_SIGNATURE", "check-test"},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"KITTY_DISABLE_WAYLAND", std::nullopt},
                       {"XDG_RUNTIME_DIR", runtime.path().string()},
                       {"XDG_CONFIG_HOME", config.path().string()}};
    }

    std::filesystem::path add_theme() {
        const std::filesystem::path folder = config.path() / "orvane" / "themes" / "current";
        std::filesystem::create_directories(folder);
        testing::write_file(folder / "colors.conf", "foreground #c0caf5\nbackground #1a1b26\n");
        return folder / "colors.conf";
    }

    testing::StandIns standins;
    testing::TempDir runtime;
    testing::TempDir config;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

TEST(CheckProgramTest, EverythingInPlaceIsAllOkWithWhatWasFound) {
    CheckSetting setting("ok", "0.42.1");
    const std::filesystem::path theme_file = setting.add_theme();
    testing::PtyOptions options;
    options.environment = setting.environment;
    testing::PtyProcess supervisor(options);
    ASSERT_TRUE(testing::eventually([&] { return !setting.standins.calls("kitty").empty(); }, 10s))
        << "the supervisor started no panel: " << supervisor.error_output();

    const testing::ProgramRun run = testing::run_program({"--check"}, setting.environment);
    ASSERT_TRUE(WIFEXITED(run.status_word));
    EXPECT_EQ(WEXITSTATUS(run.status_word), 0) << run.standard_output;
    EXPECT_EQ(run.standard_error, "");
    const std::vector<std::string> lines = lines_of(run.standard_output);
    ASSERT_EQ(lines.size(), 8u) << run.standard_output;
    for (std::size_t index = 0; index < 7; ++index) EXPECT_THAT(lines[index], StartsWith("  ok      ")) << lines[index];
    EXPECT_EQ(lines.back(), "All 7 checks passed.");
    const std::string& report = run.standard_output;
    EXPECT_THAT(item_lines(report, "hyprctl").first, HasSubstr("outputs: DP-1, HDMI-A-1"));
    EXPECT_THAT(item_lines(report, "Hyprland session").first, HasSubstr("check-test"));
    EXPECT_THAT(item_lines(report, "dispatch dialect").first, HasSubstr("Lua"));
    EXPECT_THAT(item_lines(report, "kitty").first, HasSubstr("0.42.1"));
    EXPECT_THAT(item_lines(report, "tarsel on PATH").first, HasSubstr((setting.standins.folder() / "tarsel").string()));
    EXPECT_THAT(item_lines(report, "theme").first, HasSubstr(theme_file.string()));
    EXPECT_THAT(item_lines(report, "supervisor").first,
                HasSubstr("running (pid " + std::to_string(supervisor.pid()) + ")"));
    // Asked with the request that changes nothing, and nothing else.
    for (const std::vector<std::string>& call : setting.standins.calls("hyprctl")) {
        if (!call.empty() && call.front() == "dispatch") {
            EXPECT_THAT(call, ::testing::ElementsAre("dispatch", "hl.dsp.no_op()"));
        }
    }

    ::kill(supervisor.pid(), SIGTERM);
    EXPECT_TRUE(supervisor.wait_exit(10s));
}

// Debian's kitty, no theme and no supervisor: status 1, each failing item
// followed by its fix; the legacy dialect is fine.
TEST(CheckProgramTest, FaultsAreMarkedWithTheirFixes) {
    CheckSetting setting("Invalid dispatcher", "0.26.5");
    const testing::ProgramRun run = testing::run_program({"--check"}, setting.environment);
    ASSERT_TRUE(WIFEXITED(run.status_word));
    EXPECT_EQ(WEXITSTATUS(run.status_word), 1) << run.standard_output;
    const std::string& report = run.standard_output;

    const auto [kitty, kitty_fix] = item_lines(report, "kitty");
    EXPECT_THAT(kitty, StartsWith("  not ok  "));
    EXPECT_THAT(kitty, HasSubstr("0.26.5 is older than 0.42.1"));
    EXPECT_THAT(kitty_fix, StartsWith("          fix: install kitty 0.42.1 or later"));
    EXPECT_THAT(item_lines(report, "theme").first, StartsWith("  not ok  "));
    EXPECT_THAT(item_lines(report, "supervisor").first, StartsWith("  not ok  "));
    EXPECT_THAT(item_lines(report, "dispatch dialect").first, StartsWith("  ok  "));
    EXPECT_THAT(item_lines(report, "dispatch dialect").first, HasSubstr("legacy"));
    EXPECT_THAT(item_lines(report, "hyprctl").first, StartsWith("  ok  "));
    EXPECT_THAT(lines_of(report).back(), StartsWith("3 of 7 checks failed"));
}

// The start line a fix gives is the one for the file Hyprland reads: the Lua
// form once a hyprland.lua exists, under XDG_CONFIG_HOME or, without it,
// under ~/.config; the legacy line otherwise.
TEST(CheckProgramTest, StartLineFollowsTheHyprlandConfiguration) {
    const std::string legacy_fix = "fix: add 'exec-once = tarsel' to hyprland.conf";
    const std::string lua_fix =
        R"(fix: add 'hl.on("hyprland.start", function() hl.exec_cmd("tarsel") end)' to hyprland.lua)";
    enum class Place { nowhere, config_home, home };
    struct Case {
        const char* name;
        Place lua_file;
        const std::string& expected_fix;
    };
    for (const Case& test_case : {Case{"no hyprland.lua", Place::nowhere, legacy_fix},
                                  Case{"hyprland.lua under XDG_CONFIG_HOME", Place::config_home, lua_fix},
                                  Case{"hyprland.lua under ~/.config", Place::home, lua_fix}}) {
        SCOPED_TRACE(test_case.name);
        CheckSetting setting("ok", "0.42.1");
        testing::TempDir home;
        // A hyprland.conf beside it changes nothing: Hyprland takes the Lua file.
        for (const std::filesystem::path& folder : {setting.config.path() / "hypr", home.path() / ".config" / "hypr"}) {
            std::filesystem::create_directories(folder);
            testing::write_file(folder / "hyprland.conf", "exec-once = waybar\n");
        }
        if (test_case.lua_file == Place::config_home)
            testing::write_file(setting.config.path() / "hypr" / "hyprland.lua", "hl.config({})\n");
        if (test_case.lua_file == Place::home) {
            testing::write_file(home.path() / ".config" / "hypr" / "hyprland.lua", "hl.config({})\n");
            setting.environment.emplace_back("XDG_CONFIG_HOME", std::nullopt);
        }
        setting.environment.emplace_back("HOME", home.path().string());

        const testing::ProgramRun run = testing::run_program({"--check"}, setting.environment);
        ASSERT_TRUE(WIFEXITED(run.status_word));
        const auto [supervisor, supervisor_fix] = item_lines(run.standard_output, "supervisor");
        EXPECT_THAT(supervisor, HasSubstr("not running")) << run.standard_output;
        EXPECT_EQ(supervisor_fix, "          " + test_case.expected_fix +
                                      ", or start it now with 'setsid -f tarsel' from a terminal inside Hyprland");
    }
}

// With a Wayland display, kitty is asked to open a panel for real, as the
// bars are, running this tarsel's --version. A kitty that cannot (here, as
// without libwayland-egl.so.1) is named with its first error line, past its
// notes about the buses; one that can is ok. Without a display, or when kitty
// is told to keep off Wayland, no panel is tried.
struct PanelCase {
    const char* name;
    std::optional<std::string> wayland_display;
    std::optional<std::string> kitty_disable_wayland;
    bool panel_works;
    bool panel_tried;
};

void PrintTo(const PanelCase& test_case, std::ostream* stream) { *stream << test_case.name; }

class CheckPanelTest : public ::testing::TestWithParam<PanelCase> {};

TEST_P(CheckPanelTest, OpensATestPanelOnWaylandAndNamesWhyItFailed) {
    const PanelCase& test = GetParam();
    CheckSetting setting("ok", "0.48.2");
    // The panel runs its program and ends with it, or fails as kitty does.
    const std::string panel = test.panel_works ? "shift 9; exec \"$@\""
                                               : "echo '[0.02] Failed to connect to the DBUS session bus' >&2\n"
                                                 "echo '[0.02] Failed to open systemd user bus' >&2\n"
                                                 "echo 'GLFW initialization failed' >&2; exit 1";
    setting.standins.add(
        "kitty", "if [ \"$1\" = --version ]; then echo 'kitty 0.48.2 created by Kovid Goyal'; exit 0; fi\n" + panel);
    setting.environment.emplace_back("WAYLAND_DISPLAY", test.wayland_display);
    setting.environment.emplace_back("KITTY_DISABLE_WAYLAND", test.kitty_disable_wayland);

    const testing::ProgramRun run = testing::run_program({"--check"}, setting.environment);

    const auto [kitty, kitty_fix] = item_lines(run.standard_output, "kitty");
    const std::vector<std::vector<std::string>> calls = setting.standins.calls("kitty");
    ASSERT_EQ(calls.size(), test.panel_tried ? 2u : 1u) << run.standard_output;
    if (!test.panel_tried) {
        EXPECT_THAT(kitty, StartsWith("  ok      kitty"));
        EXPECT_THAT(kitty, ::testing::EndsWith("0.48.2"));
        return;
    }
    EXPECT_THAT(calls[1], ::testing::ElementsAre("+kitten", "panel", "--edge=top", "--layer=top", "--lines=1",
                                                 "--focus-policy=not-allowed", "--app-id=tarsel-check", "-o",
                                                 "confirm_os_window_close=0",
                                                 std::filesystem::canonical(TARSEL_BINARY).string(), "--version"));
    if (test.panel_works) {
        EXPECT_THAT(kitty, StartsWith("  ok      kitty"));
        EXPECT_THAT(kitty, HasSubstr("0.48.2; a test panel opened and closed"));
    } else {
        EXPECT_THAT(kitty, StartsWith("  not ok  kitty"));
        EXPECT_THAT(kitty, HasSubstr("0.48.2, but it cannot open a panel: GLFW initialization failed"));
        EXPECT_THAT(kitty_fix, HasSubstr("install libwayland-egl1"));
        ASSERT_TRUE(WIFEXITED(run.status_word));
        EXPECT_EQ(WEXITSTATUS(run.status_word), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, CheckPanelTest,
                         ::testing::Values(PanelCase{"WaylandPanelFails", "wayland-1", std::nullopt, false, true},
                                           PanelCase{"WaylandPanelWorks", "wayland-1", std::nullopt, true, true},
                                           // kitty's rule: the variable is there, even empty.
                                           PanelCase{"EmptyDisplayNameStillWayland", "", std::nullopt, false, true},
                                           PanelCase{"NoWaylandDisplay", std::nullopt, std::nullopt, false, false},
                                           PanelCase{"KittyKeptOffWayland", "wayland-1", "1", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarsel
