#include "check/check_report.hpp"
#include "hyprland_answers.hpp"

#include <limits.h>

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
    std::optional<Version> expected;
};

class KittyVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(KittyVersionTest, Parses) { EXPECT_EQ(parse_kitty_version(GetParam().output), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Outputs, KittyVersionTest,
    ::testing::Values(VersionCase{"Debian", "kitty 0.26.5 created by Kovid Goyal\n", Version{0, 26, 5}},
                      VersionCase{"Minimum", "kitty 0.42.1 created by Kovid Goyal\n", Version{0, 42, 1}},
                      VersionCase{"TwoNumbers", "kitty 0.43 created by Kovid Goyal\n", Version{0, 43, 0}},
                      VersionCase{"Suffix", "kitty 0.42.1+git created by Kovid Goyal", Version{0, 42, 1}},
                      VersionCase{"MultiDigit", "kitty 10.123.45\n", Version{10, 123, 45}},
                      VersionCase{"OnlyFirstLine", "something else\nkitty 0.42.1\n", std::nullopt},
                      VersionCase{"OneNumber", "kitty 1 created\n", std::nullopt},
                      VersionCase{"NoNumber", "kitty version unknown\n", std::nullopt},
                      VersionCase{"OtherProgram", "Kitty 0.42.1\n", std::nullopt},
                      VersionCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct HyprlandVersionCase {
    const char* name;
    std::string output;
    std::optional<Version> expected;
};

void PrintTo(const HyprlandVersionCase& test_case, std::ostream* stream) { *stream << test_case.name; }

class HyprlandVersionTest : public ::testing::TestWithParam<HyprlandVersionCase> {};

TEST_P(HyprlandVersionTest, Parses) { EXPECT_EQ(parse_hyprland_version(GetParam().output), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Answers, HyprlandVersionTest,
    ::testing::Values(
        HyprlandVersionCase{"Hyprland057", version_0_57, Version{0, 57, 0}},
        HyprlandVersionCase{"TagWithoutVersionMember", R"({"branch": "", "tag": "v0.41.2-b1", "flags": []})",
                            Version{0, 41, 2}},
        HyprlandVersionCase{"VersionMemberFirst", R"({"tag": "v0.40.0", "version": "0.55.1"})", Version{0, 55, 1}},
        HyprlandVersionCase{"UnreadableVersionFallsToTag", R"({"version": "git", "tag": "v0.56.0"})",
                            Version{0, 56, 0}},
        HyprlandVersionCase{"TagWithoutV", R"({"tag": "0.41.2"})", std::nullopt},
        HyprlandVersionCase{"VersionNotAString", R"({"version": 57})", std::nullopt},
        HyprlandVersionCase{"NotAnObject", R"(["0.57.0"])", std::nullopt},
        HyprlandVersionCase{"TextAnswer", "Hyprland 0.57.0 built from branch  at commit 0aa6745f\n", std::nullopt},
        HyprlandVersionCase{"CutShort", version_0_57.substr(0, 80), std::nullopt},
        HyprlandVersionCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigProviderTest, ReadsTheStatusObjectOnly) {
    EXPECT_EQ(parse_config_provider(status_0_57), "lua");
    EXPECT_EQ(parse_config_provider("unknown request\n"), std::nullopt);
    EXPECT_EQ(parse_config_provider(version_0_57), std::nullopt);
    EXPECT_EQ(parse_config_provider(R"({"configProvider": null})"), std::nullopt);
}

TEST(HyprlandConfigurationTest, LuaProviderDecidesAndTheFilesForAnyOther) {
    constexpr HyprlandConfiguration legacy = HyprlandConfiguration::legacy;
    constexpr HyprlandConfiguration lua = HyprlandConfiguration::lua;
    struct Case {
        std::optional<std::string> provider;
        HyprlandConfiguration from_files;
        HyprlandConfiguration expected;
    };
    for (const Case& test_case :
         {Case{"lua", legacy, lua}, Case{"lua", lua, lua}, Case{"hyprlang", lua, lua}, Case{"hyprlang", legacy, legacy},
          Case{"error", lua, lua}, Case{"error", legacy, legacy}, Case{std::nullopt, lua, lua},
          Case{std::nullopt, legacy, legacy}}) {
        SCOPED_TRACE(test_case.provider.value_or("(none)"));
        EXPECT_EQ(hyprland_configuration(test_case.provider, test_case.from_files), test_case.expected);
    }
}

TEST(HyprlandLockTest, FirstLineIsThePid) {
    struct Case {
        std::string_view contents;
        std::optional<int> expected;
    };
    for (const Case& test_case :
         {Case{"2718\nwayland-1\n", 2718}, Case{"2718", 2718}, Case{"", std::nullopt}, Case{"\n2718\n", std::nullopt},
          Case{"0\nwayland-1\n", std::nullopt}, Case{"-5\n", std::nullopt}, Case{"27a\n", std::nullopt},
          Case{" 2718\n", std::nullopt}, Case{"99999999999\n", std::nullopt}}) {
        SCOPED_TRACE(test_case.contents);
        EXPECT_EQ(parse_hyprland_lock(test_case.contents), test_case.expected);
    }
}

TEST(EnvironmentPathTest, ProcessBlockGivesTheFirstPathEntry) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view block;
        PathValue expected;
    };
    for (const Case& test_case :
         {Case{"HOME=/h\0PATH=/a:/b\0SHELL=/bin/sh\0"sv, "/a:/b"}, Case{"PATH=/first\0PATH=/second\0"sv, "/first"},
          Case{"HOME=/h\0PATH=/last"sv, "/last"}, Case{"PATH=\0"sv, ""},
          Case{"MYPATH=/x\0XDG_DATA_DIRS=/y\0"sv, std::nullopt},
          Case{"HOME=/h\0\0PATH=/after-empty\0"sv, "/after-empty"}, Case{""sv, std::nullopt}}) {
        SCOPED_TRACE(std::string(test_case.block));
        EXPECT_EQ(path_in_process_environment(test_case.block), test_case.expected);
    }
}

TEST(EnvironmentPathTest, ManagerOutputIsReadWithItsShellQuoting) {
    struct Case {
        std::string_view output;
        PathValue expected;
    };
    for (const Case& test_case :
         {Case{"HOME=/home/u\nLANG=C.UTF-8\nPATH=/usr/local/bin:/usr/bin:/bin\n", "/usr/local/bin:/usr/bin:/bin"},
          Case{"PATH=/usr/bin", "/usr/bin"}, Case{"$'PATH=/home/u/my bin:/usr/bin'\n", "/home/u/my bin:/usr/bin"},
          Case{R"($'PATH=/it\'s:/a\\b:/tab\there')", "/it's:/a\\b:/tab\there"},
          Case{R"($'PATH=/\x41\102\x4g')", "/AB\x04g"}, Case{"MYPATH=/x\nPATHS=/y\n", std::nullopt},
          Case{"", std::nullopt}}) {
        SCOPED_TRACE(test_case.output);
        EXPECT_EQ(path_in_manager_environment(test_case.output), test_case.expected);
    }
}

TEST(SearchPathTest, PanelsPathFirstThenTheNextThatCouldBeRead) {
    const PathReading manager_path = PathValue("/manager");
    const PathReading compositor_path = PathValue("/compositor");
    const PathReading no_manager = std::unexpected(std::string("Failed to connect to bus"));
    const PathReading no_lock = std::unexpected(std::string("HYPRLAND_INSTANCE_SIGNATURE is not set"));
    struct Case {
        const char* name;
        std::optional<PathReading> user_manager;
        PathReading compositor;
        SearchPath expected;
    };
    for (const Case& test_case : {
             Case{"compositor", std::nullopt, compositor_path, {PathSource::compositor, "/compositor", 77, {}}},
             Case{"compositor without PATH",
                  std::nullopt,
                  PathValue(std::nullopt),
                  {PathSource::compositor, std::nullopt, 77, {}}},
             Case{"unit enabled", manager_path, compositor_path, {PathSource::user_manager, "/manager", 0, {}}},
             Case{"unit enabled, no manager",
                  no_manager,
                  compositor_path,
                  {PathSource::compositor,
                   "/compositor",
                   77,
                   {"the user manager's could not be read: Failed to connect to bus"}}},
             Case{"no compositor",
                  std::nullopt,
                  no_lock,
                  {PathSource::shell,
                   "/shell",
                   0,
                   {"the compositor's could not be read: HYPRLAND_INSTANCE_SIGNATURE is not set"}}},
             Case{"neither",
                  no_manager,
                  no_lock,
                  {PathSource::shell,
                   "/shell",
                   0,
                   {"the user manager's could not be read: Failed to connect to bus",
                    "the compositor's could not be read: HYPRLAND_INSTANCE_SIGNATURE is not set"}}},
         }) {
        SCOPED_TRACE(test_case.name);
        const PathFindings findings{.compositor_pid = 77,
                                    .compositor = test_case.compositor,
                                    .user_manager = test_case.user_manager,
                                    .shell = "/shell"};
        EXPECT_EQ(choose_search_path(findings), test_case.expected);
    }
}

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
        AssessCase{"HyprctlStuck", [] { return assess_hyprctl(timed_out()); }, false,
                   "'hyprctl -j monitors' did not answer within 5 s", "restart Hyprland"},
        AssessCase{"HyprctlOutputsInOrder", [] { return assess_hyprctl(answered(std::string(two_monitors))); }, true,
                   "outputs: DP-1, HDMI-A-1", ""},
        AssessCase{"HyprlandNotAsked", [] { return assess_hyprland(std::nullopt, std::nullopt, legacy); }, false,
                   "not asked: hyprctl does not answer", "mend hyprctl first"},
        AssessCase{"HyprlandVersionStuck", [] { return assess_hyprland(timed_out(), std::nullopt, legacy); }, false,
                   "'hyprctl -j version' did not answer within 5 s", "restart Hyprland"},
        AssessCase{"HyprlandStatusStuck", [] { return assess_hyprland(answered(version_0_57), timed_out(), legacy); },
                   false, "0.57.0, but 'hyprctl -j status' did not answer within 5 s", "restart Hyprland"},
        AssessCase{"HyprlandNotRun", [] { return assess_hyprland(not_started(EACCES), std::nullopt, legacy); }, false,
                   "hyprctl did not run: start the program: Permission denied", "mend hyprctl first"},
        AssessCase{"HyprlandNoVersion",
                   [] { return assess_hyprland(answered("unknown request\n"), std::nullopt, legacy); }, false,
                   "'hyprctl -j version' gave no version: unknown request",
                   "update Hyprland (tarsel has been tried on 0.55 through 0.57)"},
        AssessCase{"HyprlandVersionFails",
                   [] { return assess_hyprland(answered(version_0_57, 1 << 8), std::nullopt, legacy); }, false,
                   "gave no version", "update Hyprland"},
        AssessCase{"SessionUnset", [] { return assess_session(std::nullopt, legacy); }, false,
                   "HYPRLAND_INSTANCE_SIGNATURE is not set", "'exec-once = tarsel' in hyprland.conf"},
        AssessCase{"SessionUnsetLua", [] { return assess_session(std::nullopt, lua); }, false,
                   "HYPRLAND_INSTANCE_SIGNATURE is not set", lua_start + " in hyprland.lua"},
        AssessCase{"SessionEmpty", [] { return assess_session("", legacy); }, false, "is not set", "exec-once"},
        AssessCase{"SessionSet", [] { return assess_session("abc_123", lua); }, true, "abc_123", ""},
        AssessCase{"DialectNotAsked", [] { return assess_dialect(std::nullopt); }, false, "not asked", "hyprctl first"},
        AssessCase{"DialectStuck", [] { return assess_dialect(timed_out()); }, false,
                   "'hyprctl dispatch hl.dsp.no_op()' did not answer within 5 s", "restart Hyprland"},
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
        AssessCase{"KittyStuck", [] { return assess_kitty(timed_out()); }, false,
                   "'kitty --version' did not answer within 5 s", "by hand"},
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
        AssessCase{"SupervisorNotRunningUnderTheUnit",
                   [] {
                       return assess_supervisor({.lock_path = "/run/x.lock", .holder = {}, .error = {}}, lua,
                                                Starter::unit);
                   },
                   false, "not running", "'systemctl --user start tarsel.service'"},
        AssessCase{"SupervisorRunning",
                   [] {
                       return assess_supervisor(
                           {.lock_path = "/run/x.lock", .holder = panels::HeldBy{4242}, .error = {}}, legacy);
                   },
                   true, "running (pid 4242)", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole lines for the items whose text the documentation quotes.
struct LineCase {
    const char* name;
    std::function<CheckLine()> assess;
    CheckLine expected;
};

void PrintTo(const LineCase& test_case, std::ostream* stream) { *stream << test_case.name; }

class LineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTest, ReadsExactly) { EXPECT_EQ(GetParam().assess(), GetParam().expected); }

std::string version_answer(std::string_view version) {
    return R"({"branch": "", "version": ")" + std::string(version) + R"(", "dirty": false, "flags": []})";
}

const std::string older_remark =
    "; older than 0.55, the oldest tarsel has been tried on: if an item fails, update "
    "Hyprland first";
const std::string no_provider = " (no provider in 'hyprctl status' before 0.55)";

INSTANTIATE_TEST_SUITE_P(
    Hyprland, LineTest,
    ::testing::Values(
        LineCase{"Tried057",
                 [] { return assess_hyprland(answered(version_0_57), answered(status_0_57), legacy); },
                 {"Hyprland", true, "0.57.0, configuration provider lua", ""}},
        LineCase{"Tried055",
                 [] { return assess_hyprland(answered(version_answer("0.55.2")), answered(status_0_57), legacy); },
                 {"Hyprland", true, "0.55.2, configuration provider lua", ""}},
        LineCase{"TriedPatchOf057",
                 [] { return assess_hyprland(answered(version_answer("0.57.9")), answered(status_0_57), legacy); },
                 {"Hyprland", true, "0.57.9, configuration provider lua", ""}},
        LineCase{
            "OlderWithoutStatus",
            [] { return assess_hyprland(answered(version_answer("0.54.0")), answered("unknown request\n"), legacy); },
            {"Hyprland", true, "0.54.0, configuration hyprland.conf" + no_provider + older_remark, ""}},
        LineCase{"OldTagOnlyWithLuaFile",
                 [] {
                     return assess_hyprland(answered(R"({"tag": "v0.41.2-b1"})"),
                                            answered("", 1 << 8, "unknown request\n"), lua);
                 },
                 {"Hyprland", true, "0.41.2, configuration hyprland.lua" + no_provider + older_remark, ""}},
        LineCase{"Newer",
                 [] { return assess_hyprland(answered(version_answer("0.58.0")), answered(status_0_57), legacy); },
                 {"Hyprland", true,
                  "0.58.0, configuration provider lua; newer than 0.57, the newest tarsel has been tried on", ""}},
        LineCase{"UnknownProvider",
                 [] {
                     return assess_hyprland(answered(version_0_57),
                                            answered(R"({"configProvider": "error", "backend": "drm"})"), lua);
                 },
                 {"Hyprland", true, "0.57.0, configuration provider error", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

const TarselFinding on_compositor_path{
    .search_path = {PathSource::compositor, "/usr/bin:/bin", 4242, {}}, .found = {}, .found_by_shell = {}};
const std::string not_on_panels_path = "; kitty runs tarsel by name in every panel";
const std::string shell_finds = "/home/u/.local/bin/tarsel";

INSTANTIATE_TEST_SUITE_P(
    TarselOnPath, LineTest,
    ::testing::Values(
        LineCase{"OnCompositorPath",
                 [] {
                     TarselFinding finding = on_compositor_path;
                     finding.found = "/usr/bin/tarsel";
                     return assess_tarsel_on_path(finding);
                 },
                 {"tarsel on PATH", true, "/usr/bin/tarsel, on the compositor's PATH (pid 4242)", ""}},
        LineCase{"OnlyOnShellPath",
                 [] {
                     TarselFinding finding = on_compositor_path;
                     finding.found_by_shell = shell_finds;
                     return assess_tarsel_on_path(finding);
                 },
                 {"tarsel on PATH", false,
                  "not found on the compositor's PATH (pid 4242): /usr/bin:/bin" + not_on_panels_path,
                  "put the folder holding tarsel (/home/u/.local/bin, where this shell finds it) on the PATH "
                  "Hyprland is started with"}},
        LineCase{"CompositorWithoutPath",
                 [] {
                     TarselFinding finding = on_compositor_path;
                     finding.search_path.value = std::nullopt;
                     return assess_tarsel_on_path(finding);
                 },
                 {"tarsel on PATH", false,
                  "not found on the compositor's PATH (pid 4242): none set, so /bin:/usr/bin" + not_on_panels_path,
                  "put the folder holding tarsel on the PATH Hyprland is started with"}},
        LineCase{"NotOnUserManagerPath",
                 [] {
                     return assess_tarsel_on_path({.search_path = {PathSource::user_manager, "/usr/bin", 0, {}},
                                                   .found = {},
                                                   .found_by_shell = shell_finds});
                 },
                 {"tarsel on PATH", false,
                  "not found on the user manager's PATH (tarsel.service is enabled): /usr/bin" + not_on_panels_path,
                  "add the folder holding tarsel (/home/u/.local/bin, where this shell finds it) to the user "
                  "manager's PATH: a line 'PATH=/home/u/.local/bin:$PATH' in a file of ~/.config/environment.d/ "
                  "(see environment.d(5)), then log in again"}},
        LineCase{"NowhereUnderTheUnit",
                 [] {
                     return assess_tarsel_on_path({.search_path = {PathSource::user_manager, "/usr/bin", 0, {}},
                                                   .found = {},
                                                   .found_by_shell = {}});
                 },
                 {"tarsel on PATH", false,
                  "not found on the user manager's PATH (tarsel.service is enabled): /usr/bin" + not_on_panels_path,
                  "add the folder holding tarsel to the user manager's PATH: a line 'PATH=FOLDER:$PATH' in a file of "
                  "~/.config/environment.d/ (see environment.d(5)), then log in again"}},
        LineCase{"ShellPathSaysWhy",
                 [] {
                     return assess_tarsel_on_path(
                         {.search_path = {PathSource::shell,
                                          "/opt/bin",
                                          0,
                                          {"the user manager's could not be read: Failed to connect to bus",
                                           "the compositor's could not be read: XDG_RUNTIME_DIR is not set"}},
                          .found = "/opt/bin/tarsel",
                          .found_by_shell = {}});
                 },
                 {"tarsel on PATH", true,
                  "/opt/bin/tarsel, on this shell's PATH (the user manager's could not be read: Failed to connect to "
                  "bus; the compositor's could not be read: XDG_RUNTIME_DIR is not set)",
                  ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// systemctl's answers, as systemd 252 and later give them.
UnitFinding unit(ProgramRun is_enabled, std::optional<ProgramRun> is_active = std::nullopt) {
    return {std::move(is_enabled), std::move(is_active)};
}
const ProgramRun enabled = answered("enabled\n");
const ProgramRun no_user_manager = answered("", 1 << 8, "Failed to connect to bus: No medium found\n");
const std::string journal_fix =
    "see why with 'journalctl --user -u tarsel.service -b', then 'systemctl --user restart tarsel.service'";
const std::string stuck_manager_fix =
    "the systemd user manager may be stuck: see whether 'systemctl --user status' answers; tarsel started from "
    "Hyprland's configuration does not need it";

INSTANTIATE_TEST_SUITE_P(
    Unit, LineTest,
    ::testing::Values(
        LineCase{"NoSystemctl",
                 [] { return assess_unit(unit(not_started(ENOENT)), legacy); },
                 {"tarsel.service", true, "not used: no systemd here (systemctl not found)", ""}},
        LineCase{
            "NotInstalledSystemd252",
            [] {
                return assess_unit(
                    unit(answered("", 1 << 8,
                                  "Failed to get unit file state for tarsel.service: No such file or directory\n")),
                    legacy);
            },
            {"tarsel.service", true, "not installed (not needed when Hyprland's configuration starts tarsel)", ""}},
        LineCase{
            "NotInstalledSystemd254",
            [] { return assess_unit(unit(answered("not-found\n", 4 << 8)), legacy); },
            {"tarsel.service", true, "not installed (not needed when Hyprland's configuration starts tarsel)", ""}},
        LineCase{"NoSystemdAtAll",
                 [] {
                     return assess_unit(unit(answered("", 1 << 8,
                                                      "System has not been booted with systemd as init system (PID "
                                                      "1). Can't operate.\n")),
                                        legacy);
                 },
                 {"tarsel.service", true,
                  "cannot tell: systemd does not answer: System has not been booted with systemd as init system (PID "
                  "1). Can't operate.",
                  ""}},
        LineCase{
            "Disabled",
            [] { return assess_unit(unit(answered("disabled\n", 1 << 8), answered("inactive\n", 3 << 8)), legacy); },
            {"tarsel.service", true, "installed, disabled, inactive", ""}},
        LineCase{"EnabledActive",
                 [] { return assess_unit(unit(enabled, answered("active\n")), legacy); },
                 {"tarsel.service", true, "enabled, active", ""}},
        LineCase{"EnabledFailed",
                 [] { return assess_unit(unit(enabled, answered("failed\n", 3 << 8)), legacy); },
                 {"tarsel.service", false, "enabled, but failed", journal_fix}},
        LineCase{"EnabledRestarting",
                 [] { return assess_unit(unit(enabled, answered("activating\n", 3 << 8)), legacy); },
                 {"tarsel.service", false, "enabled, but activating", journal_fix}},
        LineCase{"EnabledInactive",
                 [] { return assess_unit(unit(enabled, answered("inactive\n", 3 << 8)), lua); },
                 {"tarsel.service", false, "enabled, but inactive",
                  "it starts with graphical-session.target, which only a session started by uwsm (or run as systemd "
                  "units) reaches: in one, 'journalctl --user -u tarsel.service -b' tells why it did not start; "
                  "otherwise 'systemctl --user disable tarsel.service' and add " +
                      lua_start + " to hyprland.lua"}},
        LineCase{"EnabledWithoutUserManager",
                 [] { return assess_unit(unit(enabled, no_user_manager), legacy); },
                 {"tarsel.service", true,
                  "enabled; no systemd user manager answers (Failed to connect to bus: No medium found), so it "
                  "starts nothing",
                  ""}},
        LineCase{"IsEnabledStuck",
                 [] { return assess_unit(unit(timed_out()), legacy); },
                 {"tarsel.service", false, "'systemctl --user is-enabled tarsel.service' did not answer within 5 s",
                  stuck_manager_fix}},
        LineCase{
            "IsActiveStuck",
            [] { return assess_unit(unit(enabled, timed_out()), legacy); },
            {"tarsel.service", false,
             "enabled, but 'systemctl --user is-active tarsel.service' did not answer within 5 s", stuck_manager_fix}}),
    [](const auto& info) { return std::string(info.param.name); });

// Which answers make the unit the supervisor's starter, whose PATH the
// panels get.
TEST(UnitStateTest, EnabledMeansEnabledAndStartedMeansAManagerAnswered) {
    struct Case {
        const char* name;
        UnitFinding unit;
        bool installed;
        bool enabled;
        bool started_by_manager;
    };
    for (const Case& test_case : {
             Case{"enabled, active", unit(enabled, answered("active\n")), true, true, true},
             Case{"enabled, failed", unit(enabled, answered("failed\n", 3 << 8)), true, true, true},
             Case{"enabled at run time", unit(answered("enabled-runtime\n"), answered("active\n")), true, true, true},
             Case{"enabled, no manager", unit(enabled, no_user_manager), true, true, false},
             Case{"enabled, is-active stuck", unit(enabled, timed_out()), true, true, false},
             Case{"static", unit(answered("static\n"), answered("active\n")), true, false, false},
             Case{"masked", unit(answered("masked\n", 1 << 8), answered("inactive\n", 3 << 8)), true, false, false},
             Case{"not found", unit(answered("not-found\n", 4 << 8)), false, false, false},
             Case{"no systemctl", unit(not_started(ENOENT)), false, false, false},
             Case{"is-enabled stuck", unit(timed_out()), false, false, false},
             Case{"other words", unit(answered("enabledish\n")), false, false, false},
         }) {
        SCOPED_TRACE(test_case.name);
        EXPECT_EQ(unit_installed(test_case.unit), test_case.installed);
        EXPECT_EQ(unit_enabled(test_case.unit), test_case.enabled);
        EXPECT_EQ(unit_started_by_manager(test_case.unit), test_case.started_by_manager);
    }
}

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
