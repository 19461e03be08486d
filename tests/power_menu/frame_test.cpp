#include "power_menu/frame.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "base/text.hpp"
#include "power_menu/actions.hpp"
#include "support/screen_model.hpp"
#include "terminal/writer.hpp"

namespace tarsel::power_menu {
namespace {

using terminal::Colour;
using testing::repeat;
using testing::Screen;

constexpr Colour highlight = Colour::rgb(40, 50, 60);

class PowerMenuFrame : public ::testing::Test {
protected:
    // Colours are part of what is checked, so they must not be suppressed;
    // the setting is read once, on the first colour written.
    static void SetUpTestSuite() { ::unsetenv("NO_COLOR"); }

    // Draws one frame into a string and shows it on a screen of the same size.
    Screen draw(std::uint16_t columns, std::uint16_t rows, std::size_t selected,
                const std::optional<std::string>& status_message = std::nullopt) {
        bytes.clear();
        terminal::TerminalWriter writer(terminal::string_sink(bytes));
        const auto drawn = draw_power_menu_frame(writer, columns, rows, selected, status_message, highlight);
        EXPECT_TRUE(drawn.has_value());
        if (drawn) regions = *drawn;
        EXPECT_TRUE(writer.pending().empty()) << "the frame ends with a flush";
        Screen screen(columns, rows);
        screen.feed(bytes);
        return screen;
    }

    std::string bytes;
    MenuRegions regions;
};

// The size the panel command line asks kitty for.
TEST_F(PowerMenuFrame, FullSizePanelShowsBorderEntriesAndCutHint) {
    const Screen screen = draw(panels::power_menu_columns, panels::power_menu_rows, 0);
    const std::string side = "│";

    EXPECT_EQ(screen.row(0), "┌ power actions " + repeat("─", 17) + "┐");
    EXPECT_EQ(screen.row(1), side + " ▌ lock" + std::string(25, ' ') + side);
    EXPECT_EQ(screen.row(2), side + "   suspend" + std::string(22, ' ') + side);
    EXPECT_EQ(screen.row(3), side + "   logout" + std::string(23, ' ') + side);
    EXPECT_EQ(screen.row(4), side + "   reboot" + std::string(23, ' ') + side);
    EXPECT_EQ(screen.row(5), side + "   shutdown" + std::string(21, ' ') + side);
    EXPECT_EQ(screen.row(6), side + std::string(32, ' ') + side);
    EXPECT_EQ(screen.row(7), side + " ↑↓ select · enter run · esc clo" + side);
    EXPECT_EQ(screen.row(8), "└" + repeat("─", 32) + "┘");
    for (std::uint16_t row = 0; row < 9; ++row) EXPECT_EQ(screen.overflow(row), "") << "row " << row;

    // The whole selected line is on the highlight, the sides are not.
    for (std::uint16_t column = 1; column <= 32; ++column) {
        EXPECT_EQ(screen.cell(column, 1).background, highlight) << "column " << column;
        EXPECT_EQ(screen.cell(column, 1).foreground, Colour::indexed(15)) << "column " << column;
        EXPECT_EQ(screen.cell(column, 2).background, Colour::default_colour()) << "column " << column;
        EXPECT_EQ(screen.cell(column, 2).foreground, Colour::indexed(7)) << "column " << column;
    }
    EXPECT_EQ(screen.cell(0, 1).background, Colour::default_colour());
    EXPECT_EQ(screen.cell(33, 1).background, Colour::default_colour());
    EXPECT_EQ(screen.cell(33, 1).foreground, Colour::indexed(8));
    EXPECT_EQ(screen.cell(3, 0).foreground, Colour::indexed(14));
    EXPECT_EQ(screen.cell(1, 7).foreground, Colour::indexed(8));
    EXPECT_TRUE(bytes.ends_with("┘\x1b[0m")) << "the frame leaves the style reset";
}

TEST_F(PowerMenuFrame, HighlightFollowsTheSelectedEntry) {
    const Screen screen = draw(34, 9, 3);
    EXPECT_EQ(screen.row(1), "│   lock" + std::string(25, ' ') + "│");
    EXPECT_EQ(screen.row(4), "│ ▌ reboot" + std::string(23, ' ') + "│");
    for (std::uint16_t row = 1; row <= 5; ++row)
        EXPECT_EQ(screen.cell(10, row).background, row == 4 ? highlight : Colour::default_colour()) << "row " << row;
}

TEST_F(PowerMenuFrame, TallerPanelKeepsBlankRowsAndMovesTheBottomDown) {
    const Screen screen = draw(20, 12, 0);
    for (std::uint16_t row = 6; row <= 9; ++row) EXPECT_EQ(screen.row(row), "│" + std::string(18, ' ') + "│");
    EXPECT_EQ(screen.row(10), "│ ↑↓ select · enter│");
    EXPECT_EQ(screen.row(11), "└" + repeat("─", 18) + "┘");
}

TEST_F(PowerMenuFrame, NarrowestPanelWritesTheTitleWholeAndLetsShutdownCoverTheSide) {
    const Screen screen = draw(12, 8, 4);
    // The top row is 17 characters, five more than the terminal has.
    EXPECT_EQ(screen.row(0), "┌ power acti");
    EXPECT_EQ(screen.overflow(0), "ons ┐");
    EXPECT_EQ(screen.row(1), "│   lock   │");
    EXPECT_EQ(screen.row(4), "│   reboot │");
    EXPECT_EQ(screen.row(5), "│ ▌ shutdown");
    EXPECT_EQ(screen.row(6), "│ ↑↓ select│");
    EXPECT_EQ(screen.row(7), "└" + repeat("─", 10) + "┘");
}

// A click finds what the user sees: each entry's line starts at its region
// and the selected one's highlight covers exactly the region, between the
// sides.
TEST_F(PowerMenuFrame, EachEntryIsDrawnOverTheRegionTheFrameReturns) {
    struct Case {
        std::uint16_t columns;
        std::uint16_t rows;
        std::size_t selected;
    };
    for (const Case& test : {Case{34, 9, 0}, Case{34, 9, 4}, Case{20, 12, 2}, Case{12, 8, 1}}) {
        SCOPED_TRACE(std::to_string(test.columns) + "x" + std::to_string(test.rows));
        const Screen screen = draw(test.columns, test.rows, test.selected);
        EXPECT_EQ(regions, menu_regions(test.columns));
        for (const EntryRegion& region : regions.entries) {
            SCOPED_TRACE("entry " + std::to_string(region.entry));
            const std::string& label = POWER_ACTIONS[region.entry].label;
            // The label follows a lead-in of three columns.
            for (std::size_t at = 0; at < label.size(); ++at)
                EXPECT_EQ(screen.cell(static_cast<std::uint16_t>(region.start + 3 + at), region.row).text,
                          label.substr(at, 1));
            const Colour lit = region.entry == test.selected ? highlight : Colour::default_colour();
            for (std::uint16_t column = region.start; column < region.end; ++column)
                EXPECT_EQ(screen.cell(column, region.row).background, lit) << "column " << column;
            EXPECT_EQ(screen.cell(region.start - 1, region.row).text, "│");
            // At 12 columns "shutdown" is one column too long and covers the
            // right side.
            if (3 + label.size() <= static_cast<std::size_t>(region.end - region.start)) {
                EXPECT_EQ(screen.cell(region.end, region.row).text, "│");
                EXPECT_EQ(screen.cell(region.end, region.row).background, Colour::default_colour());
            }
        }
    }
}

TEST_F(PowerMenuFrame, FailureReplacesTheHintInBrightRed) {
    const Screen screen = draw(34, 9, 1, "unit reboot.target is masked, cannot start");
    EXPECT_EQ(screen.row(7), "│ ⚠ unit reboot.target is masked,│");
    EXPECT_EQ(screen.cell(1, 7).foreground, Colour::indexed(9));
    EXPECT_EQ(screen.cell(31, 7).foreground, Colour::indexed(9));
    EXPECT_EQ(screen.row(2), "│ ▌ suspend" + std::string(22, ' ') + "│");
}

TEST_F(PowerMenuFrame, ShortFailureLeavesTheRestOfTheRowBlank) {
    const Screen screen = draw(34, 9, 0, "command failed");
    EXPECT_EQ(screen.row(7), "│ ⚠ command failed" + std::string(15, ' ') + "│");
}

TEST_F(PowerMenuFrame, FailureTextIsSanitisedAndCutByDisplayColumns) {
    struct Case {
        const char* name;
        std::uint16_t columns;
        std::string message;
        std::string shown_row;
    };
    const Case cases[] = {
        // A control sequence in another program's output must not act on
        // the terminal (here it would clear the screen and move the cursor).
        {"escape and tab", 34, "bad\x1b[2J\x1b[1;1Hx\tend",
         "│ ⚠ bad\uFFFD[2J\uFFFD[1;1Hx\uFFFDend" + std::string(11, ' ') + "│"},
        {"invalid byte", 34, "a\xff" + std::string("b"), "│ ⚠ a\uFFFDb" + std::string(26, ' ') + "│"},
        // Three-byte characters at the cut: ten columns, not ten bytes.
        {"multibyte at the cut", 12, "abcdef€€€", "│ ⚠ abcdef€│"},
        // A wide character that would straddle the edge is left out whole.
        {"wide at the cut", 12, "abcd日本語", "│ ⚠ abcd日 │"},
        {"wide filling exactly", 13, "abcd日本語", "│ ⚠ abcd日本│"},
        // A selector that would widen the last character past the edge is
        // left out: the heart stays one column, the border stays in place.
        {"emoji selector at the cut", 14, "abcdefgh\u2764\uFE0Fx", "│ ⚠ abcdefgh\u2764│"},
        {"emoji filling exactly", 15, "abcdefgh\u2764\uFE0Fx", "│ ⚠ abcdefgh\u2764\uFE0F│"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Screen screen = draw(test.columns, 9, 0, test.message);
        EXPECT_EQ(screen.row(7), test.shown_row);
        EXPECT_EQ(screen.overflow(7), "");
        EXPECT_TRUE(text::is_valid_utf8(bytes)) << "the frame never splits a character";
        // The clear at the start must be the only one in the frame.
        EXPECT_EQ(bytes.find("\x1b[2J"), bytes.rfind("\x1b[2J"));
    }
}

TEST_F(PowerMenuFrame, NothingIsWrittenBelowTheMinimumSize) {
    for (const auto& [columns, rows] : {std::pair{11, 9}, std::pair{34, 7}, std::pair{0, 0}}) {
        bytes = "untouched";
        terminal::TerminalWriter writer(terminal::string_sink(bytes));
        const auto drawn = draw_power_menu_frame(writer, static_cast<std::uint16_t>(columns),
                                                 static_cast<std::uint16_t>(rows), 0, "failure", highlight);
        EXPECT_TRUE(writer.pending().empty());
        EXPECT_EQ(bytes, "untouched") << columns << "x" << rows;
        // Clicks still run entries, so their regions come back all the same.
        EXPECT_EQ(drawn, menu_regions(static_cast<std::uint16_t>(columns))) << columns << "x" << rows;
    }
    const Screen smallest = draw(12, 8, 0);
    EXPECT_EQ(smallest.row(7), "└" + repeat("─", 10) + "┘");
}

// Entries lie one a row from row 1, between the side borders, at every
// width; below the drawing minimum too, where clicks still run them.
TEST(MenuRegions, ClicksBetweenTheSidesOnAnEntryRowRunThatEntry) {
    struct Case {
        std::uint16_t columns;
        std::uint16_t column;
        std::uint16_t row;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {34, 5, 3, 2},
        {34, 32, 5, 4},
        {34, 0, 3, std::nullopt},
        {34, 33, 3, std::nullopt},
        {34, 40, 3, std::nullopt},
        {34, 5, 0, std::nullopt},
        {34, 5, 6, std::nullopt},
        {34, 5, 7, std::nullopt},
        {11, 9, 2, 1},
        {11, 10, 2, std::nullopt},
        {3, 1, 2, 1},
        {2, 1, 2, std::nullopt},
        {1, 0, 2, std::nullopt},
        {0, 0, 2, std::nullopt},
    };
    for (const Case& test : cases)
        EXPECT_EQ(entry_at(menu_regions(test.columns).entries, test.column, test.row), test.expected)
            << test.columns << " columns, click at " << test.column << "," << test.row;

    // The first column inside on each row belongs to that row's entry, and
    // the border before it to none.
    const MenuRegions panel = menu_regions(34);
    for (std::uint16_t row = 1; row <= POWER_ACTIONS.size(); ++row) {
        EXPECT_EQ(entry_at(panel.entries, 1, row), std::optional<std::size_t>(row - 1u)) << "row " << row;
        EXPECT_EQ(entry_at(panel.entries, 0, row), std::nullopt) << "row " << row;
    }
}

// The lookup alone, over regions that meet on one row: a region's first
// column is its own, never its neighbour's, and its end is outside it.
TEST(EntryAt, FindsTheRegionHoldingTheClick) {
    const EntryRegion regions[] = {{1, 1, 5, 0}, {1, 5, 9, 1}, {2, 1, 9, 2}, {3, 4, 4, 3}};
    struct Case {
        std::uint16_t column;
        std::uint16_t row;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {1, 1, 0},
        {4, 1, 0},
        {5, 1, 1},
        {8, 1, 1},
        {9, 1, std::nullopt},
        {0, 1, std::nullopt},
        {5, 2, 2},
        {1, 2, 2},
        {5, 0, std::nullopt},
        {4, 3, std::nullopt},  // an empty region holds nothing
    };
    for (const Case& test : cases)
        EXPECT_EQ(entry_at(regions, test.column, test.row), test.expected) << test.column << "," << test.row;
    EXPECT_EQ(entry_at({}, 1, 1), std::nullopt);
}

TEST(CutToColumns, KeepsWholeCharactersWithinTheWidth) {
    struct Case {
        std::string text;
        std::size_t columns;
        std::string expected;
    };
    const Case cases[] = {
        {"", 3, ""},
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        {"abc", 0, ""},
        {"a€b", 2, "a€"},
        {"日本語", 5, "日本"},
        {"日本語", 6, "日本語"},
        {"日", 1, ""},
        // A combining mark takes no column and stays with its base letter.
        {"e\u0301x", 1, "e\u0301"},
        // U+FE0F widens the heart before it to two columns.
        {"ab\u2764\uFE0Fx", 3, "ab\u2764"},
        {"ab\u2764\uFE0Fx", 4, "ab\u2764\uFE0F"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(cut_to_columns(test.text, test.columns), test.expected) << test.text << " / " << test.columns;
}

}  // namespace
}  // namespace tarsel::power_menu
