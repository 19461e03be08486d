#include "bar/clock.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/standins.hpp"

namespace tarsel::bar {
namespace {

using testing::ScopedEnvironment;
using testing::StandIns;

struct ClockCase {
    const char* name;
    std::string date_body;  // empty: no `date` on the search path at all
    std::string expected;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class ReadClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ReadClock, ShowsTrimmedOutputOrFallback) {
    const ClockCase& c = GetParam();
    StandIns stand_ins;
    if (!c.date_body.empty()) stand_ins.add("date", c.date_body);
    // Only the stand-ins' folder: the real date must not be found.
    const ScopedEnvironment path("PATH", stand_ins.path_value());

    EXPECT_EQ(read_clock(), c.expected);
    if (!c.date_body.empty()) {
        EXPECT_EQ(stand_ins.calls("date"), (std::vector<std::vector<std::string>>{{"+%H:%M:%S"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadClock,
    ::testing::Values(ClockCase{"absent", "", clock_fallback},
                      ClockCase{"exit_status_1", "echo 10:00:00; exit 1", clock_fallback},
                      ClockCase{"killed_by_signal", "kill -9 $$", clock_fallback},
                      ClockCase{"invalid_utf8", "printf '10:00\\377\\n'", clock_fallback},
                      ClockCase{"surrounding_white_space_trimmed", "printf ' 09:05:00 \\n'", "09:05:00"},
                      // U+2003 EM SPACE at the end is Unicode white space; the
                      // space inside stays.
                      ClockCase{"unicode_white_space_trimmed", "printf '\\t9 05\\342\\200\\203\\n'", "9 05"},
                      ClockCase{"only_newline_is_empty", "printf '\\n'", ""},
                      ClockCase{"standard_error_ignored", "echo warning >&2; echo 23:59:59", "23:59:59"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarsel::bar
