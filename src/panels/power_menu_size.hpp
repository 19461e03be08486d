#pragma once

#include <cstdint>

namespace tarsel::panels {

// The power-menu panel's size in cells. The panel command line asks kitty
// for it, and the menu's frame fills it: the top border, one row per
// action, a blank row, the hint row and the bottom border, each row wide
// enough for the hint between the side borders.
inline constexpr std::uint16_t power_menu_columns = 34;
inline constexpr std::uint16_t power_menu_rows = 9;

}  // namespace tarsel::panels
