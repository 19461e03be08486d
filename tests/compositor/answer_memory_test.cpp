// A running bar and one odd answer: the real binary on a pseudo-terminal,
// with a stand-in hyprctl that answers once with an odd answer.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/pty/pty_process.hpp"
#include "support/standins.hpp"
#include "support/temp_dir.hpp"

namespace tarsel::compositor {
namespace {

using namespace std::chrono_literals;

// One line of a process's status or smaps summary, in KiB.
long kib_of(pid_t pid, const std::string& file, const std::string& wanted) {
    std::ifstream summary("/proc/" + std::to_string(pid) + "/" + file);
    std::string key;
    long value = -1;
    while (summary >> key) {
        if (key == wanted) {
            summary >> value;
            break;
        }
    }
    return value;
}

// An odd `hyprctl -j workspaces` answer, written to a file.
struct OddAnswer {
    const char* name;
    void (*write)(std::ofstream& answer);
    // The bar's written memory once the answers are normal again.
    long written_kib_limit;
};

// Named by its case in test output, not dumped as bytes.
void PrintTo(const OddAnswer& answer, std::ostream* out) { *out << answer.name; }

// About 12 MiB, valid, decoded whole.
void write_huge_answer(std::ofstream& answer) {
    answer << '[';
    for (int id = 1; id <= 120'000; ++id) {
        answer << (id > 1 ? "," : "") << R"({"id":)" << id << R"(,"name":"workspace )" << id
               << R"(","monitor":"DP-1","lastwindowtitle":"a title long enough to weigh something"})";
    }
    answer << ']';
}

// About 900 KiB, two thirds of it window titles in Latin-1: read again with
// every such byte replaced by a three-byte U+FFFD, the answer grows to some
// 2.5 MiB, and the reader's room with it.
void write_latin1_answer(std::ofstream& answer) {
    answer << '[';
    for (int id = 1; id <= 5'000; ++id) {
        answer << (id > 1 ? "," : "") << R"({"id":)" << id << R"(,"name":")" << id
               << R"(","monitor":"DP-1","lastwindowtitle":")" << std::string(120, '\xe9') << R"("})";
    }
    answer << ']';
}

class AnswerMemoryTest : public ::testing::TestWithParam<OddAnswer> {};

// One odd answer must not pin its size in the bar: once the answers are
// normal again, the bar's written memory is back under the case's limit and
// its mapped memory within 4 MiB of what it was before.
TEST_P(AnswerMemoryTest, BarGivesBackTheMemoryOfOneOddAnswer) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#endif
    testing::StandIns standins;
    testing::TempDir config;
    standins.add_hyprctl("monitor\tDP-1\t1\nworkspace\t1\t1\tDP-1\n");
    const auto odd = standins.file("odd.json");
    {
        std::ofstream answer(odd, std::ios::binary);
        GetParam().write(answer);
    }
    const auto once = standins.file("answer-once");
    standins.add("hyprctl", "if [ \"$2\" = workspaces ] && [ -e '" + once.string() + "' ]; then rm '" + once.string() +
                                "'; cat '" + odd.string() + "'; exit 0; fi\n" + "TARSEL_HYPRCTL_STATE='" +
                                standins.file("hyprctl.state").string() +
                                "' exec '" TARSEL_STANDINS_DIR "/hyprctl' \"$@\"");
    standins.add("date", "echo 12:34:56");
    testing::PtyOptions options;
    options.arguments = {"--bar", "--monitor", "DP-1"};
    options.environment = {{"PATH", standins.path_value()}, {"XDG_CONFIG_HOME", config.path().string()}};
    testing::PtyProcess bar(options);
    ASSERT_TRUE(bar.wait_for_output(" 1 ", 10s)) << "no first frame; stderr: " << bar.error_output();
    const long mapped_before = kib_of(bar.pid(), "status", "VmSize:");
    ASSERT_GT(mapped_before, 0);

    testing::write_file(once, "");
    ASSERT_TRUE(testing::eventually(
        [&] {
            bar.read_for(10ms);
            return !std::filesystem::exists(once);
        },
        20s));
    // The frame drawn from the odd answer, then two from normal ones.
    for (int frame = 0; frame < 3; ++frame) {
        const std::size_t from = bar.output().size();
        ASSERT_TRUE(bar.wait_for_output("12:34:56", 20s, from)) << "frame " << frame;
    }

    const long dirty = kib_of(bar.pid(), "smaps_rollup", "Private_Dirty:");
    EXPECT_GT(dirty, 0);
    EXPECT_LT(dirty, GetParam().written_kib_limit) << "KiB of written memory";
    EXPECT_LT(kib_of(bar.pid(), "status", "VmSize:") - mapped_before, 4096) << "KiB of memory mapped since";
    EXPECT_EQ(bar.error_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerMemoryTest,
                         // The large blocks of an answer (its text, the list of
                         // records, the reader's room) are mapped apart and given
                         // back when freed. The small pieces of the 120,000
                         // records are freed into the heap, whose pages stay
                         // written among the blocks taken since: some 1.3 MiB
                         // after an answer with a hundred times more workspaces
                         // than a desktop has, but not the answer's 12 MiB.
                         ::testing::Values(OddAnswer{"HugeAndValid", write_huge_answer, 2048},
                                           OddAnswer{"Latin1ReadAgainLossily", write_latin1_answer, 2048}),
                         [](const ::testing::TestParamInfo<OddAnswer>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarsel::compositor
