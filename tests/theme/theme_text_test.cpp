/*
 * Feeds small theme texts to parse_theme_text and compares both results: the terminal escape text
 * and the optional highlight colour. The cases sit in one table, and a single parameterised test
 * body runs once per row. No files, clock or terminal writer are involved, so a failure here
 * points at the parsing or the colour mix.
 */
#include "theme/theme_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace tarsel::theme {
namespace {

using terminal::Colour;

struct LineCase {
    // Also becomes the suffix of the generated test name, so it must be unique in the table and
    // keep to letters, digits and underscores.
    const char* name;
    std::string text;
    // One sequence per accepted line, in file order with repeats kept and the hex digits' case
    // unchanged; empty when no line is accepted.
    std::string osc;
    // Set only when the text gives both foreground and background. The expected values are one
    // part foreground to four parts background per channel, rounded down: 0x1F over 0x4A is (31 +
    // 4 * 74) / 5 = 65.4, so 65.
    std::optional<Colour> highlight;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ParseThemeText : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseThemeText, GivesOscTextAndHighlight) {
    const LineCase& c = GetParam();
    const ThemeColours colours = parse_theme_text(c.text);
    EXPECT_EQ(colours.osc, c.osc);
    EXPECT_EQ(colours.highlight(), c.highlight);
}

const std::optional<Colour> none;

// Palette numbers run from 0 to 255 and are written back in plain decimal, so 007 and +1 come out
// as 7 and 1. The twenty-digit number must be ignored, not wrapped into range.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseThemeText,
    ::testing::Values(
        LineCase{"foreground_and_background", "foreground #FFFFFF\nbackground #000000\n",
                 "\x1b]10;#FFFFFF\x1b\\\x1b]11;#000000\x1b\\", Colour::rgb(51, 51, 51)},
        LineCase{"highlight_rounds_down", "foreground #1F2E3D\nbackground #4A5B6C",
                 "\x1b]10;#1F2E3D\x1b\\\x1b]11;#4A5B6C\x1b\\", Colour::rgb(65, 82, 98)},
        LineCase{"later_line_of_a_key_wins_for_highlight", "foreground #000000\nbackground #000000\nforeground #FFFFFF",
                 "\x1b]10;#000000\x1b\\\x1b]11;#000000\x1b\\\x1b]10;#FFFFFF\x1b\\", Colour::rgb(51, 51, 51)},
        LineCase{"foreground_alone_has_no_highlight", "foreground #FFFFFF", "\x1b]10;#FFFFFF\x1b\\", none},
        LineCase{"palette_entry", "color1 #ff0000", "\x1b]4;1;#ff0000\x1b\\", none},
        LineCase{"palette_entry_with_plus", "color+1 #ff0000", "\x1b]4;1;#ff0000\x1b\\", none},
        LineCase{"palette_entry_leading_zeros_dropped", "color007 #ff0000", "\x1b]4;7;#ff0000\x1b\\", none},
        LineCase{"palette_entry_bounds", "color0 #000001\ncolor255 #0000ff",
                 "\x1b]4;0;#000001\x1b\\\x1b]4;255;#0000ff\x1b\\", none},
        LineCase{"palette_keys_ignored",
                 "color256 #ff0000\ncolor-1 #ff0000\ncolor+ #ff0000\ncolor #ff0000\ncolor1a #ff0000\n"
                 "color++1 #ff0000\ncolor99999999999999999999 #ff0000",
                 "", none},
        LineCase{"values_not_six_hex_digits_ignored",
                 "foreground #fff\nforeground ff0000\nforeground #ff00001\nforeground red\nforeground #gg0000", "",
                 none},
        LineCase{"white_space_runs_and_extra_fields", "  cursor\t#AbCdEf   # note", "\x1b]12;#AbCdEf\x1b\\", none},
        LineCase{"unicode_white_space_separates", "cursor\u3000#010203", "\x1b]12;#010203\x1b\\", none},
        LineCase{
            "keys_are_case_sensitive_and_comments_ignored",
            "Foreground #FFFFFF\n# foreground #FFFFFF\n#foreground #FFFFFF\nforeground\nselection_foreground #FFFFFF",
            "", none},
        LineCase{"crlf_lines_and_last_line_without_newline", "cursor #010203\r\ncolor2 #0a0b0c",
                 "\x1b]12;#010203\x1b\\\x1b]4;2;#0a0b0c\x1b\\", none},
        LineCase{"file_order_kept", "color3 #333333\nbackground #000000\ncursor #111111\nforeground #FFFFFF\n",
                 "\x1b]4;3;#333333\x1b\\\x1b]11;#000000\x1b\\\x1b]12;#111111\x1b\\\x1b]10;#FFFFFF\x1b\\",
                 Colour::rgb(51, 51, 51)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarsel::theme
