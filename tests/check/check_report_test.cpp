/*
 * Checks how raw answers from hyprctl, kitty and systemctl, and findings about the theme, the
 * session and the supervisor, become the lines of a check report. Small builders make ProgramRun
 * values by hand, and the parameterised cases pass them to the assess functions through stored
 * lambdas. The resulting CheckLine is matched by fragments in AssessTest and as a whole in
 * LineTest. The plain tests cover the decisions around those lines: which configuration is in
 * force, whose PATH is searched, what state the unit is in, and how the finished report is laid
 * out. The namespace-scope constants are shared between suites, so a changed wording or version
 * there moves many expectations at once.
 */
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

// "lua" wins over a legacy guess from the files. "hyprlang", "error" and an absent provider decide
// nothing and hand back from_files unchanged, so "hyprlang" together with a Lua file still gives
// lua.
TEST(HyprlandConfigurationTest, LuaProviderDecidesAndTheFilesForAnyOther) {
    constexpr HyprlandConfiguration legacy = HyprlandConfiguration::legacy;
    constexpr HyprlandConfiguration lua = HyprlandConfiguration::lua;
    // from_files is the fallback guess; each provider appears with both values of it, which shows
    // whether the provider or the files decided.
    struct Case {
        std::optional<std::string> provider;
        HyprlandConfiguration from_files;
        HyprlandConfiguration expected;
    };
    for (const Case& test_case :
         {Case{"lua", legacy, lua}, Case{"lua", lua, lua}, Case{"hyprlang", lua, lua}, Case{"hyprlang", legacy, legacy},
          Case{"error", lua, lua}, Case{"error", legacy, legacy}, Case{std::nullopt, lua, lua},
          Case{std::nullopt, legacy, legacy}}) {
        // An absent provider has no text to print, so the trace shows "(none)" for it.
        SCOPED_TRACE(test_case.provider.value_or("(none)"));
        EXPECT_EQ(hyprland_configuration(test_case.provider, test_case.from_files), test_case.expected);
    }
}

// Builds a run that started and ended, leaving run_error unset. status_word is a raw wait status
// and not an exit code: the exit code sits in the second byte, so exit status 1 is written 1 << 8
// and exit status 4 is 4 << 8. A bare signal number means killed by that signal, so passing plain
// 1 would describe a death by signal 1.
ProgramRun answered(std::string output, int status_word = 0, std::string error_output = "") {
    ProgramRun run;
    run.status_word = status_word;
    run.standard_output = std::move(output);
    run.standard_error = std::move(error_output);
    return run;
}

// The errno value matters beyond its message: ENOENT must lead to the "not found" lines that name
// the PATH searched, or to "no systemd here" for systemctl, while EACCES and EAGAIN must read "did
// not run" followed by the error text.
ProgramRun not_started(int code) {
    ProgramRun run;
    run.run_error = Error::system("start the program", code);
    return run;
}

// Started, but its output could not be taken.
ProgramRun unread() {
    // The error carries a message but no errno value, so it can match neither the "not found" nor
    // the "did not answer" case and has to come out as a plain "did not run" with its text.
    ProgramRun run;
    run.run_error = Error::plain("read from child output: more than 100 bytes");
    return run;
}

// Killed when the test panel outlived its time, as the process layer reports it.
ProgramRun timed_out() {
    // The context words are the same as in unread(); ETIMEDOUT is what sets this run apart. The
    // report then names the command and its time limit and does not quote the error.
    ProgramRun run;
    run.run_error = Error::system("read from child output", ETIMEDOUT);
    return run;
}

// Newer than the minimum of 0.42.1, so assess_kitty gets past the version and the result of the
// test panel decides the case.
const ProgramRun kitty_0_48 = answered("kitty 0.48.2 created by Kovid Goyal\n");

// What kitty writes, before anything else, where it finds no session bus.
const std::string bus_notes =
    "[0.021] Failed to connect to the DBUS session bus: Failed to connect to socket /run/user/1000/bus\n"
    "[0.022] Failed to open systemd user bus with error: No medium found\n";

// DP-1 stands first because the report must list outputs in the order hyprctl gives them. The text
// is a string_view, so a case copies it into a std::string before handing it to answered().
constexpr std::string_view two_monitors =
    R"([{"name": "DP-1", "activeWorkspace": {"id": 1}}, {"name": "HDMI-A-1", "activeWorkspace": {"id": 4}}])";

// One assessment, and the parts its detail and fix must hold. A failing
// item must say how to mend it; a passing one has no fix.
struct AssessCase {
    // Becomes the last part of the test's name, so it must be unique within its instantiation and
    // hold just letters, digits and underscores, as gtest requires.
    const char* name;
    // Kept as a function so that the call runs inside the test body and not while gtest builds the
    // parameter list. The lambdas capture nothing; they reach the shared runs and paths because
    // those have namespace scope.
    std::function<CheckLine()> assess;
    bool ok;
    // Matched as a substring, for passing and failing cases alike. An empty part would match any
    // detail and check nothing.
    std::string detail_part;
    // Read when ok is false. Passing cases leave it empty, and the test then demands an empty fix
    // instead of searching for this part.
    std::string fix_part;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of AssessCase.
// Without it a failure would print the struct as raw bytes, since std::function has no printed
// form.
void PrintTo(const AssessCase& test_case, std::ostream* stream) { *stream << test_case.name; }

class AssessTest : public ::testing::TestWithParam<AssessCase> {};

// Uses EXPECT throughout, so a wrong mark does not hide a wrong detail or fix in the same case.
TEST_P(AssessTest, MarksAndExplains) {
    const CheckLine line = GetParam().assess();
    // The detail is streamed because a wrong mark alone would not say which branch the assessment
    // took.
    EXPECT_EQ(line.ok, GetParam().ok) << line.detail;
    EXPECT_THAT(line.detail, HasSubstr(GetParam().detail_part));
    if (GetParam().ok) {
        EXPECT_EQ(line.fix, "");
    } else {
        EXPECT_THAT(line.fix, HasSubstr(GetParam().fix_part));
    }
}

// This is also the beginning of kitty_install below, where whole lines are compared. The version
// is the minimum that the KittyJustBelow and KittyMinimum cases bracket, so the three change
// together.
const std::string kitty_fix = "install kitty 0.42.1 or later";
// Where the programs were looked for: this process's PATH, or a running
// supervisor's.
const SessionPath own_path{.supervisor_pid = std::nullopt, .value = "/usr/bin:/bin", .reason = "no supervisor runs"};
// The counterpart of own_path: a pid and no reason, where own_path has a reason and no pid. The
// pid makes a "not found" line speak of the supervisor's PATH, and makes its fix end with a
// restart of the supervisor.
const SessionPath supervisor_path{.supervisor_pid = 4242, .value = "/opt/session/bin:/usr/bin", .reason = ""};
// Namespace scope lets the captureless lambdas below use these two names. The first test stands
// above this point and therefore declares its own.
constexpr HyprlandConfiguration legacy = HyprlandConfiguration::legacy;
constexpr HyprlandConfiguration lua = HyprlandConfiguration::lua;
// A raw string, so the Lua call keeps its double quotes without escapes. The outer single quotes
// are part of the expected text: they set off the line to be copied, as they do around 'exec-once
// = tarsel'.
const std::string lua_start = R"('hl.on("hyprland.start", function() hl.exec_cmd("tarsel") end)')";

// Versions compare number by number: 0.42.0 fails and 0.42.1 passes; "0.43" is read as 0.43.0 and
// passes because 43 > 42 settles it before the patch; 1.0.0 passes although its minor is 0. A
// non-zero exit is not a failure everywhere: "Invalid dispatcher" with status 1 identifies the
// legacy dialect, on either output stream. The reverse holds for the Hyprland version, where a
// readable answer with exit status 1 still counts as no version.
INSTANTIATE_TEST_SUITE_P(
    Items, AssessTest,
    ::testing::Values(
        AssessCase{"HyprctlNotExecutable", [] { return assess_hyprctl(own_path, not_started(EACCES)); }, false,
                   "Permission denied", "executable"},
        AssessCase{"HyprctlNotRead", [] { return assess_hyprctl(own_path, unread()); }, false,
                   "did not run: read from child output: more than 100 bytes", "executable"},
        AssessCase{
            "HyprctlFails",
            [] { return assess_hyprctl(own_path, answered("", 1 << 8, "HYPRLAND_INSTANCE_SIGNATURE not set!\n")); },
            false, "failed: HYPRLAND_INSTANCE_SIGNATURE not set!", "inside the Hyprland session"},
        AssessCase{"HyprctlUnreadable", [] { return assess_hyprctl(own_path, answered("unknown request\n")); }, false,
                   "cannot read: unknown request", "inside the Hyprland session"},
        AssessCase{"HyprctlNoOutputs", [] { return assess_hyprctl(own_path, answered("[]\n")); }, false, "no outputs",
                   "enable an output"},
        AssessCase{"HyprctlStuck", [] { return assess_hyprctl(own_path, timed_out()); }, false,
                   "'hyprctl -j monitors' did not answer within 5 s", "restart Hyprland"},
        AssessCase{"HyprctlOutputsInOrder",
                   [] { return assess_hyprctl(own_path, answered(std::string(two_monitors))); }, true,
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
        // Outside the session the start lines of both configurations, the
        // Lua one first.
        AssessCase{"SessionUnset", [] { return assess_session(std::nullopt); }, false,
                   "HYPRLAND_INSTANCE_SIGNATURE is not set",
                   "run tarsel from Hyprland (" + lua_start +
                       " in hyprland.lua, or 'exec-once = tarsel' in hyprland.conf) or from a terminal opened inside "
                       "it"},
        AssessCase{"SessionEmpty", [] { return assess_session(""); }, false, "is not set", lua_start},
        AssessCase{"SessionSet", [] { return assess_session("abc_123"); }, true, "abc_123", ""},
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
        AssessCase{"KittyNotExecutable", [] { return assess_kitty(own_path, not_started(EACCES)); }, false,
                   "did not run: start the program: Permission denied", kitty_fix},
        AssessCase{"KittyStuck", [] { return assess_kitty(own_path, timed_out()); }, false,
                   "'kitty --version' did not answer within 5 s", "by hand"},
        AssessCase{"KittyDebian",
                   [] { return assess_kitty(own_path, answered("kitty 0.26.5 created by Kovid Goyal\n")); }, false,
                   "0.26.5 is older than 0.42.1", kitty_fix},
        AssessCase{"KittyJustBelow",
                   [] { return assess_kitty(own_path, answered("kitty 0.42.0 created by Kovid Goyal\n")); }, false,
                   "0.42.0 is older", kitty_fix},
        AssessCase{"KittyMinimum",
                   [] { return assess_kitty(own_path, answered("kitty 0.42.1 created by Kovid Goyal\n")); }, true,
                   "0.42.1", ""},
        AssessCase{"KittyNewerMinor",
                   [] { return assess_kitty(own_path, answered("kitty 0.43 created by Kovid Goyal\n")); }, true,
                   "0.43.0", ""},
        AssessCase{"KittyNewerMajor",
                   [] { return assess_kitty(own_path, answered("kitty 1.0.0 created by Kovid Goyal\n")); }, true,
                   "1.0.0", ""},
        AssessCase{"KittyFails", [] { return assess_kitty(own_path, answered("", 1 << 8, "no display\n")); }, false,
                   "gave no version: no display", kitty_fix},
        // The test panel, opened only when there is a Wayland display.
        AssessCase{"PanelOpens", [] { return assess_kitty(own_path, kitty_0_48, answered("", 0, bus_notes)); }, true,
                   "0.48.2; a test panel opened and closed", ""},
        AssessCase{"PanelWithoutWaylandEgl",
                   [] {
                       // The bus notes come before the real error, yet the expected detail goes
                       // straight from "cannot open a panel: " to the GLFW message, so both note
                       // lines must be skipped. PanelOpens has the same notes with exit status 0
                       // and passes, and PanelFailsSilently has nothing but the notes and must
                       // read "it said nothing".
                       return assess_kitty(own_path, kitty_0_48,
                                           answered("", 1 << 8, bus_notes + "GLFW initialization failed\n"));
                   },
                   false, "0.48.2, but it cannot open a panel: GLFW initialization failed", "install libwayland-egl1"},
        AssessCase{
            "PanelErrorOnStandardOutput",
            [] { return assess_kitty(own_path, kitty_0_48, answered("\n  Cannot open display\n", 1 << 8, bus_notes)); },
            false, "cannot open a panel: Cannot open display", "libwayland-egl1"},
        AssessCase{"PanelFailsSilently",
                   [] { return assess_kitty(own_path, kitty_0_48, answered("", 1 << 8, bus_notes)); }, false,
                   "cannot open a panel: it said nothing (exit status 1)", "libwayland-egl1"},
        AssessCase{"PanelKilled", [] { return assess_kitty(own_path, kitty_0_48, answered("", SIGSEGV)); }, false,
                   "it said nothing (killed by signal 11)", "libwayland-egl1"},
        AssessCase{"PanelTimedOut", [] { return assess_kitty(own_path, kitty_0_48, timed_out()); }, false,
                   "a test panel was still open after 10 s", "see what kitty waits for"},
        AssessCase{"PanelNotStarted", [] { return assess_kitty(own_path, kitty_0_48, not_started(EAGAIN)); }, false,
                   "kitty did not run: start the program: Resource temporarily unavailable", kitty_fix},
        AssessCase{"OldKittyIsNamedBeforeItsPanel",
                   [] {
                       // Both the version and the panel are bad here. The version must win,
                       // because the advice for a failed panel, installing libwayland-egl1, would
                       // not help a kitty that is too old.
                       return assess_kitty(own_path, answered("kitty 0.26.5 created by Kovid Goyal\n"),
                                           answered("", 1 << 8, "GLFW initialization failed\n"));
                   },
                   false, "0.26.5 is older than 0.42.1", kitty_fix},
        AssessCase{
            "ThemeMissing",
            [] {
                // An empty used means no candidate was taken. The detail then lists the candidates
                // in their given order, joined by a comma, so the reader sees where a file may be
                // put.
                return assess_theme({.candidates = {"/c/colors.conf", "/c/kitty.conf"}, .used = {}, .problem = {}});
            },
            false, "looked for /c/colors.conf, /c/kitty.conf", "colors.conf"},
        AssessCase{"ThemeUnusable",
                   [] {
                       // A file was chosen but has a problem, so the item fails although used is
                       // set. The detail joins the path and the problem with a colon.
                       return assess_theme({.candidates = {"/c/colors.conf"},
                                            .used = "/c/colors.conf",
                                            .problem = "is not UTF-8 text"});
                   },
                   false, "/c/colors.conf: is not UTF-8 text", "mend or replace"},
        AssessCase{"ThemeUsed",
                   [] {
                       // The second candidate is in use. That passes without a remark about the
                       // first, and the detail names the file taken.
                       return assess_theme(
                           {.candidates = {"/c/colors.conf", "/c/kitty.conf"}, .used = "/c/kitty.conf", .problem = {}});
                   },
                   true, "/c/kitty.conf", ""},
        AssessCase{"SupervisorNoRuntimeFolder", [] { return assess_supervisor({}, legacy); }, false, "XDG_RUNTIME_DIR",
                   "XDG_RUNTIME_DIR"},
        AssessCase{"SupervisorLockUnreadable",
                   [] {
                       // An error while looking at the lock must not be reported as "not running":
                       // whether a supervisor holds it is unknown, so the line says "cannot tell"
                       // and the fix points at the runtime folder instead of at starting tarsel.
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
                       // With Starter::unit the fix is a systemctl command even though the
                       // configuration passed is lua. The same finding without a starter argument,
                       // in the case before this one, advises a line for hyprland.lua.
                       return assess_supervisor({.lock_path = "/run/x.lock", .holder = {}, .error = {}}, lua,
                                                Starter::unit);
                   },
                   false, "not running", "'systemctl --user start tarsel.service'"},
        AssessCase{"SupervisorRunning",
                   [] {
                       // A holder with a pid is what counts as running; the configuration has no
                       // part in a passing line.
                       return assess_supervisor(
                           {.lock_path = "/run/x.lock", .holder = panels::HeldBy{4242}, .error = {}}, legacy);
                   },
                   true, "running (pid 4242)", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole lines for the items whose text the documentation quotes.
struct LineCase {
    // Three instantiations share this struct. A name must be unique within its own one, since the
    // instantiation's prefix is part of the full test name.
    const char* name;
    std::function<CheckLine()> assess;
    // Filled in the order item name, mark, detail, fix. A passing line has an empty fix.
    CheckLine expected;
};

// Needed for the same reason as the one for AssessCase: the std::function member has no printed
// form.
void PrintTo(const LineCase& test_case, std::ostream* stream) { *stream << test_case.name; }

// Serves the Hyprland, NotFound and Unit instantiations below, all of which run the single test
// that follows.
class LineTest : public ::testing::TestWithParam<LineCase> {};

// Compares the whole CheckLine, so a change to one word, space or comma of an item's name, detail
// or fix fails here, where a substring match could let it pass.
TEST_P(LineTest, ReadsExactly) { EXPECT_EQ(GetParam().assess(), GetParam().expected); }

// Pastes the version into the JSON without escaping, so it must contain no quote or backslash.
// "0.55.2" gives an object whose "version" member is "0.55.2".
std::string version_answer(std::string_view version) {
    return R"({"branch": "", "version": ")" + std::string(version) + R"(", "dirty": false, "flags": []})";
}

// Added to the detail of a passing line: an old version is a remark and not a failure. 0.54.0 and
// 0.41.2 get it, 0.55.2 does not. It starts with its own separator because it is appended last.
const std::string older_remark =
    "; older than 0.55, the oldest tarsel has been tried on: if an item fails, update "
    "Hyprland first";
// Follows the name of the configuration file, which then comes from the files and not from
// Hyprland, and stands before older_remark. The leading space belongs to the expected text.
const std::string no_provider = " (no provider in 'hyprctl status' before 0.55)";

// The tried range is compared by major and minor number: 0.57.9 is a patch of 0.57 and gets no
// remark, while 0.58.0 is called newer. All these lines pass, whatever the version. Several cases
// hand in legacy and still expect "provider lua", because the provider named by the status answer
// goes before the guess from the files.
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
                     // The answer has a tag and no version, so 0.41.2 must be taken from
                     // "v0.41.2-b1" without the leading v and the suffix. The refused status
                     // request arrives on standard error with exit status 1 here, and on standard
                     // output with status 0 in OlderWithoutStatus; both must count as no provider.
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
                     // A provider other than lua is shown as Hyprland gave it, and the item still
                     // passes. The lua argument does not show in the line, since a provider was
                     // named.
                     return assess_hyprland(answered(version_0_57),
                                            answered(R"({"configProvider": "error", "backend": "drm"})"), lua);
                 },
                 {"Hyprland", true, "0.57.0, configuration provider error", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// A program the bars run that is not on the PATH searched: the line names
// that PATH and whose it is, and a fix to a running supervisor's PATH takes
// its restart.
const std::string restart = ", then start the supervisor again (it keeps the PATH it was started with)";
// Starts with the same words as kitty_fix. The cases add what to do about PATH and, for a
// supervisor, the restart, in that order.
const std::string kitty_install = "install kitty 0.42.1 or later (https://sw.kovidgoyal.net/kitty/binary/)";

// ENOENT selects the "not found" wording. OldKittyFirstOnSupervisorPath is the exception: kitty
// was found but is too old, so the new one must come ahead of it on PATH, or the old one would
// still be picked. Changes for a supervisor's PATH end with the restart text, those for this
// shell's do not.
INSTANTIATE_TEST_SUITE_P(
    NotFound, LineTest,
    ::testing::Values(
        LineCase{
            "KittyOnOwnPath",
            [] { return assess_kitty(own_path, not_started(ENOENT)); },
            {"kitty", false, "not found on this shell's PATH: /usr/bin:/bin", kitty_install + " and put it on PATH"}},
        LineCase{"KittyOnSupervisorPath",
                 [] { return assess_kitty(supervisor_path, not_started(ENOENT)); },
                 {"kitty", false, "not found on the supervisor's PATH (pid 4242): /opt/session/bin:/usr/bin",
                  kitty_install + " and put it on PATH" + restart}},
        LineCase{"KittyWithNoPathSet",
                 [] {
                     // A copy, because the shared constant must keep its PATH for the other cases.
                     SessionPath path = supervisor_path;
                     // No PATH set is different from an empty one: the line says "none set" and
                     // names /bin:/usr/bin as the folders searched instead.
                     path.value = std::nullopt;
                     return assess_kitty(path, not_started(ENOENT));
                 },
                 {"kitty", false, "not found on the supervisor's PATH (pid 4242): none set, so /bin:/usr/bin",
                  kitty_install + " and put it on PATH" + restart}},
        LineCase{"OldKittyFirstOnSupervisorPath",
                 [] { return assess_kitty(supervisor_path, answered("kitty 0.26.5 created by Kovid Goyal\n")); },
                 {"kitty", false, "0.26.5 is older than 0.42.1: its panel kitten cannot make the bars' Wayland panels",
                  kitty_install + ", ahead of this one on PATH" + restart}},
        LineCase{"HyprctlOnOwnPath",
                 [] { return assess_hyprctl(own_path, not_started(ENOENT)); },
                 {"hyprctl", false, "not found on this shell's PATH: /usr/bin:/bin",
                  "install Hyprland, or put the folder holding hyprctl on PATH"}},
        LineCase{"HyprctlOnSupervisorPath",
                 [] { return assess_hyprctl(supervisor_path, not_started(ENOENT)); },
                 {"hyprctl", false, "not found on the supervisor's PATH (pid 4242): /opt/session/bin:/usr/bin",
                  "install Hyprland, or put the folder holding hyprctl on PATH" + restart}}),
    [](const auto& info) { return std::string(info.param.name); });

// The supervisor's PATH is the one its panels get, whenever it can be read;
// otherwise this process's, with the reason on the report's first line.
TEST(SessionPathTest, SupervisorsWhenReadableAndOwnOtherwiseWithTheReason) {
    using namespace std::string_view_literals;
    const std::filesystem::path lock = "/run/user/1000/tarsel-abc.lock";
    // Entries in a process's environment end with a NUL byte. The sv suffix keeps the full length
    // of the literal; a plain C string would end at the first NUL, leaving HOME=/h and losing
    // PATH.
    const EnvironmentReading supervisor_environment = std::string("HOME=/h\0PATH=/session/bin\0"sv);
    // The tail of the notes that fall back to this process's PATH; it repeats the value passed as
    // the last argument to choose_session_path below.
    const std::string own_note_end = ": /usr/bin:/bin";
    struct Case {
        const char* name;
        SupervisorFinding supervisor;
        // Has two layers: nullopt means no environment was read, as when no pid is known, while an
        // EnvironmentReading that holds an error means reading was tried and failed. The two lead
        // to different reasons.
        std::optional<EnvironmentReading> environment;
        // Filled in the order pid, PATH value, reason. Either the pid is set and the reason empty,
        // or the pid is absent and the reason says why.
        SessionPath expected;
        std::string note;
    };
    // A supervisor without PATH does not fall back to this process's: its value stays empty,
    // because its panels get no PATH either. Pid 0 stands for a lock that is held but names no
    // process, so no environment can be read and the fallback gives that as its reason. A failed
    // lock reading and a missing runtime folder both become "no supervisor was found", with the
    // cause in brackets.
    for (const Case& test_case : {
             Case{"supervisor read",
                  {lock, panels::HeldBy{4242}, std::nullopt},
                  supervisor_environment,
                  {4242, "/session/bin", ""},
                  "Programs looked for on the supervisor's PATH (pid 4242): /session/bin"},
             Case{"supervisor without PATH",
                  {lock, panels::HeldBy{4242}, std::nullopt},
                  EnvironmentReading(std::string("HOME=/h\0"sv)),
                  {4242, std::nullopt, ""},
                  "Programs looked for on the supervisor's PATH (pid 4242): none set, so /bin:/usr/bin"},
             Case{"no supervisor",
                  {lock, std::nullopt, std::nullopt},
                  std::nullopt,
                  {std::nullopt, "/usr/bin:/bin", "no supervisor runs"},
                  "Programs looked for on this shell's PATH, since no supervisor runs" + own_note_end},
             Case{"environment unreadable",
                  {lock, panels::HeldBy{4242}, std::nullopt},
                  std::unexpected(std::string("open /proc/4242/environ: Permission denied (os error 13)")),
                  {std::nullopt, "/usr/bin:/bin",
                   "the supervisor's environment could not be read (open /proc/4242/environ: Permission denied (os "
                   "error 13))"},
                  "Programs looked for on this shell's PATH, since the supervisor's environment could not be read "
                  "(open /proc/4242/environ: Permission denied (os error 13))" +
                      own_note_end},
             Case{"holder without pid",
                  {lock, panels::HeldBy{0}, std::nullopt},
                  std::nullopt,
                  {std::nullopt, "/usr/bin:/bin", "the supervisor's lock file names no pid"},
                  "Programs looked for on this shell's PATH, since the supervisor's lock file names no pid" +
                      own_note_end},
             Case{"no runtime folder",
                  {std::nullopt, std::nullopt, std::nullopt},
                  std::nullopt,
                  {std::nullopt, "/usr/bin:/bin",
                   "no supervisor was found (XDG_RUNTIME_DIR is not set, or not an absolute path)"},
                  "Programs looked for on this shell's PATH, since no supervisor was found (XDG_RUNTIME_DIR is not "
                  "set, or not an absolute path)" +
                      own_note_end},
             Case{"lock unreadable",
                  {lock, std::nullopt, "open the lock: Permission denied"},
                  std::nullopt,
                  {std::nullopt, "/usr/bin:/bin", "no supervisor was found (open the lock: Permission denied)"},
                  "Programs looked for on this shell's PATH, since no supervisor was found (open the lock: "
                  "Permission denied)" +
                      own_note_end},
         }) {
        SCOPED_TRACE(test_case.name);
        // The last argument is this process's own PATH. It must appear in the result when no
        // supervisor environment could be used, and be left out otherwise.
        const SessionPath path = choose_session_path(test_case.supervisor, test_case.environment, "/usr/bin:/bin");
        EXPECT_EQ(path, test_case.expected);
        // The note is made from the chosen path alone, so the reason stored there has to be
        // complete enough to read as part of a sentence after "since".
        EXPECT_EQ(session_path_note(path), test_case.note);
    }
}

// systemctl's answers, as systemd 252 and later give them.
UnitFinding unit(ProgramRun is_enabled, std::optional<ProgramRun> is_active = std::nullopt) {
    // Leaving out is_active means that question was not asked. The cases do so where the first
    // answer already shows no installed unit, or gives no usable state.
    return {std::move(is_enabled), std::move(is_active)};
}
// Exit status 0, the default of answered(). The disabled and masked answers come with status 1, so
// the word on standard output has to be read along with the status.
const ProgramRun enabled = answered("enabled\n");
// Used as the answer to is-active: nothing on standard output, the reason on standard error. It
// has to be told apart from a state such as inactive, which also comes with a non-zero exit.
const ProgramRun no_user_manager = answered("", 1 << 8, "Failed to connect to bus: No medium found\n");
// Shared by the failed and activating states. The inactive state has its own longer fix, because
// there the session may not reach the unit's target at all.
const std::string journal_fix =
    "see why with 'journalctl --user -u tarsel.service -b', then 'systemctl --user restart tarsel.service'";
// Given when either systemctl question times out. It mentions starting from Hyprland's
// configuration because that way works without the user manager.
const std::string stuck_manager_fix =
    "the systemd user manager may be stuck: see whether 'systemctl --user status' answers; tarsel started from "
    "Hyprland's configuration does not need it";

// The unit is optional, so absent, disabled or without a manager it still passes. It fails when it
// is enabled but not active, since then it was meant to start tarsel, and when systemctl does not
// answer in time. EnabledInactive passes lua, so the alternative in its fix is the Lua start line.
INSTANTIATE_TEST_SUITE_P(
    Unit, LineTest,
    ::testing::Values(
        LineCase{"NoSystemctl",
                 [] { return assess_unit(unit(not_started(ENOENT)), legacy); },
                 {"tarsel.service", true, "not used: no systemd here (systemctl not found)", ""}},
        LineCase{
            "NotInstalledSystemd252",
            [] {
                // One of two forms of "not installed": a message on standard error with exit
                // status 1 here, the word not-found on standard output with status 4 in the next
                // case. Both must give the same line.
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
                     // The same exit status as a missing unit file but another message, so it must
                     // not be taken for "not installed". The line passes as "cannot tell" and
                     // quotes systemd's text.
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
        // Inside the struct this name hides the helper unit(); the rows below are outside its
        // scope and still call the helper.
        UnitFinding unit;
        // True for static and masked units too: systemctl knows them, though they are not enabled.
        bool installed;
        bool enabled;
        // Needs an enabled unit and a state word from is-active. The word may be failed, since a
        // manager that says so has answered.
        bool started_by_manager;
    };
    // "enabled-runtime" counts as enabled while "enabledish" does not, so the word must be matched
    // whole and not by its beginning. A timeout and a missing user manager leave enabled true but
    // started_by_manager false. A static unit that is active stays false for both, because being
    // active does not make up for not being enabled.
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
    // nullopt means the variable is not set. An empty string must be treated the same way, so the
    // next choice is home.
    std::optional<std::string_view> config_home;
    std::optional<std::string_view> home;
    // nullopt means that no path can be formed, which is different from a path whose file does not
    // exist.
    std::optional<std::string> expected;
};

// Gives failures the case's name in place of a dump of its optional members.
void PrintTo(const LuaFileCase& test_case, std::ostream* stream) { *stream << test_case.name; }

class HyprlandLuaFileTest : public ::testing::TestWithParam<LuaFileCase> {};

TEST_P(HyprlandLuaFileTest, FollowsTheXdgRule) {
    // Compares optionals, so a case without a path must return nullopt; an empty string would
    // fail.
    EXPECT_EQ(hyprland_lua_file(GetParam().config_home, GetParam().home), GetParam().expected);
}

// The configuration folder goes before home and is used as it stands, while home gets "/.config"
// added: "/c" gives /c/hypr/hyprland.lua and "/h" gives /h/.config/hypr/hyprland.lua. A trailing
// slash, as in "/c/", must not be doubled. An empty folder without a home gives nullopt and not a
// path that starts at the root.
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

// Columns are padded to their widest entry plus two spaces. The mark column is as wide as "not
// ok", so "ok" is followed by six spaces; "hyprctl" has seven letters, so "kitty" is followed by
// four. A fix is indented by ten, the two leading spaces plus the eight of the mark column, which
// puts it under the names.
TEST(FormatReportTest, AlignsMarksAndNamesAndPutsEachFixUnderItsLine) {
    const std::string report =
        format_report("Programs looked for on this shell's PATH",
                      {
                          {"hyprctl", true, "answers; outputs: DP-1", ""},
                          {"kitty", false, "0.26.5 is older than 0.42.1", "install kitty 0.42.1 or later"},
                          {"theme", true, "/c/colors.conf", ""},
                      });
    // Lines with an empty fix get no fix line. The summary counts failed items against all items,
    // here 1 of 3, and the report ends with a newline.
    EXPECT_EQ(report,
              "Programs looked for on this shell's PATH\n"
              "  ok      hyprctl  answers; outputs: DP-1\n"
              "  not ok  kitty    0.26.5 is older than 0.42.1\n"
              "          fix: install kitty 0.42.1 or later\n"
              "  ok      theme    /c/colors.conf\n"
              "1 of 3 checks failed; mend them from the top, since later ones may follow from earlier ones.\n");
}

// The name column follows the names given: "bb" is the longest here, so "a" is followed by three
// spaces. Without failures the summary gives the total and drops the advice on what to mend first.
TEST(FormatReportTest, AllPassingSaysSo) {
    EXPECT_EQ(format_report("note", {{"a", true, "x", ""}, {"bb", true, "y", ""}}),
              "note\n"
              "  ok      a   x\n"
              "  ok      bb  y\n"
              "All 2 checks passed.\n");
}

}  // namespace
}  // namespace tarsel::check
