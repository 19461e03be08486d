// The power menu's frame drawn at arbitrary sizes (0 to 1000 columns, 0 to
// 100 rows), selections and failure texts. The bytes written are read back
// as a terminal would see them: no control byte of the failure text gets
// through, every row stays inside the terminal's width except the top row
// of a panel narrower than its title, and the failure line is the longest
// prefix of the text that fits the inner width. The regions the frame
// returns are where it drew the entries, and a click looked up in them runs
// the entry of its row exactly when it falls between the sides, at every
// size, the ones too small to draw included.
//
// Input: columns and rows (u16 each, taken modulo 1001 and 101), the selected
// index (byte, modulo 8, so some frames select nothing), whether there is
// a failure text (byte), the highlight (kind byte and three bytes), then
// the failure text: the rest of the input.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "fuzz_support.hpp"
#include "power_menu/actions.hpp"
#include "power_menu/frame.hpp"
#include "support/screen_model.hpp"
#include "terminal/text_width.hpp"
#include "terminal/writer.hpp"

using namespace tarsel;
using fuzz::check;
using fuzz::fail;
namespace screen = tarsel::testing;
using terminal::Colour;

namespace {

const std::string title = " power actions ";
const std::string hint = " \u2191\u2193 select \u00B7 enter run \u00B7 esc close";
const std::string failure_prefix = " \u26A0 ";
const Colour border = Colour::indexed(8);

std::string repeated(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) result += piece;
    return result;
}

// The runs of each row, in the order they were written.
using Rows = std::vector<std::vector<const screen::TextRun*>>;

Rows runs_by_row(const screen::Frame& frame, std::size_t rows) {
    Rows by_row(rows);
    for (const screen::TextRun& run : frame.runs)
        if (run.row < rows) by_row[run.row].push_back(&run);
    return by_row;
}

// The text of one row as consecutive runs wrote it from column 0, up to the
// first gap; `end` is where it stops.
std::string row_text(const Rows& rows, std::size_t row, std::size_t& end) {
    std::string text;
    end = 0;
    for (const screen::TextRun* run : rows[row]) {
        if (run->column != end) break;
        text += run->text;
        end = run->end();
    }
    return text;
}

// Clicks at the edges of every entry row and of the rows around them, in
// the regions returned: the entry of the row exactly when the click is on
// rows 1 to 5 and between the side borders, columns 0 and columns - 1.
void check_clicks(const power_menu::MenuRegions& regions, std::uint16_t columns) {
    const std::size_t entry_count = power_menu::POWER_ACTIONS.size();
    const std::uint16_t probes[] = {0,
                                    1,
                                    2,
                                    static_cast<std::uint16_t>(columns / 2),
                                    static_cast<std::uint16_t>(columns > 1 ? columns - 2 : 0),
                                    static_cast<std::uint16_t>(columns > 0 ? columns - 1 : 0),
                                    columns,
                                    static_cast<std::uint16_t>(columns + 1)};
    for (std::uint16_t row = 0; row <= entry_count + 1; ++row) {
        for (const std::uint16_t column : probes) {
            const bool inside = row >= 1 && row <= entry_count && column >= 1 && column + 1 < columns;
            const std::optional<std::size_t> expected = inside ? std::optional<std::size_t>(row - 1u) : std::nullopt;
            if (power_menu::entry_at(regions.entries, column, row) != expected)
                fail("a click at column " + std::to_string(column) + ", row " + std::to_string(row) + " of " +
                     std::to_string(columns) + " columns finds the wrong entry");
        }
    }
}

// The last run written from the given place, if any.
const screen::TextRun* run_at(const Rows& rows, std::size_t column, std::size_t row) {
    const screen::TextRun* found = nullptr;
    for (const screen::TextRun* run : rows[row])
        if (run->column == column) found = run;
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Colours are checked, so they must not be suppressed; the setting is
    // read once, at the first colour written.
    ::unsetenv("NO_COLOR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader input(data, size);
    const std::uint16_t columns = input.u16() % 1001;
    // The panel has 9 rows; a hundred cover every row rule at a usable speed.
    const std::uint16_t rows = input.u16() % 101;
    const std::size_t selected = input.byte() % 8;
    const bool has_status = (input.byte() & 1) != 0;
    const Colour highlight = input.colour();
    const std::optional<std::string> status = has_status ? std::optional(input.rest()) : std::nullopt;

    std::string bytes;
    terminal::TerminalWriter writer(terminal::string_sink(bytes));
    const auto drawn = power_menu::draw_power_menu_frame(writer, columns, rows, selected, status, highlight);
    check(drawn.has_value(), "draw_power_menu_frame failed although its writer cannot");
    check(writer.pending().empty(), "the frame was not flushed");
    check(*drawn == power_menu::menu_regions(columns), "the frame returned other regions than its width's");
    check_clicks(*drawn, columns);

    if (columns < power_menu::minimum_columns || rows < power_menu::minimum_rows) {
        check(bytes.empty(), "something was written on a terminal below the menu's minimum size");
        return 0;
    }

    const screen::Frame frame = screen::read_frame(bytes, screen::Accept::drawing_only);
    if (!frame.problem.empty()) fail("menu frame: " + frame.problem);

    check(frame.screen_clears == 1 && frame.line_clears == 0, "the frame does not clear the screen exactly once");
    const auto first_text = std::find_if(frame.items.begin(), frame.items.end(),
                                         [](const screen::FrameItem& item) { return item.is_text; });
    const auto screen_clear = std::find_if(frame.items.begin(), first_text, [](const screen::FrameItem& item) {
        return item.control == screen::Control::clear_screen;
    });
    check(screen_clear != first_text, "text written before the screen is cleared");
    check(frame.final_style == screen::Style{}, "the frame does not end with the style reset");

    // Every control sequence is one the frame itself writes: a copy smuggled
    // in by the failure text would add to their number. Top row 8, three
    // per side row, one move and one or three colours per entry, two for the
    // bottom inner row, three for the bottom row.
    const std::size_t entry_controls = 5 * 2 + (selected < power_menu::POWER_ACTIONS.size() ? 2 : 0);
    const std::size_t expected_controls = 8 + 3 * (rows - 2u) + entry_controls + 2 + 3;
    if (frame.items.size() - frame.runs.size() != expected_controls)
        fail("expected " + std::to_string(expected_controls) + " control sequences in " + fuzz::quoted(bytes));

    // Inside the terminal: every row but the top one ends at the right
    // edge at the latest; the top row is written whole even when the
    // title leaves no room for it.
    const std::size_t top_width = title.size() + 2;  // the title is ASCII
    for (const screen::TextRun& run : frame.runs) {
        check(run.row < rows, "text written below the terminal");
        const std::size_t limit = run.row == 0 ? std::max<std::size_t>(columns, top_width) : columns;
        if (run.end() > limit)
            fail("text " + fuzz::quoted(run.text) + " on row " + std::to_string(run.row) + " from column " +
                 std::to_string(run.column) + " ends at " + std::to_string(run.end()) + ", past " +
                 std::to_string(limit) + " columns");
    }

    const Rows by_row = runs_by_row(frame, rows);
    std::size_t end = 0;
    const std::size_t fill = columns > top_width ? columns - top_width : 0;
    check(row_text(by_row, 0, end) == "\u250C" + title + repeated("\u2500", fill) + "\u2510" &&
              end == std::max<std::size_t>(columns, top_width),
          "top row is not the border with the title");
    check(row_text(by_row, rows - 1u, end) == "\u2514" + repeated("\u2500", columns - 2u) + "\u2518" && end == columns,
          "bottom row is not the border across the whole width");
    for (std::size_t row = 1; row + 1 < rows; ++row) {
        const screen::TextRun* left = run_at(by_row, 0, row);
        const screen::TextRun* right = run_at(by_row, columns - 1u, row);
        check(left && left->text == "\u2502" && left->style.foreground == border, "left side missing");
        check(right && right->text == "\u2502" && right->style.foreground == border, "right side missing");
    }

    // The entries: padded to the inner width, the selected one on the
    // highlight, each drawn from the start of its region to its end at the
    // right side at least.
    for (std::size_t index = 0; index < power_menu::POWER_ACTIONS.size(); ++index) {
        const power_menu::EntryRegion& region = drawn->entries[index];
        const screen::TextRun* entry = run_at(by_row, region.start, region.row);
        check(entry != nullptr, "an entry is missing from its region");
        check(region.entry == index && region.row == index + 1 && region.end == columns - 1u,
              "an entry's region is not its row between the sides");
        check(entry->end() >= region.end, "an entry line ends short of its region");
        const bool is_selected = index == selected;
        const std::string line =
            std::string(is_selected ? " \u258C " : "   ") + std::string(power_menu::POWER_ACTIONS[index].label);
        check(entry->text.starts_with(line), "an entry line does not show its label");
        const std::size_t width = terminal::text_width(line);
        check(entry->width == std::max<std::size_t>(width, columns - 2u),
              "an entry line not padded to the inner width");
        const screen::Style expected = is_selected ? screen::Style{Colour::indexed(15), highlight, false}
                                                   : screen::Style{Colour::indexed(7), Colour::default_colour(), false};
        check(entry->style == expected, "an entry in the wrong style");
    }

    // The bottom inner row: the longest prefix of the hint or of the
    // failure line that fits between the sides.
    // A clean failure text is shown as it is; any other only with its
    // controls and invalid bytes replaced.
    std::string full = hint;
    if (status)
        full =
            failure_prefix + (screen::is_clean_text(*status) ? *status : terminal::replace_control_characters(*status));
    const screen::TextRun* bottom = run_at(by_row, 1, rows - 2u);
    const std::string shown = bottom ? bottom->text : std::string();
    check(full.starts_with(shown), "the bottom inner row is not a prefix of its text");
    check(terminal::text_width(shown) <= columns - 2u, "the bottom inner row is wider than the inside");
    if (shown.size() < full.size()) {
        const text::Utf8Step next = text::decode_utf8_step(std::string_view(full).substr(shown.size()));
        check(next.valid, "the bottom inner row cuts a character");
        if (terminal::text_width(full.substr(0, shown.size() + next.length)) <= columns - 2u)
            fail("the bottom inner row stops short of the inner width: " + fuzz::quoted(shown));
    }
    if (bottom) {
        check(bottom->style.foreground == (status ? Colour::indexed(9) : Colour::indexed(8)),
              "the bottom inner row in the wrong colour");
    }
    return 0;
}
