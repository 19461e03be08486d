#include "power_menu/action_outcome.hpp"

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/processes.hpp"
#include "support/standins.hpp"

namespace tarsel::power_menu {
namespace {

using testing::ScopedEnvironment;
using testing::StandIns;

using Calls = std::vector<std::vector<std::string>>;

// Commands report on standard error; the compositor on standard output,
// which is quoted only when standard error has nothing to say.
struct FailureTextCase {
    const char* name;
    std::string standard_error;
    std::string standard_output;
    std::string from_stderr;
    std::string from_answer;
};

void PrintTo(const FailureTextCase& test, std::ostream* out) { *out << test.name; }

class FailureTextTest : public ::testing::TestWithParam<FailureTextCase> {};

TEST_P(FailureTextTest, FirstNonBlankTrimmedLine) {
    EXPECT_EQ(failure_text_from_stderr(GetParam().standard_error), GetParam().from_stderr);
    EXPECT_EQ(failure_text_from_answer(GetParam().standard_error, GetParam().standard_output), GetParam().from_answer);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FailureTextTest,
    ::testing::Values(
        FailureTextCase{"Empty", "", "", "command failed", "command failed"},
        FailureTextCase{"OnlyWhiteSpaceWithCrLf", " \r\n\t\r\n  ", "", "command failed", "command failed"},
        FailureTextCase{"BlankLinesThenIndented", "\n\n    indented message\n", "", "indented message",
                        "indented message"},
        FailureTextCase{"FirstLineWins", "first\nsecond\n", "", "first", "first"},
        FailureTextCase{"LastLineWithoutNewline", "\n  tail", "", "tail", "tail"},
        FailureTextCase{"CrBeforeNewline", "message\r\n", "", "message", "message"},
        FailureTextCase{"InnerSpacesKept", "  a  b  \n", "", "a  b", "a  b"},
        FailureTextCase{"UnicodeWhiteSpaceTrimmed", "\u00a0\u3000msg\u2028\u0085\n", "", "msg", "msg"},
        FailureTextCase{"InvalidUtf8Replaced", "bad \xff byte\n", "", "bad \uFFFD byte", "bad \uFFFD byte"},
        FailureTextCase{"TruncatedSequenceReplaced", "cut \xe2\x82", "", "cut \uFFFD", "cut \uFFFD"},
        FailureTextCase{"ControlCharactersAreNotWhiteSpace", "\x01\n", "", "\x01", "\x01"},
        FailureTextCase{"StandardErrorBeforeOutput", "on error\n", "on output\n", "on error", "on error"},
        FailureTextCase{"OutputWhenErrorIsEmpty", "", "Invalid dispatcher\n", "command failed", "Invalid dispatcher"},
        FailureTextCase{"OutputWhenErrorIsBlank", " \n\r\n", "\n  the compositor's error  \nnote\n", "command failed",
                        "the compositor's error"},
        FailureTextCase{"OutputDecodedLikeError", "", "bad \xff byte", "command failed", "bad \uFFFD byte"},
        FailureTextCase{"BothBlank", "\n", " \n", "command failed", "command failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The line for a run that did not reach its end is chosen by the step the
// error names, not by its wording: a failed start in other words still
// reads as a program that cannot be started (whatever its kind), and a
// later failure whose text happens to read "start loginctl" still names
// its call.
TEST(RunFailureTest, TheFailedStepChoosesTheLine) {
    const auto at_step = [](Error error, FailedStep step) {
        error.step = step;
        return error;
    };
    struct Case {
        const char* name;
        Error error;
        std::string shown;
    };
    const Case cases[] = {
        {"not found", at_step(Error::system("start loginctl", ENOENT), FailedStep::start),
         "loginctl: " + os_error_text(ENOENT)},
        {"no process, other words", at_step(Error::resources("fork for loginctl", EAGAIN), FailedStep::start),
         "loginctl: " + os_error_text(EAGAIN)},
        {"later failure reading as a start", Error::system("start loginctl", EIO),
         "loginctl: start loginctl: " + os_error_text(EIO)},
        {"wait", Error::system("waitpid for child", ECHILD), "loginctl: waitpid for child: " + os_error_text(ECHILD)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Error shown = run_failure("loginctl", test.error);
        EXPECT_EQ(shown.what, test.shown);
        EXPECT_EQ(shown, Error::command(test.shown));
    }
}

class ActionOutcomeTest : public ::testing::Test {
protected:
    ActionOutcomeTest() : path_("PATH", standins_.path_value()) {}
    ~ActionOutcomeTest() override { EXPECT_THAT(testing::defunct_children(), ::testing::IsEmpty()); }

    StandIns standins_;
    ScopedEnvironment path_;
};

TEST_F(ActionOutcomeTest, ReportedRunVerdicts) {
    const std::vector<std::string> no_arguments;
    standins_.add("warns-but-succeeds", "echo warning >&2; exit 0");
    standins_.add("fails-silently", "echo 'not this' ; exit 1");
    standins_.add("fails-loudly", "printf '\\n  \\n   Failed to lock session\\nsecond line\\n' >&2; exit 1");
    standins_.add("killed", "echo 'dying now' >&2; kill -9 $$");

    EXPECT_TRUE(run_and_report("warns-but-succeeds", no_arguments));
    EXPECT_EQ(run_and_report("fails-silently", no_arguments), std::unexpected(Error::command("command failed")));
    EXPECT_EQ(run_and_report("fails-loudly", no_arguments), std::unexpected(Error::command("Failed to lock session")));
    EXPECT_EQ(run_and_report("killed", no_arguments), std::unexpected(Error::command("dying now")));
    EXPECT_EQ(run_and_report("tarsel-no-such-program", no_arguments),
              std::unexpected(Error::command("tarsel-no-such-program: " + os_error_text(ENOENT))));
}

// A call that fails after the child has started is named with its cause,
// for a command and for the compositor alike: it must not read as a
// program that cannot be started.
TEST_F(ActionOutcomeTest, FailureAfterTheStartNamesTheCallAndItsCause) {
    standins_.add("loginctl", "exit 0");
    standins_.add_hyprctl("monitor\tDP-1\t1\n");
    // With SIGCHLD ignored the system reaps every child itself, so the wait
    // for one that has ended fails.
    const auto previous = ::signal(SIGCHLD, SIG_IGN);
    const auto locked = run_and_report("loginctl", std::vector<std::string>{"lock-session"});
    compositor::Dispatcher dispatcher;
    const auto logged_out = run_action(POWER_ACTIONS[2], dispatcher);
    ::signal(SIGCHLD, previous);

    const std::string cause = "waitpid for child: " + os_error_text(ECHILD);
    EXPECT_EQ(locked, std::unexpected(Error::command("loginctl: " + cause)));
    EXPECT_EQ(logged_out, std::unexpected(Error::command("hyprctl: " + cause)));
    EXPECT_EQ(standins_.calls("loginctl"), (Calls{{"lock-session"}}));
}

// Logout against each compositor: the runs, and what the menu shows. When
// both forms are refused, the row quotes the answer in the dialect the
// compositor speaks, not the one that only says it speaks the other.
TEST_F(ActionOutcomeTest, LogoutInEachDialect) {
    const PowerAction& logout = POWER_ACTIONS[2];
    ASSERT_EQ(logout.label, "logout");
    const Calls both_forms{{"dispatch", "exit"}, {"dispatch", "hl.dsp.exit()"}};
    struct Case {
        const char* compositor;
        // The shared stand-in in this dialect, or this script in its place.
        const char* dialect;
        const char* script;
        Calls runs;
        Result<void> outcome;
    };
    const Case cases[] = {
        {"legacy", "legacy", nullptr, {{"dispatch", "exit"}}, {}},
        {"lua", "lua", nullptr, both_forms, {}},
        // Each form refused for its dialect alone: the last one is quoted.
        {"refuse-both", "refuse-both", nullptr, both_forms, std::unexpected(Error::command("Invalid dispatcher"))},
        // A refusal that says nothing of the dialect is not sent again.
        {"legacy whose exit fails silently",
         nullptr,
         "case \"$2\" in exit) exit 1 ;; *) echo 'Invalid dispatcher' ;; esac",
         {{"dispatch", "exit"}},
         std::unexpected(Error::command("command failed"))},
        // Both answers are Lua errors with status 7; only the legacy form's
        // says nothing about the request.
        {"lua whose exit fails", nullptr,
         "case \"$2\" in exit) echo \"error: [string \\\"return hl.dispatch(exit)\\\"]:1: syntax error\"; exit 7 ;;\n"
         "*) echo \"error: [string \\\"return hl.dsp.exit()\\\"]:1: no session to end\"; exit 7 ;; esac",
         both_forms, std::unexpected(Error::command("error: [string \"return hl.dsp.exit()\"]:1: no session to end"))},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.compositor);
        if (test.script != nullptr)
            standins_.add("hyprctl", test.script);
        else
            standins_.add_hyprctl(std::string("monitor\tDP-1\t1\ndialect\t") + test.dialect + "\n");
        std::filesystem::remove(standins_.file("hyprctl.log"));
        compositor::Dispatcher dispatcher;
        EXPECT_EQ(run_action(logout, dispatcher), test.outcome);
        EXPECT_EQ(standins_.calls("hyprctl"), test.runs);
    }
}

TEST_F(ActionOutcomeTest, LogoutReportsTheCompositorsErrorAndAMissingHyprctl) {
    const PowerAction& logout = POWER_ACTIONS[2];
    compositor::Dispatcher dispatcher;
    EXPECT_EQ(run_action(logout, dispatcher), std::unexpected(Error::command("hyprctl: " + os_error_text(ENOENT))));

    // What a Lua-configured compositor says when the Lua form fails too.
    standins_.add(
        "hyprctl",
        "case \"$2\" in exit) echo \"error: [string \\\"return hl.dispatch(exit)\\\"]:1: bad call\"; exit 7 ;;\n"
        "*) printf '\\nerror: no session to end\\n'; exit 7 ;; esac");
    EXPECT_EQ(run_action(logout, dispatcher), std::unexpected(Error::command("error: no session to end")));
    EXPECT_EQ(standins_.calls("hyprctl"), (Calls{{"dispatch", "exit"}, {"dispatch", "hl.dsp.exit()"}}));
}

TEST_F(ActionOutcomeTest, CommandsRunWithoutTheCompositor) {
    standins_.add("systemctl", "echo 'on output' ; exit 1");
    compositor::Dispatcher dispatcher;
    // A command's standard output is not its error report.
    EXPECT_EQ(run_action(POWER_ACTIONS[1], dispatcher), std::unexpected(Error::command("command failed")));
    EXPECT_EQ(standins_.calls("systemctl"), (Calls{{"suspend"}}));
    EXPECT_TRUE(standins_.calls("hyprctl").empty());
}

}  // namespace
}  // namespace tarsel::power_menu
