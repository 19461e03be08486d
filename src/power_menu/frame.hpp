#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "panels/power_menu_size.hpp"
#include "power_menu/actions.hpp"
#include "terminal/colour.hpp"
#include "terminal/writer.hpp"

namespace tarsel::power_menu {

// Below this size no frame is drawn; keys and clicks still work. The rows
// are the two borders, one per action and the hint row.
inline constexpr std::uint16_t minimum_columns = 12;
inline constexpr std::uint16_t minimum_rows = POWER_ACTIONS.size() + 3;
static_assert(panels::power_menu_columns >= minimum_columns && panels::power_menu_rows >= minimum_rows,
              "the menu panel must hold a whole frame");

// Where one entry lies: its row, and its columns from `start` to `end`
// (exclusive), which are the inside of the frame between the side borders.
struct EntryRegion {
    std::uint16_t row = 0;
    std::uint16_t start = 0;
    std::uint16_t end = 0;
    std::size_t entry = 0;  // the index in POWER_ACTIONS
    bool operator==(const EntryRegion&) const = default;
};

// The entries of a menu laid out for a terminal `columns` wide, in menu
// order. They depend on the width alone: the entries take the rows below the
// top border whatever the height.
struct MenuRegions {
    std::uint16_t columns = 0;
    std::array<EntryRegion, POWER_ACTIONS.size()> entries{};
    bool operator==(const MenuRegions&) const = default;
};
MenuRegions menu_regions(std::uint16_t columns);

// The entry a click at (column, row) lands on, if any.
std::optional<std::size_t> entry_at(std::span<const EntryRegion> regions, std::uint16_t column, std::uint16_t row);

// The longest prefix of a valid UTF-8 text that fits in `columns` display
// columns. It ends on a character boundary; a wide character that would
// straddle the limit is left out.
std::string_view cut_to_columns(std::string_view text, std::size_t columns);

// One whole frame of the menu for a terminal of the given size, which the
// caller asks for (pure apart from the writer). `status_message` is another
// program's text and is made safe to draw here. Returns where the entries
// lie, the regions that clicks are looked up in; below the minimum size
// nothing is drawn but the regions are returned all the same, since clicks
// still run entries there. On failure, the error of the first drawing
// command that failed.
Result<MenuRegions> draw_power_menu_frame(terminal::TerminalWriter& writer, std::uint16_t columns, std::uint16_t rows,
                                          std::size_t selected, const std::optional<std::string>& status_message,
                                          terminal::Colour highlight);

}  // namespace tarsel::power_menu
