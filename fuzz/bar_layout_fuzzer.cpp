// The bar line drawn from arbitrary workspace names, clock text, active id,
// highlight and widths 0 to 1000 columns. The bytes written are read back
// as a terminal would see them, and checked against the layout: no control
// byte of an outside text gets through, nothing is written past the line's
// width except the two overflows the layout allows (a clock wider than the
// line, and the power label on a line narrower than it), and the buttons
// handed back for hit testing are exactly the text the terminal shows, with
// the power button's zone after them.
//
// Input: columns (u16, taken modulo 1001), active id (i32), highlight
// (kind byte and three bytes), clock (u16 length and bytes), then
// workspaces until the input ends, each an id (i32) and a name (u16 length
// and bytes).

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "bar/layout.hpp"
#include "fuzz_support.hpp"
#include "support/screen_model.hpp"
#include "terminal/text_width.hpp"
#include "terminal/writer.hpp"

using namespace tarsel;
using fuzz::check;
using fuzz::fail;
namespace screen = tarsel::testing;
using terminal::Colour;

namespace {

constexpr std::size_t power_width = 9;

std::size_t floored_difference(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

std::string sanitised_label(const std::string& name) { return " " + terminal::replace_control_characters(name) + " "; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The colours are checked, so they must not be suppressed; the setting
    // is read once, at the first colour written.
    ::unsetenv("NO_COLOR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader input(data, size);
    const std::uint16_t columns = input.u16() % 1001;
    const std::int32_t active_id = input.i32();
    const Colour highlight = input.colour();
    const std::string clock = input.text();
    std::vector<compositor::Workspace> workspaces;
    while (!input.empty()) {
        const std::int32_t id = input.i32();
        workspaces.push_back({id, input.text(), "DP-1"});
    }

    std::string bytes;
    terminal::TerminalWriter writer(terminal::string_sink(bytes));
    const auto regions = bar::draw_bar(writer, columns, active_id, workspaces, clock, highlight);
    check(regions.has_value(), "draw_bar failed although its writer cannot");
    check(writer.pending().empty(), "the frame was not flushed");

    // The buttons come first, the power button's zone last.
    check(!regions->empty() && regions->back().kind == bar::RegionKind::power_button,
          "the power zone is not the last region");
    const bar::HitRegion zone = regions->back();
    const std::span<const bar::HitRegion> buttons(regions->data(), regions->size() - 1);

    const screen::Frame frame = screen::read_frame(bytes, screen::Accept::drawing_only);
    if (!frame.problem.empty()) fail("bar frame: " + frame.problem);

    // The line is cleared before anything is written on it, and the frame
    // leaves the style as it found it.
    check(frame.items.size() >= 3 && !frame.items[0].is_text &&
              frame.items[0].control == screen::Control::move_cursor &&
              frame.items[2].control == screen::Control::clear_line && !frame.items[2].is_text,
          "the frame does not start by clearing the line");
    check(frame.screen_clears == 0 && frame.line_clears == 1, "the bar clears more than its line");
    check(frame.final_style == screen::Style{}, "the frame does not end with the style reset");

    // Text runs: one per button, the clock unless it is empty, the power
    // label last.
    const bool clock_written = !clock.empty();
    const std::size_t expected_runs = buttons.size() + (clock_written ? 1 : 0) + 1;
    if (frame.runs.size() != expected_runs)
        fail("expected " + std::to_string(expected_runs) + " text runs, found " + std::to_string(frame.runs.size()) +
             " in " + fuzz::quoted(bytes));
    for (const screen::TextRun& run : frame.runs) check(run.row == 0, "text written below the bar's line");

    const screen::TextRun& power = frame.runs.back();
    const std::size_t clock_width = clock_written ? frame.runs[buttons.size()].width : 0;
    const std::size_t clock_column = floored_difference(columns, clock_width) / 2;
    const std::size_t power_column = floored_difference(columns, power_width);
    const std::size_t button_limit = std::min(floored_difference(clock_column, 1), power_column);

    check(power.text == bar::power_label, "the last text is not the power label");
    check(power.column == power_column, "power label not at the right edge");
    check(power.style == (screen::Style{Colour::indexed(14), Colour::default_colour(), false}),
          "power label in the wrong style");
    // Only a line narrower than the label lets it run past the edge.
    check(power.end() <= std::max<std::size_t>(columns, power_width), "power label written past the line");
    // A click opens the menu on the label or the column just left of it.
    check(zone.start == floored_difference(power.column, 1) && zone.end == power.end(),
          "the power zone is not the drawn label and the column before it");

    if (clock_written) {
        const screen::TextRun& clock_run = frame.runs[buttons.size()];
        check(clock_run.column == clock_column, "clock not centred");
        check(clock_run.style == (screen::Style{Colour::indexed(15), Colour::default_colour(), true}),
              "clock in the wrong style");
        // A clock wider than the line starts at its left edge and runs over.
        check(clock_run.end() <= std::max<std::size_t>(columns, clock_width), "clock written past the line");
        if (screen::is_clean_text(clock)) check(clock_run.text == clock, "a clean clock text was changed");
    }

    // The buttons: contiguous from column 0, each exactly where and as wide
    // as its text landed, the leading workspaces in list order, stopping at
    // the first that does not fit before the button limit.
    std::size_t x = 0;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const bar::HitRegion& region = buttons[i];
        const screen::TextRun& run = frame.runs[i];
        const compositor::Workspace& workspace = workspaces[i];
        check(region.start == x, "buttons are not contiguous from column 0");
        check(run.column == region.start, "a button's text does not start where its region does");
        check(run.end() == region.end, "a button's region is not as wide as its text on the terminal");
        check(region.end - region.start >= 2, "a button narrower than its two spaces");
        check(region.kind == bar::RegionKind::workspace_button && region.workspace_id == workspace.id,
              "a region selects another workspace than the button drawn");
        const bool active = workspace.id == active_id;
        const screen::Style expected = active ? screen::Style{Colour::indexed(14), highlight, true}
                                              : screen::Style{Colour::indexed(7), Colour::default_colour(), false};
        check(run.style == expected, active ? "active button in the wrong style" : "button in the wrong style");
        check(run.text.starts_with(' ') && run.text.ends_with(' '), "a button label without its spaces");
        if (screen::is_clean_text(workspace.name))
            check(run.text == " " + workspace.name + " ", "a clean workspace name was changed");
        x = region.end;
    }
    // Every control sequence is one the frame itself writes: a copy smuggled
    // in by an outside text would add to their number.
    std::size_t expected_controls = 3 + 4 + 3;  // line start, clock, power label
    for (const bar::HitRegion& region : buttons) expected_controls += region.workspace_id == active_id ? 5 : 1;
    if (frame.items.size() - frame.runs.size() != expected_controls)
        fail("expected " + std::to_string(expected_controls) + " control sequences in " + fuzz::quoted(bytes));

    check(x <= button_limit, "buttons reach past the column before the clock or into the power label");
    check(x <= columns, "buttons written past the line");
    if (buttons.size() < workspaces.size()) {
        const std::size_t next = terminal::text_width(sanitised_label(workspaces[buttons.size()].name));
        check(x + next > button_limit, "a workspace that fits got no button");
    }
    return 0;
}
