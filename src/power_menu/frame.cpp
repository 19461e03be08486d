#include "power_menu/frame.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "power_menu/actions.hpp"
#include "terminal/drawing.hpp"
#include "terminal/palette.hpp"
#include "terminal/text_width.hpp"

namespace tarsel::power_menu {

namespace {

using terminal::Colour;

constexpr std::string_view title = " power actions ";
constexpr std::string_view selected_lead_in = " \u258C ";  // space, left half block, space
constexpr std::string_view plain_lead_in = "   ";
constexpr std::string_view hint = " \u2191\u2193 select \u00B7 enter run \u00B7 esc close";
constexpr std::string_view failure_prefix = " \u26A0 ";  // space, warning sign, space

constexpr Colour border_colour = terminal::palette::bright_black;
constexpr Colour title_colour = terminal::palette::bright_cyan;
constexpr Colour selected_colour = terminal::palette::bright_white;
constexpr Colour entry_colour = terminal::palette::white;
constexpr Colour hint_colour = terminal::palette::bright_black;
constexpr Colour failure_colour = terminal::palette::bright_red;

std::string repeated(std::string_view piece, std::size_t count) {
    std::string result;
    result.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) result += piece;
    return result;
}

// Entries start on the row below the top border, one row each.
constexpr std::uint16_t first_entry_row = 1;

}  // namespace

MenuRegions menu_regions(std::uint16_t columns) {
    // Between the side borders, columns 0 and columns - 1. A terminal too
    // narrow to have an inside gets empty spans, which no click lands in.
    constexpr std::uint16_t start = 1;
    const std::uint16_t end = columns > start + 1 ? columns - 1 : start;
    MenuRegions regions{columns, {}};
    for (std::size_t index = 0; index < regions.entries.size(); ++index)
        regions.entries[index] = {static_cast<std::uint16_t>(first_entry_row + index), start, end, index};
    return regions;
}

std::optional<std::size_t> entry_at(std::span<const EntryRegion> regions, std::uint16_t column, std::uint16_t row) {
    const auto hit = std::ranges::find_if(regions, [column, row](const EntryRegion& region) {
        return region.row == row && region.start <= column && column < region.end;
    });
    if (hit == regions.end()) return std::nullopt;
    return hit->entry;
}

std::string_view cut_to_columns(std::string_view text, std::size_t columns) {
    return text.substr(0, terminal::fitting_prefix_length(text, columns));
}

Result<MenuRegions> draw_power_menu_frame(terminal::TerminalWriter& writer, std::uint16_t columns, std::uint16_t rows,
                                          std::size_t selected, const std::optional<std::string>& status_message,
                                          Colour highlight) {
    using namespace terminal;
    const MenuRegions regions = menu_regions(columns);
    // Whatever the terminal shows stays: a partial menu would be unreadable
    // and the next resize draws it whole again.
    if (columns < minimum_columns || rows < minimum_rows) return regions;

    // When the title and the two corners take the whole width or more, the
    // fill has no length and the top row is still written whole, wider than
    // the terminal.
    const std::size_t title_span = terminal::text_width(title) + 2;
    const std::size_t top_fill = columns > title_span ? columns - title_span : 0;

    TARSEL_TRY(reset_style(writer));
    TARSEL_TRY(clear(writer, ClearKind::whole_screen));
    TARSEL_TRY(move_cursor(writer, 0, 0));
    TARSEL_TRY(set_foreground(writer, border_colour));
    TARSEL_TRY(write_text(writer, "\u250C"));
    TARSEL_TRY(set_foreground(writer, title_colour));
    TARSEL_TRY(set_attribute(writer, TextAttribute::bold));
    TARSEL_TRY(write_text(writer, title));
    TARSEL_TRY(set_attribute(writer, TextAttribute::normal_intensity));
    TARSEL_TRY(set_foreground(writer, border_colour));
    TARSEL_TRY(write_text(writer, repeated("\u2500", top_fill)));
    TARSEL_TRY(write_text(writer, "\u2510"));

    for (std::uint16_t row = 1; row + 1 < rows; ++row) {
        TARSEL_TRY(move_cursor(writer, 0, row));
        TARSEL_TRY(set_foreground(writer, border_colour));
        TARSEL_TRY(write_text(writer, "\u2502"));
        TARSEL_TRY(move_cursor(writer, columns - 1, row));
        TARSEL_TRY(write_text(writer, "\u2502"));
    }

    // Each entry is drawn over its region, so that what a click finds is
    // what the user sees there.
    for (const EntryRegion& region : regions.entries) {
        const bool is_selected = region.entry == selected;
        std::string line{is_selected ? selected_lead_in : plain_lead_in};
        line += POWER_ACTIONS[region.entry].label;
        // Padded to the region's width so the highlight spans the whole
        // inside; a line already too long is left as it is.
        const std::size_t width = terminal::text_width(line);
        const std::size_t span = region.end - region.start;
        if (width < span) line.append(span - width, ' ');

        TARSEL_TRY(move_cursor(writer, region.start, region.row));
        if (is_selected) {
            TARSEL_TRY(set_background(writer, highlight));
            TARSEL_TRY(set_foreground(writer, selected_colour));
            TARSEL_TRY(write_text(writer, line));
            TARSEL_TRY(set_background(writer, Colour::default_colour()));
        } else {
            TARSEL_TRY(set_foreground(writer, entry_colour));
            TARSEL_TRY(write_text(writer, line));
        }
    }

    // The failure text is another program's standard error: control
    // characters in it would act on the terminal instead of being shown.
    std::string bottom_text;
    Colour bottom_colour = hint_colour;
    if (status_message) {
        bottom_text = std::string(failure_prefix) + terminal::replace_control_characters(*status_message);
        bottom_colour = failure_colour;
    } else {
        bottom_text = hint;
    }
    TARSEL_TRY(move_cursor(writer, 1, rows - 2));
    TARSEL_TRY(set_foreground(writer, bottom_colour));
    TARSEL_TRY(write_text(writer, cut_to_columns(bottom_text, columns - 2u)));

    TARSEL_TRY(move_cursor(writer, 0, rows - 1));
    TARSEL_TRY(set_foreground(writer, border_colour));
    TARSEL_TRY(write_text(writer, "\u2514"));
    TARSEL_TRY(write_text(writer, repeated("\u2500", columns - 2u)));
    TARSEL_TRY(write_text(writer, "\u2518"));
    TARSEL_TRY(reset_style(writer));
    TARSEL_TRY(flush(writer));
    return regions;
}

}  // namespace tarsel::power_menu
