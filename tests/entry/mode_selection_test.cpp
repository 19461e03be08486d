/*
 * Checks how an argument list is turned into what the program does, first by direct calls and then
 * by running the program. Two tables of lists go through select_mode and select_entry_request, and
 * each result is compared with the value in its row. The ProgramTest cases then start the program
 * and examine its wait status and output, so a choice is also followed to what the user sees:
 * status 0 for help and version, 2 for a usage error, 1 for a mode that fails. A change to the
 * option rules therefore touches both the tables and the program tests.
 */
#include "entry/mode_selection.hpp"

#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/program_run.hpp"

namespace tarsel::entry {
namespace {

struct ModeCase {
    // Ends the test's full name, as in Scan/ModeSelectionTest.Selects/BarAlone, so it has to be
    // unique in the table and made only of letters, digits and underscores.
    const char* name;
    // Views, not copies: rows must be built from string literals or other text that outlives the
    // test run.
    std::vector<std::string_view> arguments;  // element 0 included
    ModeChoice expected;
};

class ModeSelectionTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeSelectionTest, Selects) { EXPECT_EQ(select_mode(GetParam().arguments), GetParam().expected); }

// The rows fix the order of the scan. "--power-menu" wins before or after "--bar". Otherwise the
// first "--bar" decides alone: the next element must be "--monitor", and the one after it is the
// name, taken as it stands, even when empty or spelt like an option. In OnlyFirstBarCounts the
// "--bar" at index 1 is followed by "x", so the complete group starting at index 3 does not help
// and the result is UsageError.
INSTANTIATE_TEST_SUITE_P(
    Scan, ModeSelectionTest,
    ::testing::Values(
        ModeCase{"EmptyList", {}, SupervisorMode{}}, ModeCase{"NoArguments", {"tarsel"}, SupervisorMode{}},
        ModeCase{"Bar", {"tarsel", "--bar", "--monitor", "DP-1"}, BarMode{"DP-1"}},
        ModeCase{"PowerMenuAfterBar", {"tarsel", "--bar", "--monitor", "DP-1", "--power-menu"}, PowerMenuMode{}},
        ModeCase{"PowerMenuBeforeBar", {"tarsel", "--power-menu", "--bar"}, PowerMenuMode{}},
        ModeCase{"BarAlone", {"tarsel", "--bar"}, UsageError{}},
        ModeCase{"BarMonitorWithoutName", {"tarsel", "--bar", "--monitor"}, UsageError{}},
        ModeCase{"BarWithoutMonitor", {"tarsel", "--bar", "DP-1"}, UsageError{}},
        ModeCase{"MonitorBeforeBar", {"tarsel", "--monitor", "DP-1", "--bar"}, UsageError{}},
        ModeCase{"OnlyFirstBarCounts", {"tarsel", "--bar", "x", "--bar", "--monitor", "DP-1"}, UsageError{}},
        ModeCase{"SurplusIgnored", {"tarsel", "--bar", "--monitor", "DP-1", "extra", "--verbose"}, BarMode{"DP-1"}},
        ModeCase{
            "SecondMonitorIgnored", {"tarsel", "--bar", "--monitor", "DP-1", "--monitor", "DP-2"}, BarMode{"DP-1"}},
        ModeCase{"MonitorPairBeforeBarIgnored",
                 {"tarsel", "--monitor", "DP-2", "--bar", "--monitor", "DP-1"},
                 BarMode{"DP-1"}},
        ModeCase{"NameEqualToOption", {"tarsel", "--bar", "--monitor", "--bar"}, BarMode{"--bar"}},
        ModeCase{"EmptyName", {"tarsel", "--bar", "--monitor", ""}, BarMode{""}},
        ModeCase{"NameWithSpaces", {"tarsel", "--bar", "--monitor", "Dell U2720Q"}, BarMode{"Dell U2720Q"}},
        ModeCase{"OptionsInsideOneElement", {"tarsel", "--bar --monitor DP-1"}, SupervisorMode{}},
        ModeCase{"BarWithValue", {"tarsel", "--bar=1", "--monitor", "DP-1"}, SupervisorMode{}},
        ModeCase{"UpperCase", {"tarsel", "--BAR"}, SupervisorMode{}},
        ModeCase{"ShortForm", {"tarsel", "-b"}, SupervisorMode{}},
        ModeCase{"ProgramNameIsScanned", {"--power-menu"}, PowerMenuMode{}},
        ModeCase{"ProgramNameAsBar", {"--bar", "--monitor", "DP-1"}, BarMode{"DP-1"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RequestCase {
    const char* name;
    // Element 0 is not a request here, although select_mode does scan it: {"--help"} gives
    // std::nullopt, while {"--power-menu"} gives PowerMenuMode.
    std::vector<std::string_view> arguments;  // element 0 included
    // Empty means "not a request", which is not an error: {"tarsel"} and {"tarsel", "foo"} both
    // give std::nullopt.
    std::optional<EntryRequest> expected;
};

class EntryRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(EntryRequestTest, Selects) { EXPECT_EQ(select_entry_request(GetParam().arguments), GetParam().expected); }

// Only the one argument, whole and exact, is a request; every other list is
// left to the mode scan, as the panels and Hyprland configurations expect.
INSTANTIATE_TEST_SUITE_P(Requests, EntryRequestTest,
                         ::testing::Values(RequestCase{"Help", {"tarsel", "--help"}, EntryRequest::help},
                                           RequestCase{"ShortHelp", {"tarsel", "-h"}, EntryRequest::help},
                                           RequestCase{"Version", {"tarsel", "--version"}, EntryRequest::version},
                                           RequestCase{"ShortVersion", {"tarsel", "-V"}, EntryRequest::version},
                                           RequestCase{"Check", {"tarsel", "--check"}, EntryRequest::check},
                                           RequestCase{"NoArguments", {"tarsel"}, std::nullopt},
                                           RequestCase{"EmptyList", {}, std::nullopt},
                                           RequestCase{"ProgramNameAlone", {"--help"}, std::nullopt},
                                           RequestCase{"FollowedByMore", {"tarsel", "--help", "x"}, std::nullopt},
                                           RequestCase{"AfterAnother", {"tarsel", "x", "--version"}, std::nullopt},
                                           RequestCase{"TwoRequests", {"tarsel", "--check", "--help"}, std::nullopt},
                                           RequestCase{"UpperCase", {"tarsel", "--HELP"}, std::nullopt},
                                           RequestCase{"ShortLowerCaseVersion", {"tarsel", "-v"}, std::nullopt},
                                           RequestCase{"WithValue", {"tarsel", "--check=1"}, std::nullopt},
                                           RequestCase{"Prefix", {"tarsel", "--hel"}, std::nullopt},
                                           RequestCase{"OtherArgument", {"tarsel", "foo"}, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Answered on standard output, nothing on standard error, status 0, and no
// mode started (a supervisor would never end, a bar would fail without a
// terminal).
TEST(ProgramTest, HelpAndVersionAnswerOnStandardOutput) {
    // Uses the TARSEL_VERSION this test was compiled with, so a program built with another version
    // fails the comparison.
    const std::string version_line = std::string("tarsel ") + TARSEL_VERSION + "\n";
    for (const char* argument : {"--version", "-V"}) {
        const testing::ProgramRun run = testing::run_program({argument});
        // The status word is the raw wait status, and its exit code has a meaning only once
        // WIFEXITED holds. A program ended by a signal stops the whole test here, so later
        // arguments are not tried.
        ASSERT_TRUE(WIFEXITED(run.status_word)) << argument;
        EXPECT_EQ(WEXITSTATUS(run.status_word), 0) << argument;
        EXPECT_EQ(run.standard_output, version_line) << argument;
        // The comparison above would accept any text in TARSEL_VERSION; this one also demands
        // three numbers with dots between them, such as 1.20.3, and nothing after the newline.
        EXPECT_THAT(run.standard_output, ::testing::MatchesRegex("tarsel [0-9]+\\.[0-9]+\\.[0-9]+\n"));
        EXPECT_EQ(run.standard_error, "");
    }
    // The help text is searched for pieces, so its descriptions can be reworded freely. The two
    // spaces that end a form close its spelling: without them "tarsel " would also be found at the
    // start of "tarsel --check".
    for (const char* argument : {"--help", "-h"}) {
        const testing::ProgramRun run = testing::run_program({argument});
        ASSERT_TRUE(WIFEXITED(run.status_word)) << argument;
        EXPECT_EQ(WEXITSTATUS(run.status_word), 0) << argument;
        EXPECT_EQ(run.standard_error, "");
        // One line for each form, each with its whole spelling, and the way
        // to the manual.
        for (const char* form :
             {"tarsel  ", "tarsel --bar --monitor NAME  ", "tarsel --power-menu  ", "tarsel --check  ", "man 1 tarsel"})
            EXPECT_THAT(run.standard_output, ::testing::HasSubstr(form)) << argument;
    }
}

// The lists are the UsageError rows BarAlone, BarMonitorWithoutName, BarWithoutMonitor and
// MonitorBeforeBar, here without the program name.
TEST(ProgramTest, UsageErrorIsReportedWithStatusTwo) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--bar"}, {"--bar", "--monitor"}, {"--bar", "DP-1"}, {"--monitor", "DP-1", "--bar"}}) {
        const testing::ProgramRun run = testing::run_program(arguments);
        ASSERT_TRUE(WIFEXITED(run.status_word));
        EXPECT_EQ(WEXITSTATUS(run.status_word), 2) << arguments.size();
        // The whole text is compared, so the message is the same whether the option or only its
        // name is absent, and nothing else may be written beside it.
        EXPECT_EQ(run.standard_error, "tarsel: --bar requires --monitor NAME\n");
    }
}

// Without any terminal the modes cannot take one: one "Error: " line naming
// what failed and the system's text and number, then status 1.
TEST(ProgramTest, ModeFailureIsOneErrorLineWithStatusOne) {
    // Both lists select a valid mode, so the status 1 comes from running that mode; a refusal by
    // the scan would give 2.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--bar", "--monitor", "DP-1"}, {"--power-menu"}}) {
        const testing::ProgramRun run = testing::run_program(arguments);
        ASSERT_TRUE(WIFEXITED(run.status_word));
        EXPECT_EQ(WEXITSTATUS(run.status_word), 1);
        // MatchesRegex has to match the entire text, and [^\n]+ cannot cross a line end, so a
        // second line fails the test. "Error: open /dev/tty: No such device or address (os error
        // 6)" and a newline would match.
        EXPECT_THAT(run.standard_error, ::testing::MatchesRegex("Error: [^\n]+: [^\n]+ \\(os error [0-9]+\\)\n"));
    }
}

}  // namespace
}  // namespace tarsel::entry
