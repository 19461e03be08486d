#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "compositor/records.hpp"
#include "terminal/drawing.hpp"
#include "terminal/writer.hpp"

namespace tarsel::bar {

// The power button's text (U+23FB POWER SYMBOL) and its width on the line.
inline constexpr std::string_view power_label = " \u23FB power ";
inline constexpr std::uint16_t power_label_width = 9;

// One workspace button's columns on the line; `end` is exclusive.
struct HitRegion {
    std::uint16_t start = 0;
    std::uint16_t end = 0;
    std::int32_t workspace_id = 0;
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

// Draws the whole bar line and flushes it; returns the buttons drawn, or the
// error of the first drawing command that failed (then no regions).
// Workspace names and the clock come from other programs and are drawn with
// their control characters replaced.
Result<std::vector<HitRegion>> draw_bar(terminal::TerminalWriter& writer, std::uint16_t columns,
                                        std::int32_t active_id,
                                        std::span<const compositor::Workspace> workspaces,
                                        std::string_view clock, terminal::Colour highlight);

}  // namespace tarsel::bar
