#include "compositor/queries.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/processes.hpp"
#include "support/record_printers.hpp"
#include "support/standins.hpp"

namespace tarsel::compositor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScopedEnvironment;
using testing::StandIns;

// A query that did get hyprctl started, whatever its answer, with the list
// that came of it matching `records`.
MATCHER_P(Answered, records, "") {
    if (!arg) {
        *result_listener << "failed: " << describe(arg.error());
        return false;
    }
    return ::testing::ExplainMatchResult(records, *arg, result_listener);
}

const char* const two_outputs =
    "monitor\tDP-1\t2\n"
    "monitor\tHDMI-A-1\t3\n"
    "workspace\t2\ttwo\tDP-1\n"
    "workspace\t1\tone\tDP-1\n"
    "workspace\t3\tthree\tHDMI-A-1\n";

class QueriesTest : public ::testing::Test {
protected:
    QueriesTest() : path_("PATH", standins_.path_value()) { standins_.add_hyprctl(two_outputs); }

    StandIns standins_;
    ScopedEnvironment path_;
};

TEST_F(QueriesTest, QueriesRunHyprctlAndDecodeItsAnswer) {
    EXPECT_THAT(query_monitors(), Answered(ElementsAre(Monitor{"DP-1", {2}, 1.0, 1920, 1080},
                                                       Monitor{"HDMI-A-1", {3}, 1.0, 1920, 1080})));
    EXPECT_THAT(query_workspaces(), Answered(ElementsAre(Workspace{2, "two", "DP-1"}, Workspace{1, "one", "DP-1"},
                                                         Workspace{3, "three", "HDMI-A-1"})));
    EXPECT_THAT(output_workspaces("DP-1"),
                Answered(ElementsAre(Workspace{1, "one", "DP-1"}, Workspace{2, "two", "DP-1"})));
    EXPECT_THAT(standins_.calls("hyprctl"), ElementsAre(ElementsAre("-j", "monitors"), ElementsAre("-j", "workspaces"),
                                                        ElementsAre("-j", "workspaces")));
}

TEST_F(QueriesTest, ValidAnswerWithFailedStatusIsEmpty) {
    standins_.set_hyprctl_state(std::string(two_outputs) + "exit\tmonitors\t1\nexit\tworkspaces\t1\n");
    EXPECT_THAT(query_monitors(), Answered(IsEmpty()));
    EXPECT_THAT(query_workspaces(), Answered(IsEmpty()));
    EXPECT_THAT(output_workspaces("DP-1"), Answered(IsEmpty()));
}

TEST_F(QueriesTest, UndecodableAnswerIsEmpty) {
    testing::write_file(standins_.file("answer.json"), "{\"not\": \"an array\"}\n");
    standins_.set_hyprctl_state(std::string(two_outputs) + "raw\tmonitors\t" + standins_.file("answer.json").string() +
                                "\n");
    EXPECT_THAT(query_monitors(), Answered(IsEmpty()));
}

// Hyprland prints window titles byte for byte, Latin-1 ones included. The
// answer as the bar reads it, straight from hyprctl's output, is repaired
// like any other, not refused for one byte in a member the bar skips.
TEST_F(QueriesTest, AnswerWithInvalidUtf8IsRepaired) {
    testing::write_file(standins_.file("answer.json"),
                        "[{\"name\":\"caf\xe9\",\"title\":\"\xff\",\"activeWorkspace\":{\"id\":2}}]\n");
    standins_.set_hyprctl_state(std::string(two_outputs) + "raw\tmonitors\t" + standins_.file("answer.json").string() +
                                "\n");
    EXPECT_THAT(query_monitors(), Answered(ElementsAre(Monitor{"caf\xef\xbf\xbd", {2}})));
}

// An answer over the limit is refused like any failed answer, however valid
// it is; one of exactly the limit is decoded.
TEST_F(QueriesTest, AnswerOverTheLimitIsEmpty) {
    const std::string record = R"([{"name":"DP-1","activeWorkspace":{"id":2}})";
    for (const std::size_t size : {answer_limit_bytes, answer_limit_bytes + 1}) {
        SCOPED_TRACE(size);
        std::string answer = record;
        answer.resize(size - 1, ' ');
        answer += ']';
        testing::write_file(standins_.file("answer.json"), answer);
        standins_.set_hyprctl_state(std::string(two_outputs) + "raw\tmonitors\t" +
                                    standins_.file("answer.json").string() + "\n");
        if (size <= answer_limit_bytes)
            EXPECT_THAT(query_monitors(), Answered(ElementsAre(Monitor{"DP-1", {2}})));
        else
            EXPECT_THAT(query_monitors(), Answered(IsEmpty()));
    }
}

// hyprctl not started for lack of descriptors is an error the caller can
// tell from "no outputs"; once descriptors are free again, the queries answer.
TEST_F(QueriesTest, StartWithoutResourcesIsAnErrorNotAnEmptyList) {
    std::optional<Result<std::vector<Monitor>>> monitors;
    std::optional<Result<std::vector<Workspace>>> workspaces;
    {
        const testing::WithoutFreeDescriptors starved;
        ASSERT_TRUE(starved.lowered());
        monitors = query_monitors();
        workspaces = output_workspaces("DP-1");
    }

    ASSERT_FALSE(*monitors);
    EXPECT_EQ(monitors->error().kind, ErrorKind::resources_exhausted);
    EXPECT_EQ(monitors->error().code, EMFILE);
    ASSERT_FALSE(*workspaces);
    EXPECT_EQ(workspaces->error().kind, ErrorKind::resources_exhausted);
    EXPECT_THAT(query_monitors(), Answered(ElementsAre(Monitor{"DP-1", {2}, 1.0, 1920, 1080},
                                                       Monitor{"HDMI-A-1", {3}, 1.0, 1920, 1080})));
}

// Standard output and error are captured at the descriptor, so anything a
// child inherited and wrote would show too.
std::string printed_by(const std::function<void()>& action) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    action();
    return ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
}

TEST(QueriesWithoutHyprctl, EverythingIsEmptyAndNothingIsPrinted) {
    StandIns empty;
    ScopedEnvironment path("PATH", empty.path_value());
    const std::string printed = printed_by([] {
        EXPECT_THAT(query_monitors(), Answered(IsEmpty()));
        EXPECT_THAT(query_workspaces(), Answered(IsEmpty()));
        EXPECT_THAT(output_workspaces("DP-1"), Answered(IsEmpty()));
    });
    EXPECT_EQ(printed, "");
}

// Hyprland up to 0.56 and from 0.57 describe the same desktop in two shapes
// (see the stand-in): a window in DP-1's scratchpad, shown, and a named
// workspace shown on HDMI-A-1. Both give every output and DP-1's buttons;
// only the older shape numbers the special and named workspaces.
TEST(QueriesOfEachShape, ScratchpadAndNamedWorkspaceKeepOutputsAndButtons) {
    const std::string desktop =
        "monitor\tDP-1\t2\t\tspecial:magic\n"
        "monitor\tHDMI-A-1\tname:web\t1.5\n"
        "workspace\t2\ttwo\tDP-1\n"
        "workspace\tspecial:magic\tspecial:magic\tDP-1\n"
        "workspace\t1\tone\tDP-1\n"
        "workspace\tname:web\tweb\tHDMI-A-1\n";
    struct Case {
        const char* shape;
        std::vector<Monitor> monitors;
        std::vector<Workspace> workspaces;
    };
    const Case cases[] = {
        {"legacy",
         {{"DP-1", {2}, 1.0, 1920, 1080}, {"HDMI-A-1", {-1337}, 1.5, 1920, 1080}},
         {{2, "two", "DP-1"}, {-98, "special:magic", "DP-1"}, {1, "one", "DP-1"}, {-1337, "web", "HDMI-A-1"}}},
        {"0.57",
         {{"DP-1", {2}, 1.0, 1920, 1080}, {"HDMI-A-1", {}, 1.5, 1920, 1080}},
         {{2, "two", "DP-1"}, {1, "one", "DP-1"}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.shape);
        StandIns standins;
        ScopedEnvironment path("PATH", standins.path_value());
        standins.add_hyprctl(desktop + "shape\t" + test.shape + "\n");
        EXPECT_THAT(query_monitors(), Answered(test.monitors));
        EXPECT_THAT(query_workspaces(), Answered(test.workspaces));
        EXPECT_THAT(output_workspaces("DP-1"),
                    Answered(ElementsAre(Workspace{1, "one", "DP-1"}, Workspace{2, "two", "DP-1"})));
        EXPECT_THAT(output_workspaces("HDMI-A-1"), Answered(IsEmpty()));
    }
}

TEST(OutputWorkspacesTest, KeepsExactOutputAndPositiveIdsSortedStably) {
    const std::vector<Workspace> answer{
        {5, "five", "DP-1"},      {3, "first three", "DP-1"}, {1, "one", "DP-1"},
        {2, "elsewhere", "DP-2"}, {4, "lower", "dp-1"},       {6, "spaced", "DP-1 "},
        {0, "zero", "DP-1"},      {-98, "special", "DP-1"},   {3, "second three", "DP-1"},
    };
    EXPECT_THAT(select_output_workspaces(answer, "DP-1"),
                ElementsAre(Workspace{1, "one", "DP-1"}, Workspace{3, "first three", "DP-1"},
                            Workspace{3, "second three", "DP-1"}, Workspace{5, "five", "DP-1"}));
}

}  // namespace
}  // namespace tarsel::compositor
