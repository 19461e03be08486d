// A running bar and one huge answer: the real binary on a pseudo-terminal,
// with a stand-in hyprctl that answers once with many megabytes.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/pty/pty_process.hpp"
#include "support/standins.hpp"
#include "support/temp_dir.hpp"

namespace tarsel::compositor {
namespace {

using namespace std::chrono_literals;

// Written memory of a process in KiB, from its smaps summary.
long private_dirty_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = -1;
    while (rollup >> key) {
        if (key == "Private_Dirty:") {
            rollup >> value;
            break;
        }
    }
    return value;
}

// One valid answer of about 12 MiB, decoded whole, must not pin its size in
// the bar: once the answers are normal again, its written memory is back
// under 1 MiB.
TEST(AnswerMemoryTest, BarGivesBackTheMemoryOfOneHugeAnswer) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#endif
    testing::StandIns standins;
    testing::TempDir config;
    standins.add_hyprctl("monitor\tDP-1\t1\nworkspace\t1\t1\tDP-1\n");
    const auto huge = standins.file("huge.json");
    {
        std::ofstream answer(huge);
        answer << '[';
        for (int id = 1; id <= 120'000; ++id) {
            answer << (id > 1 ? "," : "") << R"({"id":)" << id << R"(,"name":"workspace )" << id
                   << R"(","monitor":"DP-1","lastwindowtitle":"a title long enough to weigh something"})";
        }
        answer << ']';
    }
    ASSERT_GT(std::filesystem::file_size(huge), 10u << 20);
    const auto once = standins.file("answer-once");
    standins.add("hyprctl", "if [ \"$2\" = workspaces ] && [ -e '" + once.string() + "' ]; then rm '" + once.string() +
                                "'; cat '" + huge.string() + "'; exit 0; fi\n" + "TARSEL_HYPRCTL_STATE='" +
                                standins.file("hyprctl.state").string() +
                                "' exec '" TARSEL_STANDINS_DIR "/hyprctl' \"$@\"");
    standins.add("date", "echo 12:34:56");
    testing::PtyOptions options;
    options.arguments = {"--bar", "--monitor", "DP-1"};
    options.environment = {{"PATH", standins.path_value()}, {"XDG_CONFIG_HOME", config.path().string()}};
    testing::PtyProcess bar(options);
    ASSERT_TRUE(bar.wait_for_output(" 1 ", 10s)) << "no first frame; stderr: " << bar.error_output();

    testing::write_file(once, "");
    ASSERT_TRUE(testing::eventually(
        [&] {
            bar.read_for(10ms);
            return !std::filesystem::exists(once);
        },
        20s));
    // The frame drawn from the huge answer, then two from normal ones.
    for (int frame = 0; frame < 3; ++frame) {
        const std::size_t from = bar.output().size();
        ASSERT_TRUE(bar.wait_for_output("12:34:56", 20s, from)) << "frame " << frame;
    }

    const long dirty = private_dirty_kib(bar.pid());
    EXPECT_GT(dirty, 0);
    EXPECT_LT(dirty, 1024) << "KiB of written memory";
    EXPECT_EQ(bar.error_output(), "");
}

}  // namespace
}  // namespace tarsel::compositor
