// `tarsel --check` as a user runs it, against stand-ins for hyprctl and
// kitty on a PATH that holds nothing else.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check/check_report.hpp"
#include "hyprland_answers.hpp"
#include "panels/supervisor_lock.hpp"
#include "support/program_run.hpp"
#include "support/pty/pty_process.hpp"
#include "support/standins.hpp"
#include "support/temp_dir.hpp"

namespace tarsel {
namespace {

using namespace std::chrono_literals;
using check::status_0_57;
using check::version_0_57;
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

// What a Hyprland older than 0.55 answers a status request.
constexpr std::string_view status_before_0_55 = "unknown request\n";

// A process standing in for a running supervisor: it holds the session's
// lock, with its pid in the lock file as a supervisor writes it, and was
// started with the given PATH and nothing else in its environment. The lock
// is taken here and handed to it through exec, on the one descriptor it
// keeps, so that once this process closes its own, that process alone holds
// it. It is killed and reaped with the object.
class FakeSupervisor {
public:
    FakeSupervisor(const std::filesystem::path& lock_file, const std::string& path) {
        const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
            posix_spawn_file_actions_t actions;
            ::posix_spawn_file_actions_init(&actions);
            // The copy a dup2 makes is not close-on-exec, so the child keeps
            // the locked open file.
            ::posix_spawn_file_actions_adddup2(&actions, fd, fd + 1);
            const char* sleep = ::access("/usr/bin/sleep", X_OK) == 0 ? "/usr/bin/sleep" : "/bin/sleep";
            std::string argument_text[] = {"sleep", "600"};
            char* argv[] = {argument_text[0].data(), argument_text[1].data(), nullptr};
            std::string path_entry = "PATH=" + path;
            char* envp[] = {path_entry.data(), nullptr};
            if (::posix_spawn(&pid_, sleep, &actions, nullptr, argv, envp) != 0) pid_ = -1;
            ::posix_spawn_file_actions_destroy(&actions);
            // A write that fails shows as a holder without a pid, which the
            // tests that use this fail on.
            const std::string pid_line = std::to_string(pid_) + "\n";
            if (pid_ > 0) (void)!::pwrite(fd, pid_line.data(), pid_line.size(), 0);
        }
        ::close(fd);
    }
    ~FakeSupervisor() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    FakeSupervisor(const FakeSupervisor&) = delete;
    FakeSupervisor& operator=(const FakeSupervisor&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A desktop of two outputs on Hyprland 0.57: hyprctl answers the dispatch
// no-op with `dialect_answer`, kitty reports `kitty_version`, tarsel is on
// this shell's PATH, and the runtime folder and session are the test's own.
// No supervisor runs until a test starts one; systemctl is not there.
class CheckSetting {
public:
    CheckSetting(const std::string& dialect_answer, const std::string& kitty_version) {
        standins.set_hyprctl_state("monitor\tDP-1\t1\nmonitor\tHDMI-A-1\t2\n");
        set_hyprland(version_0_57, status_0_57);
        standins.add("hyprctl",
                     "case \"$1 $2\" in\n"
                     "    '-j version') cat '" +
                         standins.file("version.json").string() +
                         "'; exit 0 ;;\n"
                         "    '-j status') cat '" +
                         standins.file("status.json").string() +
                         "'; exit 0 ;;\n"
                         "    'dispatch '*) echo '" +
                         dialect_answer +
                         "'; exit 0 ;;\n"
                         "esac\n"
                         "TARSEL_HYPRCTL_STATE='" +
                         standins.file("hyprctl.state").string() + "' exec '" TARSEL_STANDINS_DIR "/hyprctl' \"$@\"");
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

    void set_hyprland(std::string_view version, std::string_view status) {
        testing::write_file(standins.file("version.json"), version);
        testing::write_file(standins.file("status.json"), status);
    }

    // A supervisor of this session running with this PATH.
    pid_t start_supervisor(const std::string& path) {
        supervisor.emplace(*panels::supervisor_lock_path(runtime.path().string(), "check-test"), path);
        return supervisor->pid();
    }

    // A PATH with the hyprctl stand-in and the base tools, but no kitty.
    std::string path_without_kitty() const {
        const std::filesystem::path folder = standins.file("hyprctl-only");
        std::filesystem::create_directories(folder);
        if (!std::filesystem::exists(folder / "hyprctl"))
            std::filesystem::create_symlink(standins.folder() / "hyprctl", folder / "hyprctl");
        return folder.string() + ":" + standins.file("tools").string();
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
    std::optional<FakeSupervisor> supervisor;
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
    ASSERT_EQ(lines.size(), 10u) << run.standard_output;
    // What the supervisor's panels get, read from its environment.
    EXPECT_EQ(lines.front(), "Programs looked for on the supervisor's PATH (pid " + std::to_string(supervisor.pid()) +
                                 "): " + setting.standins.path_value());
    for (std::size_t index = 1; index < 9; ++index) EXPECT_THAT(lines[index], StartsWith("  ok      ")) << lines[index];
    EXPECT_EQ(lines.back(), "All 8 checks passed.");
    const std::string& report = run.standard_output;
    EXPECT_THAT(item_lines(report, "hyprctl").first, HasSubstr("outputs: DP-1, HDMI-A-1"));
    EXPECT_THAT(item_lines(report, "Hyprland").first, ::testing::EndsWith("  0.57.0, configuration provider lua"));
    EXPECT_THAT(item_lines(report, "tarsel.service").first,
                ::testing::EndsWith("  not used: no systemd here (systemctl not found)"));
    EXPECT_THAT(item_lines(report, "Hyprland session").first, HasSubstr("check-test"));
    EXPECT_THAT(item_lines(report, "dispatch dialect").first, HasSubstr("Lua"));
    EXPECT_THAT(item_lines(report, "kitty").first, HasSubstr("0.42.1"));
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
    // With no supervisor to read, this process's PATH is searched, and the
    // report says so first.
    EXPECT_EQ(lines_of(report).front(),
              "Programs looked for on this shell's PATH, since no supervisor runs: " + setting.standins.path_value());
    EXPECT_EQ(setting.standins.calls("kitty").size(), 1u);
    EXPECT_THAT(lines_of(report).back(), StartsWith("3 of 8 checks failed"));
}

// The panels get the running supervisor's PATH, not the one of the terminal
// the check runs in: a kitty found only on the latter opens no bar, and is
// not run at all.
TEST(CheckProgramTest, KittyIsLookedForOnTheSupervisorsPath) {
    CheckSetting setting("ok", "0.42.1");
    const std::string session_path = setting.path_without_kitty();
    const pid_t supervisor = setting.start_supervisor(session_path);
    ASSERT_GT(supervisor, 0);
    const testing::ProgramRun run = testing::run_program({"--check"}, setting.environment);
    ASSERT_TRUE(WIFEXITED(run.status_word));
    EXPECT_EQ(WEXITSTATUS(run.status_word), 1) << run.standard_output;
    const std::string& report = run.standard_output;
    const std::string owner = "the supervisor's PATH (pid " + std::to_string(supervisor) + ")";
    EXPECT_EQ(lines_of(report).front(), "Programs looked for on " + owner + ": " + session_path);
    const auto [kitty, kitty_fix] = item_lines(report, "kitty");
    EXPECT_EQ(kitty, "  not ok  kitty             not found on " + owner + ": " + session_path);
    EXPECT_THAT(kitty_fix, ::testing::EndsWith(
                               " and put it on PATH, then start the supervisor again (it keeps the PATH it was started "
                               "with)"));
    EXPECT_TRUE(setting.standins.calls("kitty").empty());
    // hyprctl, on that PATH too, is found and answers.
    EXPECT_THAT(item_lines(report, "hyprctl").first, StartsWith("  ok      hyprctl"));
    EXPECT_THAT(item_lines(report, "supervisor").first, HasSubstr("running (pid " + std::to_string(supervisor) + ")"));
}

// hyprctl against a compositor that never answers: the report still comes,
// within one probe's time, since nothing else is asked of it.
TEST(CheckProgramTest, AStuckCompositorCostsOneTimeLimit) {
    CheckSetting setting("ok", "0.42.1");
    setting.standins.add("hyprctl", "exec sleep 600");
    const auto start = std::chrono::steady_clock::now();
    const testing::ProgramRun run = testing::run_program({"--check"}, setting.environment);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(check::probe_seconds + 4));
    ASSERT_TRUE(WIFEXITED(run.status_word));
    EXPECT_EQ(WEXITSTATUS(run.status_word), 1);
    const std::string& report = run.standard_output;
    const auto [hyprctl, hyprctl_fix] = item_lines(report, "hyprctl");
    EXPECT_THAT(hyprctl,
                ::testing::EndsWith("  not ok  hyprctl           'hyprctl -j monitors' did not answer within " +
                                    std::to_string(check::probe_seconds) + " s"));
    EXPECT_THAT(hyprctl_fix, HasSubstr("restart Hyprland"));
    EXPECT_THAT(item_lines(report, "Hyprland").first, HasSubstr("not asked: hyprctl does not answer"));
    EXPECT_THAT(item_lines(report, "dispatch dialect").first, HasSubstr("not asked: hyprctl does not answer"));
    EXPECT_THAT(item_lines(report, "kitty").first, StartsWith("  ok  "));
    EXPECT_EQ(setting.standins.calls("hyprctl").size(), 1u);
}

// systemctl as systemd 252 answers for the user unit: an enabled unit a
// user manager answers for is the supervisor's starter, named in the
// supervisor's fix; a unit that is not installed is no fault.
TEST(CheckProgramTest, UserUnitLine) {
    struct Case {
        const char* name;
        std::string is_enabled;
        std::string is_active;
        std::string unit_line;
        std::string supervisor_fix;
        std::size_t questions;
    };
    const std::string not_installed =
        "echo 'Failed to get unit file state for tarsel.service: No such file or directory' >&2; exit 1";
    const std::string no_supervisor_unit =
        "          fix: start it with 'systemctl --user start tarsel.service' (see the tarsel.service line above)";
    const std::string no_supervisor_hyprland =
        "          fix: add 'exec-once = tarsel' to hyprland.conf, or start it now with 'setsid -f tarsel' from a "
        "terminal inside Hyprland";
    for (const Case& test_case : {
             Case{"enabled, active", "echo enabled", "echo active", "  ok      tarsel.service    enabled, active",
                  no_supervisor_unit, 2},
             Case{"enabled, failed", "echo enabled", "echo failed; exit 3",
                  "  not ok  tarsel.service    enabled, but failed", no_supervisor_unit, 2},
             // Enabled where no user manager runs: the unit starts nothing,
             // and the supervisor comes from Hyprland.
             Case{"enabled, no user manager", "echo enabled",
                  "echo 'Failed to connect to bus: No medium found' >&2; exit 1",
                  "  ok      tarsel.service    enabled; no systemd user manager answers (Failed to connect to bus: No "
                  "medium found), so it starts nothing",
                  no_supervisor_hyprland, 2},
             Case{"not installed", not_installed, "echo inactive; exit 3",
                  "  ok      tarsel.service    not installed (not needed when Hyprland's configuration starts tarsel)",
                  no_supervisor_hyprland, 1},
         }) {
        SCOPED_TRACE(test_case.name);
        CheckSetting setting("Invalid dispatcher", "0.42.1");
        setting.set_hyprland(version_0_57, status_before_0_55);
        setting.standins.add("systemctl",
                             "case \"$2\" in\n"
                             "    is-enabled) " +
                                 test_case.is_enabled +
                                 " ;;\n"
                                 "    is-active) " +
                                 test_case.is_active + " ;;\nesac");

        const testing::ProgramRun run = testing::run_program({"--check"}, setting.environment);
        const std::string& report = run.standard_output;
        EXPECT_THAT(item_lines(report, "tarsel.service").first, StartsWith(test_case.unit_line)) << report;
        EXPECT_EQ(item_lines(report, "supervisor").second, test_case.supervisor_fix);

        // Each question asked with --user, and is-active only of an
        // installed unit.
        std::vector<std::vector<std::string>> expected_calls{{"--user", "is-enabled", "tarsel.service"},
                                                             {"--user", "is-active", "tarsel.service"}};
        expected_calls.resize(test_case.questions);
        EXPECT_EQ(setting.standins.calls("systemctl"), expected_calls);
    }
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
        std::string_view status;
        const std::string& expected_fix;
    };
    for (const Case& test_case :
         {Case{"no hyprland.lua", Place::nowhere, status_before_0_55, legacy_fix},
          Case{"hyprland.lua under XDG_CONFIG_HOME", Place::config_home, status_before_0_55, lua_fix},
          Case{"hyprland.lua under ~/.config", Place::home, status_before_0_55, lua_fix},
          // From 0.55 on Hyprland names its provider, which the files need not show.
          Case{"Lua provider without the file", Place::nowhere, status_0_57, lua_fix}}) {
        SCOPED_TRACE(test_case.name);
        CheckSetting setting("ok", "0.42.1");
        setting.set_hyprland(version_0_57, test_case.status);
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
