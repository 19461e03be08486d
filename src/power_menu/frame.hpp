#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The longest prefix of a valid UTF-8 text that fits in `columns` display
// columns. It ends on a character boundary; a wide character that would
// straddle the limit is left out.
std::string_view cut_to_columns(std::string_view text, std::size_t columns);

// One whole frame of the menu for a terminal of the given size, which the
// caller asks for (pure apart from the writer). `status_message` is another
// program's text and is made safe to draw here.
Result<void> draw_power_menu_frame(terminal::TerminalWriter& writer, std::uint16_t columns, std::uint16_t rows,
                                   std::size_t selected, const std::optional<std::string>& status_message,
                                   terminal::Colour highlight);

}  // namespace tarsel::power_menu
