#include "terminal/text_width.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tarsel::terminal {
namespace {

using namespace std::string_view_literals;

struct WidthCase {
    std::string_view text;
    std::size_t width;
};

TEST(TextWidth, CountsDisplayColumns) {
    const WidthCase cases[] = {
        {""sv, 0},
        {"abc"sv, 3},
        {"αβ"sv, 2},          // two bytes each, one column each
        {"日本"sv, 4},        // wide
        {"\uFF21"sv, 2},      // fullwidth A
        {"\U0001F600"sv, 2},  // emoji
        {"e\u0301"sv, 1},     // combining acute accent
        {"a\u200Bb"sv, 2},    // zero width space
        {"\u23FB"sv, 1},      // power symbol: narrow
        {"\uFFFD"sv, 1},
        {"a\xff"sv, 2},  // an invalid byte shows as one U+FFFD
        // Emoji presentation, as kitty lays it out: U+FE0F widens the
        // one-column character right before it.
        {"\u2764"sv, 1},                      // heavy black heart, text style
        {"\u2764\uFE0F"sv, 2},                // the same as an emoji
        {"\u263A\uFE0F"sv, 2},                // smiling face
        {"\u2601\uFE0F"sv, 2},                // cloud
        {"1\uFE0F\u20E3"sv, 2},               // keycap one
        {"\U0001F1EF\U0001F1F5"sv, 2},        // flag of Japan: two regional indicators
        {"\U0001F468\u200D\U0001F4BB"sv, 4},  // ZWJ sequence: two wide cells in kitty
        {"\U0001F600\uFE0F"sv, 2},            // wide already: stays 2
        {"\u2764\uFE0F\uFE0F"sv, 2},          // a second selector adds nothing
        {"\uFE0F"sv, 0},                      // nothing before it to widen
        {"e\u0301\uFE0F"sv, 1},               // after a zero-width character: nothing
        {"\xff\uFE0F"sv, 1},                  // after an invalid byte: nothing
        {"\u2764\uFE0Fa\u2764"sv, 4},         // only the character right before
    };
    for (const WidthCase& c : cases) EXPECT_EQ(text_width(c.text), c.width) << c.text;
}

struct ReplaceCase {
    std::string_view text;
    std::string_view safe;
};

TEST(ReplaceControlCharacters, ReplacesControlsAndInvalidUtf8Only) {
    const ReplaceCase cases[] = {
        {"plain 日本 α\u00A0b"sv, "plain 日本 α\u00A0b"sv},  // no-break space is not a control
        {"a\nb"sv, "a\uFFFDb"sv},
        {"\t"sv, "\uFFFD"sv},
        {"\x1b[2J"sv, "\uFFFD[2J"sv},
        {"a\0b"sv, "a\uFFFDb"sv},
        {"\x1f\x20"sv, "\uFFFD "sv},
        {"\x7f~"sv, "\uFFFD~"sv},
        {"\u0080\u009b\u009f\u00a0"sv, "\uFFFD\uFFFD\uFFFD\u00a0"sv},  // C1 controls, then U+00A0 kept
        {"a\xffz"sv, "a\uFFFDz"sv},
        {"\xe6\x97"sv, "\uFFFD"sv},        // a cut-off three-byte sequence is one replacement
        {"\xc0\xaf"sv, "\uFFFD\uFFFD"sv},  // overlong form: each byte replaced
    };
    for (const ReplaceCase& c : cases) EXPECT_EQ(replace_control_characters(c.text), c.safe) << c.text;
}

}  // namespace
}  // namespace tarsel::terminal
