#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarsel::terminal {

// Display columns of a UTF-8 text, as a terminal lays it out: wide and
// fullwidth characters 2, combining and zero-width characters (and the C0/C1
// controls, which draw nothing) 0, everything else 1. An invalid sequence
// counts 1, like the U+FFFD a terminal shows for it.
//
// Emoji presentation: a one-column character followed directly by U+FE0F
// (VARIATION SELECTOR-16) counts 2, since kitty draws it as a wide emoji: "\u2764" is 1 column,
// "\u2764\uFE0F" 2, and so are "\u263A\uFE0F", "\u2601\uFE0F" and the
// keycap "1\uFE0F\u20E3". A character that is wide already stays 2, and the
// selector after a zero-width one or at the start adds nothing. Everything
// else follows utf8proc character by character, which already agrees with
// kitty for flags (two regional indicators, 1 each), "\U0001F600" (2) and
// ZWJ sequences such as "\U0001F468\u200D\U0001F4BB", which kitty draws
// as two wide cells (4).
std::size_t text_width(std::string_view text);

// Bytes of the longest run of whole characters at the start of `text` whose
// text_width is at most `columns`. A selector that would widen the last
// character past the limit is left out with everything after it.
std::size_t fitting_prefix_length(std::string_view text, std::size_t columns);

// Outside text made safe to draw: every control character (U+0000..U+001F,
// U+007F, U+0080..U+009F) and every invalid UTF-8 sequence becomes U+FFFD.
std::string replace_control_characters(std::string_view text);

}  // namespace tarsel::terminal
