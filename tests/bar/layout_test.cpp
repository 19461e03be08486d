#include "bar/layout.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "terminal/text_width.hpp"

namespace tarsel::bar {

// Found by argument-dependent lookup, so it lives beside HitRegion.
void PrintTo(const HitRegion& region, std::ostream* os) {
    if (region.kind == RegionKind::power_button)
        *os << "power";
    else
        *os << "workspace " << region.workspace_id;
    *os << " [" << region.start << ", " << region.end << ")";
}

namespace {

using compositor::Workspace;
using terminal::Colour;

// The expected frames below carry colour sequences; a NO_COLOR in the
// environment of the test run must not turn them into bare "\e[m".
[[maybe_unused]] const int no_color_cleared = ::unsetenv("NO_COLOR");

// A writer that records every write it is asked for.
struct RecordedWriter {
    std::string bytes;
    int writes = 0;
    terminal::TerminalWriter writer{[this](std::string_view chunk) -> Result<std::size_t> {
        ++writes;
        bytes.append(chunk);
        return chunk.size();
    }};
};

// Pieces of expected frames, spelt out as the terminal receives them.
const std::string frame_start = "\x1b[1;1H\x1b[0m\x1b[2K";
std::string button(const std::string& label) { return "\x1b[38;5;7m" + label; }
std::string active_button(const std::string& label, const std::string& background = "\x1b[48;5;237m") {
    return background + "\x1b[38;5;14m\x1b[1m" + label + "\x1b[22m\x1b[49m";
}
std::string clock_at(int column_1_based, const std::string& clock) {
    return "\x1b[1;" + std::to_string(column_1_based) + "H\x1b[38;5;15m\x1b[1m" + clock + "\x1b[22m";
}
std::string power_at(int column_1_based) {
    return "\x1b[1;" + std::to_string(column_1_based) + "H\x1b[38;5;14m \u23FB power \x1b[0m";
}

// The power button's region: its label and the column just left of it.
HitRegion power_zone(std::uint16_t start, std::uint16_t end) { return {start, end, 0, RegionKind::power_button}; }

struct FrameCase {
    const char* name;
    std::uint16_t columns;
    std::int32_t active_id;
    std::vector<Workspace> workspaces;
    std::string clock;
    Colour highlight;
    std::string expected_bytes;
    std::vector<HitRegion> expected_regions;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
std::vector<FrameCase> frame_cases() {
    const Colour grey = Colour::indexed(237);
    return {
        {"forty_column_example", 40, 2, {{1, "1", "DP-1"}, {2, "2", "DP-1"}}, "12:34:56", grey,
         // Written out in full once, as the terminal must receive it.
         "\x1b[1;1H\x1b[0m\x1b[2K\x1b[38;5;7m 1 \x1b[48;5;237m\x1b[38;5;14m\x1b[1m 2 \x1b[22m\x1b[49m"
         "\x1b[1;17H\x1b[38;5;15m\x1b[1m12:34:56\x1b[22m\x1b[1;32H\x1b[38;5;14m \u23FB power \x1b[0m",
         {{0, 3, 1}, {3, 6, 2}, power_zone(30, 40)}},
        {"odd_width_rounds_clock_column_down", 41, 1, {}, "12:34:56", grey,
         frame_start + clock_at(17, "12:34:56") + power_at(33), {power_zone(31, 41)}},
        {"button_ending_exactly_at_limit_is_drawn", 30, 0,
         {{1, "1", "m"}, {2, "2", "m"}, {10, "10", "m"}, {11, "11", "m"}}, "12:34:56", grey,
         frame_start + button(" 1 ") + button(" 2 ") + button(" 10 ") + clock_at(12, "12:34:56") + power_at(22),
         {{0, 3, 1}, {3, 6, 2}, {6, 10, 10}, power_zone(20, 30)}},
        {"narrow_line_power_label_covers_clock_end", 20, 0, {{1, "1", "m"}, {2, "2", "m"}}, "12:34:56", grey,
         frame_start + button(" 1 ") + clock_at(7, "12:34:56") + power_at(12), {{0, 3, 1}, power_zone(10, 20)}},
        {"stops_at_first_misfit", 40, 0, {{1, "1", "m"}, {2, "averylongname", "m"}, {3, "3", "m"}}, "12:34:56",
         grey, frame_start + button(" 1 ") + clock_at(17, "12:34:56") + power_at(32), {{0, 3, 1}, power_zone(30, 40)}},
        {"clock_wider_than_line", 8, 1, {{1, "1", "m"}}, "0123456789", grey,
         frame_start + clock_at(1, "0123456789") + power_at(1), {power_zone(0, 9)}},
        {"zero_columns", 0, 1, {{1, "1", "m"}}, "12:34:56", grey,
         frame_start + clock_at(1, "12:34:56") + power_at(1), {power_zone(0, 9)}},
        {"empty_clock_writes_only_its_style", 40, 0, {}, "", grey, frame_start + clock_at(21, "") + power_at(32),
         {power_zone(30, 40)}},
        {"double_width_name_spans_its_drawn_columns", 40, 0, {{1, "日本", "m"}, {2, "2", "m"}}, "12:34:56", grey,
         frame_start + button(" 日本 ") + button(" 2 ") + clock_at(17, "12:34:56") + power_at(32),
         {{0, 6, 1}, {6, 9, 2}, power_zone(30, 40)}},
        // " ❤️ " takes four columns in kitty, so the next button starts at
        // column 4, where a click on it lands.
        {"emoji_presentation_name_shifts_the_next_button", 40, 0, {{1, "\u2764\uFE0F", "m"}, {2, "2", "m"}},
         "12:34:56", grey,
         frame_start + button(" \u2764\uFE0F ") + button(" 2 ") + clock_at(17, "12:34:56") + power_at(32),
         {{0, 4, 1}, {4, 7, 2}, power_zone(30, 40)}},
        {"control_characters_drawn_as_replacement", 40, 0, {{1, "a\x1b[2Jb", "m"}, {2, "x\ny", "m"}},
         "12:34\t56", grey,
         frame_start + button(" a\uFFFD[2Jb ") + button(" x\uFFFDy ") + clock_at(17, "12:34\uFFFD56") +
             power_at(32),
         {{0, 8, 1}, {8, 13, 2}, power_zone(30, 40)}},
        {"every_button_with_the_active_id_uses_the_highlight", 40, 5, {{5, "a", "m"}, {5, "b", "m"}}, "12:34:56",
         Colour::rgb(65, 82, 98),
         frame_start + active_button(" a ", "\x1b[48;2;65;82;98m") + active_button(" b ", "\x1b[48;2;65;82;98m") +
             clock_at(17, "12:34:56") + power_at(32),
         {{0, 3, 5}, {3, 6, 5}, power_zone(30, 40)}},
    };
}

// clang-format on

class DrawBarFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DrawBarFrame, WritesExactBytesInOneWriteAndReturnsRegions) {
    const FrameCase& c = GetParam();
    RecordedWriter out;
    const auto regions = draw_bar(out.writer, c.columns, c.active_id, c.workspaces, c.clock, c.highlight);
    ASSERT_TRUE(regions.has_value()) << describe(regions.error());
    EXPECT_EQ(out.bytes, c.expected_bytes);
    EXPECT_EQ(*regions, c.expected_regions);
    // The frame leaves in one write at its closing flush.
    EXPECT_EQ(out.writes, 1);
    EXPECT_TRUE(out.writer.pending().empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, DrawBarFrame, ::testing::ValuesIn(frame_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DrawBar, PositionsFollowLineAndClockWidths) {
    EXPECT_EQ(bar_positions(40, 8), (BarPositions{16, 31, 15}));
    EXPECT_EQ(bar_positions(41, 8), (BarPositions{16, 32, 15}));
    // The power column never passes the column just before the clock.
    EXPECT_EQ(bar_positions(20, 0), (BarPositions{10, 11, 9}));
    EXPECT_EQ(bar_positions(8, 0), (BarPositions{4, 0, 0}));
    EXPECT_EQ(bar_positions(0, 8), (BarPositions{0, 0, 0}));
    EXPECT_EQ(bar_positions(65535, 1), (BarPositions{32767, 65526, 32766}));
}

TEST(DrawBar, FailingTerminalGivesTheWriteErrorAndNoRegions) {
    int writes = 0;
    terminal::TerminalWriter failing([&writes](std::string_view) -> Result<std::size_t> {
        ++writes;
        return std::unexpected(Error::system("write to terminal", EIO));
    });
    const std::vector<Workspace> workspaces{{1, "1", "m"}};
    const auto regions = draw_bar(failing, 40, 1, workspaces, "12:34:56", Colour::indexed(237));
    ASSERT_FALSE(regions.has_value());
    EXPECT_EQ(regions.error(), Error::system("write to terminal", EIO));
    EXPECT_EQ(writes, 1);
}

// Clicks are looked up in the regions of the last redraw. Each button's
// first column belongs to it, not to its left neighbour, and its `end` to
// whatever follows; a button that reaches into the power zone wins there.
TEST(RegionAt, FindsTheRegionHoldingTheColumn) {
    const std::vector<HitRegion> regions{{0, 3, 1}, {3, 6, 2}, {6, 10, 10}, {60, 71, 7}, power_zone(70, 80)};
    struct Case {
        std::uint16_t column;
        std::optional<HitRegion> expected;
    };
    const Case cases[] = {
        {0, regions[0]},  {2, regions[0]},    {3, regions[1]},    {5, regions[1]},       {6, regions[2]},
        {9, regions[2]},  {10, std::nullopt}, {59, std::nullopt}, {60, regions[3]},      {70, regions[3]},
        {71, regions[4]}, {79, regions[4]},   {80, std::nullopt}, {65535, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(region_at(regions, c.column), c.expected) << "column " << c.column;
    EXPECT_EQ(region_at({}, 0), std::nullopt);
}

}  // namespace
}  // namespace tarsel::bar
