#include "power_menu/frame.hpp"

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

}  // namespace

std::string_view cut_to_columns(std::string_view text, std::size_t columns) {
    return text.substr(0, terminal::fitting_prefix_length(text, columns));
}

Result<void> draw_power_menu_frame(terminal::TerminalWriter& writer, std::uint16_t columns, std::uint16_t rows,
                                   std::size_t selected, const std::optional<std::string>& status_message,
                                   Colour highlight) {
    using namespace terminal;
    // Whatever the terminal shows stays: a partial menu would be unreadable
    // and the next resize draws it whole again.
    if (columns < minimum_columns || rows < minimum_rows) return {};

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

    for (std::size_t index = 0; index < POWER_ACTIONS.size(); ++index) {
        const bool is_selected = index == selected;
        std::string line{is_selected ? selected_lead_in : plain_lead_in};
        line += POWER_ACTIONS[index].label;
        // Padded to the inner width so the highlight spans the whole row; a
        // line already too long is left as it is.
        const std::size_t width = terminal::text_width(line) + 2;
        if (width < columns) line.append(columns - width, ' ');

        TARSEL_TRY(move_cursor(writer, 1, static_cast<std::uint16_t>(index + 1)));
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
    return flush(writer);
}

}  // namespace tarsel::power_menu
