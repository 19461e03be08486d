#pragma once

#include "terminal/colour.hpp"

// The entries of the terminal's 256-colour palette that the bar and the menu
// draw with, named as xterm names them. Entries 0 to 15 are the ones a theme
// sets (its color0 to color15 lines), so text drawn in them follows the
// theme; 237 is on the fixed grey ramp, which no theme touches.
namespace tarsel::terminal::palette {

inline constexpr Colour white = Colour::indexed(7);
inline constexpr Colour bright_black = Colour::indexed(8);
inline constexpr Colour bright_red = Colour::indexed(9);
inline constexpr Colour bright_cyan = Colour::indexed(14);
inline constexpr Colour bright_white = Colour::indexed(15);
// #3a3a3a: the highlight until a theme gives one of its own.
inline constexpr Colour grey_23 = Colour::indexed(237);

}  // namespace tarsel::terminal::palette
