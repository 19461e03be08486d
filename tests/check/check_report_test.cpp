#include "check/check_report.hpp"

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarsel::check {
namespace {

using ::testing::HasSubstr;

struct VersionCase {
    const char* name;
    std::string_view output;
    std::optional<KittyVersion> expected;
};

class KittyVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(KittyVersionTest, Parses) { EXPECT_EQ(parse_kitty_version(GetParam().output), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Outputs, KittyVersionTest,
    ::testing::Values(VersionCase{"Debian", "kitty 0.26.5 created by Kovid Goyal\n", KittyVersion{0, 26, 5}},
                      VersionCase{"Minimum", "kitty 0.42.1 created by Kovid Goyal\n", KittyVersion{0, 42, 1}},
                      VersionCase{"TwoNumbers", "kitty 0.43 created by Kovid Goyal\n", KittyVersion{0, 43, 0}},
                      VersionCase{"Suffix", "kitty 0.42.1+git created by Kovid Goyal", KittyVersion{0, 42, 1}},
                      VersionCase{"MultiDigit", "kitty 10.123.45\n", KittyVersion{10, 123, 45}},
                      VersionCase{"OnlyFirstLine", "something else\nkitty 0.42.1\n", std::nullopt},
                      VersionCase{"OneNumber", "kitty 1 created\n", std::nullopt},
                      VersionCase{"NoNumber", "kitty version unknown\n", std::nullopt},
                      VersionCase{"OtherProgram", "Kitty 0.42.1\n", std::nullopt},
                      VersionCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

ProgramRun answered(std::string output, int status_word = 0, std::string error_output = "") {
    ProgramRun run;
    run.status_word = status_word;
    run.standard_output = std::move(output);
    run.standard_error = std::move(error_output);
    return run;
}

ProgramRun not_started(int code) {
    ProgramRun run;
    run.run_error = Error::system("start the program", code);
    return run;
}

// Started, but its output could not be taken.
ProgramRun unread() {
    ProgramRun run;
    run.run_error = Error::plain("read from child output: more than 100 bytes");
    return run;
}

// Killed when the test panel outlived its time, as the process layer reports it.
ProgramRun timed_out() {
    ProgramRun run;
    run.run_error = Error::system("read from child output", ETIMEDOUT);
    return run;
}

const ProgramRun kitty_0_48 = answered("kitty 0.48.2 created by Kovid Goyal\n");

// What kitty writes, before anything else, where it finds no session bus.
const std::string bus_notes =
    "[0.021] Failed to connect to the DBUS session bus: Failed to connect to socket /run/user/1000/bus\n"
    "[0.022] Failed to open systemd user bus with error: No medium found\n";

constexpr std::string_view two_monitors =
    R"([{"name": "DP-1", "activeWorkspace": {"id": 1}}, {"name": "HDMI-A-1", "activeWorkspace": {"id": 4}}])";

// One assessment, and the parts its detail and fix must hold. A failing
// item must say how to mend it; a passing one has no fix.
struct AssessCase {
    const char* name;
    std::function<CheckLine()> assess;
    bool ok;
    std::string detail_part;
    std::string fix_part;
};

void PrintTo(const AssessCase& test_case, std::ostream* stream) { *stream << test_case.name; }

class AssessTest : public ::testing::TestWithParam<AssessCase> {};

TEST_P(AssessTest, MarksAndExplains) {
    const CheckLine line = GetParam().assess();
    EXPECT_EQ(line.ok, GetParam().ok) << line.detail;
    EXPECT_THAT(line.detail, HasSubstr(GetParam().detail_part));
    if (GetParam().ok) {
        EXPECT_EQ(line.fix, "");
    } else {
        EXPECT_THAT(line.fix, HasSubstr(GetParam().fix_part));
    }
}

const std::string kitty_fix = "install kitty 0.42.1 or later";
constexpr HyprlandConfiguration legacy = HyprlandConfiguration::legacy;
constexpr HyprlandConfiguration lua = HyprlandConfiguration::lua;
const std::string lua_start = R"('hl.on("hyprland.start", function() hl.exec_cmd("tarsel") end)')";

INSTANTIATE_TEST_SUITE_P(
    Items, AssessTest,
    ::testing::Values(
        AssessCase{"HyprctlMissing", [] { return assess_hyprctl(not_started(ENOENT)); }, false, "not found on PATH",
                   "install Hyprland"},
        AssessCase{"HyprctlNotExecutable", [] { return assess_hyprctl(not_started(EACCES)); }, false,
                   "Permission denied", "executable"},
        AssessCase{"HyprctlNotRead", [] { return assess_hyprctl(unread()); }, false,
                   "did not run: read from child output: more than 100 bytes", "executable"},
        AssessCase{"HyprctlFails",
                   [] { return assess_hyprctl(answered("", 1 << 8, "HYPRLAND_INSTANCE_SIGNATURE not set!\n")); }, false,
                   "failed: HYPRLAND_INSTANCE_SIGNATURE not set!", "inside the Hyprland session"},
        AssessCase{"HyprctlUnreadable", [] { return assess_hyprctl(answered("unknown request\n")); }, false,
                   "cannot read: unknown request", "inside the Hyprland session"},
        AssessCase{"HyprctlNoOutputs", [] { return assess_hyprctl(answered("[]\n")); }, false, "no outputs",
                   "enable an output"},
        AssessCase{"HyprctlOutputsInOrder", [] { return assess_hyprctl(answered(std::string(two_monitors))); }, true,
                   "outputs: DP-1, HDMI-A-1", ""},
        AssessCase{"SessionUnset", [] { return assess_session(std::nullopt, legacy); }, false,
                   "HYPRLAND_INSTANCE_SIGNATURE is not set", "'exec-once = tarsel' in hyprland.conf"},
        AssessCase{"SessionUnsetLua", [] { return assess_session(std::nullopt, lua); }, false,
                   "HYPRLAND_INSTANCE_SIGNATURE is not set", lua_start + " in hyprland.lua"},
        AssessCase{"SessionEmpty", [] { return assess_session("", legacy); }, false, "is not set", "exec-once"},
        AssessCase{"SessionSet", [] { return assess_session("abc_123", lua); }, true, "abc_123", ""},
        AssessCase{"DialectNotAsked", [] { return assess_dialect(std::nullopt); }, false, "not asked", "hyprctl first"},
        AssessCase{"DialectLua", [] { return assess_dialect(answered("ok\n")); }, true, "Lua", ""},
        AssessCase{"DialectLegacy", [] { return assess_dialect(answered("Invalid dispatcher\n", 1 << 8)); }, true,
                   "legacy", ""},
        AssessCase{"DialectLegacyOnErrorOutput",
                   [] { return assess_dialect(answered("", 1 << 8, "Invalid dispatcher\n")); }, true, "legacy", ""},
        AssessCase{"DialectUnknown", [] { return assess_dialect(answered("couldn't connect\n", 1 << 8)); }, false,
                   "no-op dispatch: couldn't connect", "update Hyprland"},
        AssessCase{"KittyMissing", [] { return assess_kitty(not_started(ENOENT)); }, false, "not found", kitty_fix},
        AssessCase{"KittyNotExecutable", [] { return assess_kitty(not_started(EACCES)); }, false,
                   "did not run: start the program: Permission denied", kitty_fix},
        AssessCase{"KittyDebian", [] { return assess_kitty(answered("kitty 0.26.5 created by Kovid Goyal\n")); }, false,
                   "0.26.5 is older than 0.42.1", kitty_fix},
        AssessCase{"KittyJustBelow", [] { return assess_kitty(answered("kitty 0.42.0 created by Kovid Goyal\n")); },
                   false, "0.42.0 is older", kitty_fix},
        AssessCase{"KittyMinimum", [] { return assess_kitty(answered("kitty 0.42.1 created by Kovid Goyal\n")); }, true,
                   "0.42.1", ""},
        AssessCase{"KittyNewerMinor", [] { return assess_kitty(answered("kitty 0.43 created by Kovid Goyal\n")); },
                   true, "0.43.0", ""},
        AssessCase{"KittyNewerMajor", [] { return assess_kitty(answered("kitty 1.0.0 created by Kovid Goyal\n")); },
                   true, "1.0.0", ""},
        AssessCase{"KittyFails", [] { return assess_kitty(answered("", 1 << 8, "no display\n")); }, false,
                   "gave no version: no display", kitty_fix},
        // The test panel, opened only when there is a Wayland display.
        AssessCase{"PanelOpens", [] { return assess_kitty(kitty_0_48, answered("", 0, bus_notes)); }, true,
                   "0.48.2; a test panel opened and closed", ""},
        AssessCase{
            "PanelWithoutWaylandEgl",
            [] { return assess_kitty(kitty_0_48, answered("", 1 << 8, bus_notes + "GLFW initialization failed\n")); },
            false, "0.48.2, but it cannot open a panel: GLFW initialization failed", "install libwayland-egl1"},
        AssessCase{"PanelErrorOnStandardOutput",
                   [] { return assess_kitty(kitty_0_48, answered("\n  Cannot open display\n", 1 << 8, bus_notes)); },
                   false, "cannot open a panel: Cannot open display", "libwayland-egl1"},
        AssessCase{"PanelFailsSilently", [] { return assess_kitty(kitty_0_48, answered("", 1 << 8, bus_notes)); },
                   false, "cannot open a panel: it said nothing (exit status 1)", "libwayland-egl1"},
        AssessCase{"PanelKilled", [] { return assess_kitty(kitty_0_48, answered("", SIGSEGV)); }, false,
                   "it said nothing (killed by signal 11)", "libwayland-egl1"},
        AssessCase{"PanelTimedOut", [] { return assess_kitty(kitty_0_48, timed_out()); }, false,
                   "a test panel was still open after 10 s", "see what kitty waits for"},
        AssessCase{"PanelNotStarted", [] { return assess_kitty(kitty_0_48, not_started(EAGAIN)); }, false,
                   "kitty did not run: start the program: Resource temporarily unavailable", kitty_fix},
        AssessCase{"OldKittyIsNamedBeforeItsPanel",
                   [] {
                       return assess_kitty(answered("kitty 0.26.5 created by Kovid Goyal\n"),
                                           answered("", 1 << 8, "GLFW initialization failed\n"));
                   },
                   false, "0.26.5 is older than 0.42.1", kitty_fix},
        AssessCase{"TarselMissing", [] { return assess_tarsel_on_path(std::nullopt); }, false, "not found on PATH",
                   "PATH Hyprland is started with"},
        AssessCase{"TarselFound", [] { return assess_tarsel_on_path("/usr/bin/tarsel"); }, true, "/usr/bin/tarsel", ""},
        AssessCase{
            "ThemeMissing",
            [] {
                return assess_theme({.candidates = {"/c/colors.conf", "/c/kitty.conf"}, .used = {}, .problem = {}});
            },
            false, "looked for /c/colors.conf, /c/kitty.conf", "colors.conf"},
        AssessCase{"ThemeUnusable",
                   [] {
                       return assess_theme({.candidates = {"/c/colors.conf"},
                                            .used = "/c/colors.conf",
                                            .problem = "is not UTF-8 text"});
                   },
                   false, "/c/colors.conf: is not UTF-8 text", "mend or replace"},
        AssessCase{"ThemeUsed",
                   [] {
                       return assess_theme(
                           {.candidates = {"/c/colors.conf", "/c/kitty.conf"}, .used = "/c/kitty.conf", .problem = {}});
                   },
                   true, "/c/kitty.conf", ""},
        AssessCase{"SupervisorNoRuntimeFolder", [] { return assess_supervisor({}, legacy); }, false, "XDG_RUNTIME_DIR",
                   "XDG_RUNTIME_DIR"},
        AssessCase{"SupervisorLockUnreadable",
                   [] {
                       return assess_supervisor(
                           {.lock_path = "/run/x.lock", .holder = {}, .error = "open the lock: Permission denied"},
                           legacy);
                   },
                   false, "cannot tell: open the lock: Permission denied", "XDG_RUNTIME_DIR"},
        AssessCase{"SupervisorNotRunning",
                   [] { return assess_supervisor({.lock_path = "/run/x.lock", .holder = {}, .error = {}}, legacy); },
                   false, "not running", "add 'exec-once = tarsel' to hyprland.conf"},
        AssessCase{"SupervisorNotRunningLua",
                   [] { return assess_supervisor({.lock_path = "/run/x.lock", .holder = {}, .error = {}}, lua); },
                   false, "not running", "add " + lua_start + " to hyprland.lua"},
        AssessCase{"SupervisorRunning",
                   [] {
                       return assess_supervisor(
                           {.lock_path = "/run/x.lock", .holder = panels::HeldBy{4242}, .error = {}}, legacy);
                   },
                   true, "running (pid 4242)", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct LuaFileCase {
    const char* name;
    std::optional<std::string_view> config_home;
    std::optional<std::string_view> home;
    std::optional<std::string> expected;
};

void PrintTo(const LuaFileCase& test_case, std::ostream* stream) { *stream << test_case.name; }

class HyprlandLuaFileTest : public ::testing::TestWithParam<LuaFileCase> {};

TEST_P(HyprlandLuaFileTest, FollowsTheXdgRule) {
    EXPECT_EQ(hyprland_lua_file(GetParam().config_home, GetParam().home), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, HyprlandLuaFileTest,
    ::testing::Values(LuaFileCase{"ConfigHome", "/c", "/h", "/c/hypr/hyprland.lua"},
                      LuaFileCase{"ConfigHomeWithSlash", "/c/", "/h", "/c/hypr/hyprland.lua"},
                      LuaFileCase{"EmptyConfigHomeIsUnset", "", "/h", "/h/.config/hypr/hyprland.lua"},
                      LuaFileCase{"NoConfigHome", std::nullopt, "/h", "/h/.config/hypr/hyprland.lua"},
                      LuaFileCase{"ConfigHomeWithoutHome", "/c", std::nullopt, "/c/hypr/hyprland.lua"},
                      LuaFileCase{"Neither", std::nullopt, std::nullopt, std::nullopt},
                      LuaFileCase{"EmptyConfigHomeWithoutHome", "", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatReportTest, AlignsMarksAndNamesAndPutsEachFixUnderItsLine) {
    const std::string report = format_report({
        {"hyprctl", true, "answers; outputs: DP-1", ""},
        {"kitty", false, "0.26.5 is older than 0.42.1", "install kitty 0.42.1 or later"},
        {"theme", true, "/c/colors.conf", ""},
    });
    EXPECT_EQ(report,
              "  ok      hyprctl  answers; outputs: DP-1\n"
              "  not ok  kitty    0.26.5 is older than 0.42.1\n"
              "          fix: install kitty 0.42.1 or later\n"
              "  ok      theme    /c/colors.conf\n"
              "1 of 3 checks failed; mend them from the top, since later ones may follow from earlier ones.\n");
}

TEST(FormatReportTest, AllPassingSaysSo) {
    EXPECT_EQ(format_report({{"a", true, "x", ""}, {"bb", true, "y", ""}}),
              "  ok      a   x\n"
              "  ok      bb  y\n"
              "All 2 checks passed.\n");
}

}  // namespace
}  // namespace tarsel::check
