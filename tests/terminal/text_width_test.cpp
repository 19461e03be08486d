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
        {"αβ"sv, 2},                     // two bytes each, one column each
        {"日本"sv, 4},                   // wide
        {"\uFF21"sv, 2},                 // fullwidth A
        {"\U0001F600"sv, 2},             // emoji
        {"e\u0301"sv, 1},                // combining acute accent
        {"a\u200Bb"sv, 2},               // zero width space
        {"\u23FB"sv, 1},                 // power symbol: narrow
        {"\uFFFD"sv, 1},
        {"a\xff"sv, 2},                  // an invalid byte shows as one U+FFFD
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
        {"\xe6\x97"sv, "\uFFFD"sv},    // a cut-off three-byte sequence is one replacement
        {"\xc0\xaf"sv, "\uFFFD\uFFFD"sv},  // overlong form: each byte replaced
    };
    for (const ReplaceCase& c : cases) EXPECT_EQ(replace_control_characters(c.text), c.safe) << c.text;
}

}  // namespace
}  // namespace tarsel::terminal
