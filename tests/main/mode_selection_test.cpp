/*
 * Checks select_mode against a table of argument lists, then runs the built program to see how a
 * refused command line and a failing mode are reported. The two halves meet in run_program, which
 * spawns TARSEL_BINARY away from any terminal, waits for it and hands back the raw wait status
 * with the text from standard error. The program tests first establish a normal exit, then compare
 * the exit code and the message.
 */
#include "mode_selection.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarsel {
namespace {

struct ModeCase {
    const char* name;
    std::vector<std::string_view> arguments;  // element 0 included
    ModeChoice expected;
};

class ModeSelectionTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeSelectionTest, Selects) { EXPECT_EQ(select_mode(GetParam().arguments), GetParam().expected); }

// Elements are compared whole and with their case. In BarWithValue "--bar=1" is not "--bar", so
// the "--monitor", "DP-1" behind it counts for nothing and SupervisorMode results. Element 0 gets
// no exemption: {"--bar", "--monitor", "DP-1"} gives BarMode.
INSTANTIATE_TEST_SUITE_P(
    Scan, ModeSelectionTest,
    ::testing::Values(
        ModeCase{"EmptyList", {}, SupervisorMode{}},
        ModeCase{"NoArguments", {"tarsel"}, SupervisorMode{}},
        ModeCase{"Bar", {"tarsel", "--bar", "--monitor", "DP-1"}, BarMode{"DP-1"}},
        ModeCase{"PowerMenuAfterBar", {"tarsel", "--bar", "--monitor", "DP-1", "--power-menu"}, PowerMenuMode{}},
        ModeCase{"PowerMenuBeforeBar", {"tarsel", "--power-menu", "--bar"}, PowerMenuMode{}},
        ModeCase{"BarAlone", {"tarsel", "--bar"}, UsageError{}},
        ModeCase{"BarMonitorWithoutName", {"tarsel", "--bar", "--monitor"}, UsageError{}},
        ModeCase{"BarWithoutMonitor", {"tarsel", "--bar", "DP-1"}, UsageError{}},
        ModeCase{"MonitorBeforeBar", {"tarsel", "--monitor", "DP-1", "--bar"}, UsageError{}},
        ModeCase{"OnlyFirstBarCounts", {"tarsel", "--bar", "x", "--bar", "--monitor", "DP-1"}, UsageError{}},
        ModeCase{"SurplusIgnored", {"tarsel", "--bar", "--monitor", "DP-1", "extra", "--verbose"}, BarMode{"DP-1"}},
        ModeCase{"SecondMonitorIgnored", {"tarsel", "--bar", "--monitor", "DP-1", "--monitor", "DP-2"}, BarMode{"DP-1"}},
        ModeCase{"MonitorPairBeforeBarIgnored", {"tarsel", "--monitor", "DP-2", "--bar", "--monitor", "DP-1"}, BarMode{"DP-1"}},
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

// Runs the built program with the given arguments, standard input and output
// on /dev/null and no controlling terminal, and returns (status, stderr).
std::pair<int, std::string> run_program(const std::vector<std::string>& arguments) {
    testing::TempDir dir;
    const std::string error_file = (dir / "stderr").string();
    // The spawn call does not supply argv[0], so it is put in here; callers pass only what follows
    // the program name.
    std::vector<std::string> argv_text{"tarsel"};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    // Holds pointers into the strings of argv_text, which must not grow from here on, since moving
    // its strings could leave these dangling. For {"--bar"} the result is "tarsel", "--bar" and
    // the null pointer that ends the list.
    std::vector<char*> argv;
    for (std::string& argument : argv_text) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // These actions run in the child before the program starts, so the test's own descriptors stay
    // as they are. Standard error goes to a file rather than a pipe, so the child cannot block on
    // a full pipe while the parent waits.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session has no controlling terminal, so "/dev/tty" cannot open.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, 0 for success. TARSEL_BINARY is used as a path,
    // without a search in PATH, and the child inherits the test's environment.
    const int started = posix_spawn(&pid, TARSEL_BINARY, &actions, &attributes, argv.data(), environ);
    // Released before the result is looked at, so the early return for a failed spawn leaks
    // neither object.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // On Linux, -1 has its low seven bits set, which WIFEXITED does not take for a normal exit, so
    // callers stop at their ASSERT_TRUE.
    if (started != 0) return {-1, "spawn failed"};
    // Receives the encoded wait status, not the exit code: on Linux an exit with 2 arrives as 512.
    int word = 0;
    ::waitpid(pid, &word, 0);
    // Read only after the wait, when the program can no longer add to the file.
    return {word, testing::read_file(dir / "stderr")};
}

TEST(ProgramTest, UsageErrorIsReportedWithStatusTwo) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--bar"}, {"--bar", "--monitor"}, {"--bar", "DP-1"}, {"--monitor", "DP-1", "--bar"}}) {
        const auto [status, error_output] = run_program(arguments);
        ASSERT_TRUE(WIFEXITED(status));
        // The number of arguments is printed on failure to help tell the lists apart.
        EXPECT_EQ(WEXITSTATUS(status), 2) << arguments.size();
        EXPECT_EQ(error_output, "tarsel: --bar requires --monitor NAME\n");
    }
}

// Without any terminal the modes cannot take one: one "Error: " line naming
// what failed and the system's text and number, then status 1.
TEST(ProgramTest, ModeFailureIsOneErrorLineWithStatusOne) {
    // A correct "--bar" group and a lone "--power-menu" both pass the scan, so what is tested is
    // the failure of the mode itself.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--bar", "--monitor", "DP-1"}, {"--power-menu"}}) {
        const auto [status, error_output] = run_program(arguments);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_THAT(error_output, ::testing::MatchesRegex("Error: [^\n]+: [^\n]+ \\(os error [0-9]+\\)\n"));
    }
}

}  // namespace
}  // namespace tarsel
