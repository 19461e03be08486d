#include "compositor/dispatch.hpp"

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compositor/queries.hpp"
#include "support/record_printers.hpp"
#include "support/standins.hpp"

namespace tarsel::compositor {
namespace {

using ::testing::ElementsAre;
using testing::ScopedEnvironment;
using testing::StandIns;

using Calls = std::vector<std::vector<std::string>>;

// The extremes of int and a negative id must come out in plain decimal: nothing is clamped or
// refused while the arguments are built. The Lua form is one single argument, spaces and braces
// included, whereas the legacy switch passes the id as an argument of its own.
TEST(DispatchArguments, EachRequestInEachDialect) {
    struct Case {
        DispatchRequest request;
        Dialect dialect;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {SwitchWorkspace{7}, Dialect::legacy, {"dispatch", "workspace", "7"}},
        {SwitchWorkspace{7}, Dialect::lua, {"dispatch", "hl.dsp.focus({ workspace = 7 })"}},
        {SwitchWorkspace{-98}, Dialect::legacy, {"dispatch", "workspace", "-98"}},
        {SwitchWorkspace{INT_MIN}, Dialect::legacy, {"dispatch", "workspace", "-2147483648"}},
        {SwitchWorkspace{INT_MAX}, Dialect::lua, {"dispatch", "hl.dsp.focus({ workspace = 2147483647 })"}},
        {ExitCompositor{}, Dialect::legacy, {"dispatch", "exit"}},
        {ExitCompositor{}, Dialect::lua, {"dispatch", "hl.dsp.exit()"}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(dispatch_arguments(test.request, test.dialect), test.expected) << test.expected.back();
}

// The first line is trimmed and must then equal "ok" exactly, case included. An empty first line
// already decides against the answer, so "\nok\n" is refused, and so is a Lua error that has an
// "ok" further down.
TEST(DispatchAccepted, OnlyAFirstLineOfOk) {
    const std::pair<std::string, bool> cases[] = {
        {"ok\n", true},
        {"ok", true},
        {"ok\r\n", true},
        {"  ok \nlater lines do not matter\n", true},
        {"", false},
        {"\n", false},
        {"\nok\n", false},
        {"okay\n", false},
        {"OK\n", false},
        {"Invalid dispatcher\n", false},
        {"error: [string \"return hl.dispatch(workspace 7)\"]:1: ')' expected near '7'\n\nok\n", false},
        {"ok\xff\n", false},
    };
    for (const auto& [answer, accepted] : cases) EXPECT_EQ(dispatch_accepted(answer), accepted) << answer;
}

// Only these two answers say that the compositor speaks the other dialect;
// any other refusal is about the request itself.
TEST(RefusesDialect, InvalidDispatcherToLuaOrALuaErrorWithStatus7ToLegacy) {
    const std::string lua_error = "error: [string \"return hl.dispatch(exit)\"]:1: syntax error near <eof>\n";
    struct Case {
        const char* name;
        Dialect dialect;
        std::string output;
        int exit_code;
        bool refuses;
    };
    // Leading blank lines are skipped here, unlike in dispatch_accepted. Towards Lua the text
    // alone decides, so "Invalid dispatcher" counts with status 0 as well as 1. Towards legacy
    // both signs are needed: the Lua error with status 1 fails, and so does status 7 with other
    // text or none.
    const Case cases[] = {
        {"invalid dispatcher to lua", Dialect::lua, "Invalid dispatcher\n", 0, true},
        {"after blank lines, trimmed", Dialect::lua, "\n  Invalid dispatcher \r\n", 1, true},
        {"another text to lua", Dialect::lua, "Invalid dispatcher name\n", 0, false},
        {"a lua error to lua", Dialect::lua, lua_error, 7, false},
        {"invalid dispatcher to legacy", Dialect::legacy, "Invalid dispatcher\n", 0, false},
        {"lua error with status 7 to legacy", Dialect::legacy, lua_error, 7, true},
        {"lua error with another status", Dialect::legacy, lua_error, 1, false},
        {"status 7 without a lua error", Dialect::legacy, "no session\n", 7, false},
        {"status 7 and nothing said", Dialect::legacy, "", 7, false},
    };
    for (const Case& test : cases) {
        process::CommandOutput answer;
        answer.standard_output = test.output;
        // A wait status holds the exit code in its second byte, with the low bits zero for a
        // normal exit: code 7 becomes 7 << 8 = 1792.
        answer.status.word = test.exit_code << 8;
        EXPECT_EQ(refuses_dialect(answer, test.dialect), test.refuses) << test.name;
    }
}

const char* const one_output =
    "monitor\tDP-1\t1\n"
    "workspace\t1\tone\tDP-1\n"
    "workspace\t2\ttwo\tDP-1\n";

// Two requests in a row to the stand-in compositor: the runs logged for
// each, whether each was accepted, and the dialect kept afterwards.
TEST(Dispatcher, DialectTimesRequest) {
    const std::vector<std::string> legacy_switch{"dispatch", "workspace", "2"};
    const std::vector<std::string> lua_switch{"dispatch", "hl.dsp.focus({ workspace = 2 })"};
    const std::vector<std::string> legacy_exit{"dispatch", "exit"};
    const std::vector<std::string> lua_exit{"dispatch", "hl.dsp.exit()"};
    struct Case {
        const char* compositor;
        DispatchRequest request;
        Calls first_runs;
        // Only the runs the second request adds, not the whole log.
        Calls second_runs;
        bool accepted;
        // When both forms are refused the dialect falls back to legacy, which is why the second
        // request of those rows goes through both forms again.
        Dialect kept;
    };
    const Case cases[] = {
        {"legacy", SwitchWorkspace{2}, {legacy_switch}, {legacy_switch}, true, Dialect::legacy},
        {"lua", SwitchWorkspace{2}, {legacy_switch, lua_switch}, {lua_switch}, true, Dialect::lua},
        {"refuse-both",
         SwitchWorkspace{2},
         {legacy_switch, lua_switch},
         {legacy_switch, lua_switch},
         false,
         Dialect::legacy},
        {"legacy", ExitCompositor{}, {legacy_exit}, {legacy_exit}, true, Dialect::legacy},
        {"lua", ExitCompositor{}, {legacy_exit, lua_exit}, {lua_exit}, true, Dialect::lua},
        {"refuse-both", ExitCompositor{}, {legacy_exit, lua_exit}, {legacy_exit, lua_exit}, false, Dialect::legacy},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.compositor) +
                     (std::holds_alternative<ExitCompositor>(test.request) ? " exit" : " switch"));
        StandIns standins;
        ScopedEnvironment path("PATH", standins.path_value());
        standins.add_hyprctl(std::string(one_output) + "dialect\t" + test.compositor + "\n");
        Dispatcher dispatcher;

        const auto first = dispatcher.dispatch(test.request);
        // A result holding a value means only that hyprctl was run; a refusal is a value too, with
        // accepted false.
        ASSERT_TRUE(first);
        EXPECT_EQ(first->accepted, test.accepted);
        EXPECT_EQ(standins.calls("hyprctl"), test.first_runs);
        EXPECT_EQ(dispatcher.dialect(), test.kept);

        const auto second = dispatcher.dispatch(test.request);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->accepted, test.accepted);
        // The log is cumulative, so the second check expects both lists joined. For the "lua"
        // switch that is legacy, Lua, Lua: three runs, the last showing that the learnt dialect is
        // used at once.
        Calls all_runs = test.first_runs;
        all_runs.insert(all_runs.end(), test.second_runs.begin(), test.second_runs.end());
        EXPECT_EQ(standins.calls("hyprctl"), all_runs);
        EXPECT_EQ(dispatcher.dialect(), test.kept);

        if (std::holds_alternative<SwitchWorkspace>(test.request)) {
            const auto monitors = query_monitors();
            ASSERT_TRUE(monitors);
            EXPECT_THAT(*monitors, ElementsAre(Monitor{"DP-1", {test.accepted ? 2 : 1}, 1.0, 1920, 1080}));
        }
    }
}

// A compositor that changes its configuration while tarsel runs: the
// dispatcher follows it back.
TEST(Dispatcher, FollowsTheCompositorBackToLegacy) {
    StandIns standins;
    ScopedEnvironment path("PATH", standins.path_value());
    standins.add_hyprctl(std::string(one_output) + "dialect\tlua\n");
    Dispatcher dispatcher;
    dispatcher.switch_workspace(2);
    EXPECT_EQ(dispatcher.dialect(), Dialect::lua);
    standins.set_hyprctl_state(one_output);
    dispatcher.switch_workspace(1);
    EXPECT_EQ(dispatcher.dialect(), Dialect::legacy);
    EXPECT_EQ(standins.calls("hyprctl"), (Calls{{"dispatch", "workspace", "2"},
                                                {"dispatch", "hl.dsp.focus({ workspace = 2 })"},
                                                {"dispatch", "hl.dsp.focus({ workspace = 1 })"},
                                                {"dispatch", "workspace", "1"}}));
}

// A refusal that is not about the dialect is the compositor's word on the
// request: it stands after one run, and the answer is the one to quote. A
// Lua compositor refusing the Lua form after the legacy one was refused for
// its dialect shows which dialect it speaks, and the next request goes
// straight to it.
TEST(Dispatcher, RefusedInTheCompositorsOwnDialectRunsOnce) {
    // The legacy form of a switch to 3 is refused by a legacy compositor;
    // a Lua one refuses any legacy form, and the Lua form of a switch to 3.
    const std::string legacy_compositor =
        "case \"$2 $3\" in 'workspace 3') echo 'Invalid workspace 3' ;; 'workspace '*) echo ok ;;\n"
        "*) echo 'Invalid dispatcher' ;; esac";
    // Both refusals print a Lua error and exit with 7. Only the form that was sent tells them
    // apart: in answer to the legacy form this means the wrong dialect, in answer to the Lua form
    // it is about the request.
    const std::string lua_compositor =
        "case \"$2\" in workspace) echo \"error: [string \\\"return hl.dispatch($2 $3)\\\"]:1: syntax error\"; exit 7 "
        ";;\n"
        "'hl.dsp.focus({ workspace = 3 })') echo 'error: [string \"return hl.dsp.focus({ workspace = 3 })\"]:1: "
        "no workspace 3'; exit 7 ;;\n"
        "*) echo ok ;; esac";
    const std::vector<std::string> legacy_three{"dispatch", "workspace", "3"};
    const std::vector<std::string> lua_three{"dispatch", "hl.dsp.focus({ workspace = 3 })"};
    const std::vector<std::string> legacy_two{"dispatch", "workspace", "2"};
    const std::vector<std::string> lua_two{"dispatch", "hl.dsp.focus({ workspace = 2 })"};
    struct Case {
        const char* name;
        // Refers to one of the two scripts above, which outlive the table.
        const std::string& compositor;
        // Switches to these workspaces in turn; only the last is refused.
        std::vector<std::int32_t> switches;
        Calls runs;
        std::string quoted;
        Dialect kept;
    };
    const Case cases[] = {
        {"legacy compositor", legacy_compositor, {3}, {legacy_three}, "Invalid workspace 3\n", Dialect::legacy},
        {"lua compositor, dialect known",
         lua_compositor,
         {2, 3},
         {legacy_two, lua_two, lua_three},
         "error: [string \"return hl.dsp.focus({ workspace = 3 })\"]:1: no workspace 3\n",
         Dialect::lua},
        {"lua compositor, dialect learnt from the refusal",
         lua_compositor,
         {3, 3},
         {legacy_three, lua_three, lua_three},
         "error: [string \"return hl.dsp.focus({ workspace = 3 })\"]:1: no workspace 3\n",
         Dialect::lua},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StandIns standins;
        ScopedEnvironment path("PATH", standins.path_value());
        standins.add("hyprctl", test.compositor);
        Dispatcher dispatcher;
        // Starts empty and keeps only the last answer. Every row has at least one switch, so it is
        // filled before it is read below.
        std::optional<Result<DispatchOutcome>> last;
        for (const std::int32_t id : test.switches) last = dispatcher.dispatch(SwitchWorkspace{id});
        ASSERT_TRUE(*last);
        EXPECT_FALSE((*last)->accepted);
        EXPECT_EQ((*last)->answer.standard_output, test.quoted);
        EXPECT_EQ(standins.calls("hyprctl"), test.runs);
        EXPECT_EQ(dispatcher.dialect(), test.kept);
    }
}

// The refusing answer is kept whole, for the menu's failure report.
TEST(Dispatcher, RefusedRequestKeepsItsAnswerWhole) {
    StandIns standins;
    ScopedEnvironment path("PATH", standins.path_value());
    // The script prints its argument count, so "refused 2" stands for "dispatch" and "exit".
    // Neither the text nor status 3 marks a refused dialect, so this first answer is the one
    // returned.
    standins.add("hyprctl", "echo \"refused $#\"; echo 'on error' >&2; exit 3");
    Dispatcher dispatcher;
    const auto outcome = dispatcher.dispatch(ExitCompositor{});
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->accepted);
    EXPECT_EQ(outcome->answer.standard_output, "refused 2\n");
    EXPECT_EQ(outcome->answer.standard_error, "on error\n");
    EXPECT_EQ(outcome->answer.status.word, 3 << 8);
}

// Started without a shell and with standard input on the null device: a
// stand-in that reads its input gets end of file at once.
TEST(Dispatcher, NothingReachesTheTerminalAndInputIsTheNullDevice) {
    StandIns standins;
    ScopedEnvironment path("PATH", standins.path_value());
    // The shell's read returns 1 at end of file, which gives the "read 1" expected below. An
    // inherited terminal could leave it waiting for input.
    standins.add("hyprctl", "read line; echo \"read $?\" >&2; echo ok; echo 'noise' >&2; exit 1");
    Dispatcher dispatcher;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto outcome = dispatcher.dispatch(SwitchWorkspace{3});
    EXPECT_EQ(::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(outcome);
    // "ok" counts whatever the exit status says.
    EXPECT_TRUE(outcome->accepted);
    EXPECT_EQ(outcome->answer.standard_error, "read 1\nnoise\n");
    EXPECT_THAT(standins.calls("hyprctl"), ElementsAre(ElementsAre("dispatch", "workspace", "3")));
}

TEST(Dispatcher, MissingHyprctlIsOneFailedStart) {
    StandIns empty;
    ScopedEnvironment path("PATH", empty.path_value());
    Dispatcher dispatcher;
    const auto outcome = dispatcher.dispatch(SwitchWorkspace{1});
    ASSERT_FALSE(outcome);
    // Code 2 is ENOENT, as no directory on PATH holds a hyprctl. The failure is reported as an
    // error, not as a refused request.
    EXPECT_EQ(outcome.error(), (Error{ErrorKind::io, "start hyprctl", 2, FailedStep::start}));
    // A failed start says nothing about the compositor, so the dialect stays as it was.
    EXPECT_EQ(dispatcher.dialect(), Dialect::legacy);
    dispatcher.switch_workspace(1);  // dropped quietly
}

}  // namespace
}  // namespace tarsel::compositor
