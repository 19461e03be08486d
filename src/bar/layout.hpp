#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "compositor/records.hpp"
#include "terminal/colour.hpp"
#include "terminal/writer.hpp"

namespace tarsel::bar {

// The power button's text (U+23FB POWER SYMBOL between spaces).
inline constexpr std::string_view power_label = " \u23FB power ";

// What a click on a region of the line does.
enum class RegionKind : std::uint8_t { workspace_button, power_button };

// One clickable span of the line, in columns from 0; `end` is exclusive.
struct HitRegion {
    std::uint16_t start = 0;
    std::uint16_t end = 0;
    std::int32_t workspace_id = 0;  // for workspace buttons
    RegionKind kind = RegionKind::workspace_button;
    bool operator==(const HitRegion&) const = default;
};

// Where the pieces of one bar line go, from the line's width and the clock
// text's width (pure).
struct BarPositions {
    std::uint16_t clock_column = 0;
    std::uint16_t power_column = 0;
    // Buttons must end at or before this column; it leaves the column just
    // before the clock empty and never reaches the power button.
    std::uint16_t button_limit = 0;
    bool operator==(const BarPositions&) const = default;
};
BarPositions bar_positions(std::uint16_t columns, std::size_t clock_width);

// Draws the whole bar line and flushes it. Returns every clickable region
// of what was drawn: the workspace buttons from left to right, then the
// power button's zone. On failure, the error of the first drawing command
// that failed (and no regions).
// Workspace names and the clock come from other programs and are drawn with
// their control characters replaced. The workspace whose id is `active_id`
// is highlighted; none is when the output shows a workspace without a
// number (special or named).
Result<std::vector<HitRegion>> draw_bar(terminal::TerminalWriter& writer, std::uint16_t columns,
                                        std::optional<std::int32_t> active_id,
                                        std::span<const compositor::Workspace> workspaces, std::string_view clock,
                                        terminal::Colour highlight);

// The region a click on `column` lands in: the first in the list that holds
// the column, so a button that reaches into the power zone wins over it.
std::optional<HitRegion> region_at(std::span<const HitRegion> regions, std::uint16_t column);

}  // namespace tarsel::bar
