#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarsel::terminal {

// Display columns of a UTF-8 text, as a terminal lays it out: wide and
// fullwidth characters 2, combining and zero-width characters (and the C0/C1
// controls, which draw nothing) 0, everything else 1. An invalid sequence
// counts 1, like the U+FFFD a terminal shows for it.
std::size_t text_width(std::string_view text);

// Outside text made safe to draw: every control character (U+0000..U+001F,
// U+007F, U+0080..U+009F) and every invalid UTF-8 sequence becomes U+FFFD.
std::string replace_control_characters(std::string_view text);

}  // namespace tarsel::terminal
