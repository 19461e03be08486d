#include "bar/layout.hpp"

#include <algorithm>
#include <string>

#include "terminal/drawing.hpp"
#include "terminal/palette.hpp"
#include "terminal/text_width.hpp"

namespace tarsel::bar {

using terminal::Colour;
using terminal::TextAttribute;
namespace palette = terminal::palette;

namespace {

// The column just left of the power label opens the menu too, so a click
// that falls a little short of the narrow symbol still counts.
constexpr std::uint16_t power_zone_lead = 1;

// a - b, or 0 when b is the larger.
std::size_t floored_difference(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// Measured like every other text on the line, so that the label, the
// positions and the power zone cannot disagree.
std::size_t power_label_width() {
    static const std::size_t width = terminal::text_width(power_label);
    return width;
}

}  // namespace

BarPositions bar_positions(std::uint16_t columns, std::size_t clock_width) {
    // Every result is at most `columns`, so it fits back in 16 bits.
    const auto clock_column = static_cast<std::uint16_t>(floored_difference(columns, clock_width) / 2);
    const auto power_column = static_cast<std::uint16_t>(floored_difference(columns, power_label_width()));
    const auto button_limit =
        static_cast<std::uint16_t>(std::min<std::size_t>(floored_difference(clock_column, 1), power_column));
    return {clock_column, power_column, button_limit};
}

Result<std::vector<HitRegion>> draw_bar(terminal::TerminalWriter& writer, std::uint16_t columns,
                                        std::optional<std::int32_t> active_id,
                                        std::span<const compositor::Workspace> workspaces, std::string_view clock,
                                        Colour highlight) {
    const std::string clock_text = terminal::replace_control_characters(clock);
    const BarPositions positions = bar_positions(columns, terminal::text_width(clock_text));

    TARSEL_TRY(terminal::move_cursor(writer, 0, 0));
    TARSEL_TRY(terminal::reset_style(writer));
    TARSEL_TRY(terminal::clear(writer, terminal::ClearKind::current_line));

    // Each label is written where the previous one left the cursor, so the
    // regions must advance by exactly the columns the terminal advanced by.
    std::vector<HitRegion> regions;
    regions.reserve(workspaces.size() + 1);  // the buttons and the power zone
    std::size_t x = 0;
    for (const compositor::Workspace& workspace : workspaces) {
        // Appended rather than concatenated: GCC 12 warns wrongly
        // (-Wrestrict) about " " + std::string at -O3.
        std::string label(1, ' ');
        label += terminal::replace_control_characters(workspace.name);
        label += ' ';
        const std::size_t width = terminal::text_width(label);
        // The first button that does not fit ends the row: a later, shorter
        // one is not squeezed in after a gap.
        if (x + width > positions.button_limit) break;
        if (workspace.id == active_id) {
            TARSEL_TRY(terminal::set_background(writer, highlight));
            TARSEL_TRY(terminal::set_foreground(writer, palette::bright_cyan));
            TARSEL_TRY(terminal::set_attribute(writer, TextAttribute::bold));
            TARSEL_TRY(terminal::write_text(writer, label));
            TARSEL_TRY(terminal::set_attribute(writer, TextAttribute::normal_intensity));
            TARSEL_TRY(terminal::set_background(writer, Colour::default_colour()));
        } else {
            TARSEL_TRY(terminal::set_foreground(writer, palette::white));
            TARSEL_TRY(terminal::write_text(writer, label));
        }
        regions.push_back({static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(x + width), workspace.id});
        x += width;
    }

    TARSEL_TRY(terminal::move_cursor(writer, positions.clock_column, 0));
    TARSEL_TRY(terminal::set_foreground(writer, palette::bright_white));
    TARSEL_TRY(terminal::set_attribute(writer, TextAttribute::bold));
    TARSEL_TRY(terminal::write_text(writer, clock_text));
    TARSEL_TRY(terminal::set_attribute(writer, TextAttribute::normal_intensity));

    // Drawn last so that on a narrow line it covers the clock's end rather
    // than the other way round.
    TARSEL_TRY(terminal::move_cursor(writer, positions.power_column, 0));
    TARSEL_TRY(terminal::set_foreground(writer, palette::bright_cyan));
    TARSEL_TRY(terminal::write_text(writer, power_label));
    TARSEL_TRY(terminal::reset_style(writer));

    TARSEL_TRY(terminal::flush(writer));
    // The zone runs to the label's drawn end, which on a line narrower than
    // the label is past the line's last column; no click comes from there.
    const std::size_t label_end = positions.power_column + power_label_width();
    regions.push_back({static_cast<std::uint16_t>(floored_difference(positions.power_column, power_zone_lead)),
                       static_cast<std::uint16_t>(std::min<std::size_t>(label_end, UINT16_MAX)), 0,
                       RegionKind::power_button});
    return regions;
}

std::optional<HitRegion> region_at(std::span<const HitRegion> regions, std::uint16_t column) {
    const auto hit = std::ranges::find_if(
        regions, [column](const HitRegion& region) { return region.start <= column && column < region.end; });
    if (hit == regions.end()) return std::nullopt;
    return *hit;
}

}  // namespace tarsel::bar
