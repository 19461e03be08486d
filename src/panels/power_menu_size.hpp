#pragma once

#include <cstdint>

namespace tarsel::panels {

// The power-menu panel's size in cells. The panel command line asks kitty
// for it, and the menu's frame fills it: the top border, one row per
// action, a blank row, the hint row and the bottom border. The width is the
// designed one, not the hint's: its 34 columns hold 32 between the side
// borders, two fewer than the hint, which therefore ends cut, in "esc clo".
// Every action row fits.
inline constexpr std::uint16_t power_menu_columns = 34;
inline constexpr std::uint16_t power_menu_rows = 9;

}  // namespace tarsel::panels
