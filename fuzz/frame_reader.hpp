#pragma once

// Reads a frame written by the drawing commands back into what it does on
// the terminal: where each piece of text lands, in which style, and where
// the cursor ends up. Only the sequences the drawing code itself emits are
// accepted; any other ESC, any other C0 or C1 control and any invalid UTF-8
// makes the frame unreadable, since such a byte can only have come from an
// outside text that was not made safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/drawing.hpp"

namespace tarsel::fuzz {

struct Style {
    terminal::Colour foreground;
    terminal::Colour background;
    bool bold = false;
    bool operator==(const Style&) const = default;
};

// One stretch of text between two control sequences.
struct TextRun {
    std::size_t column = 0;  // 0-based, where the cursor was when it began
    std::size_t row = 0;
    std::string text;
    std::size_t width = 0;  // display columns, as the terminal advances
    Style style;
    std::size_t end() const { return column + width; }
};

enum class Control { move_cursor, reset_style, clear_line, clear_screen, colour, bold, normal_intensity };

// Everything the frame did, in order: controls and text runs.
struct FrameItem {
    bool is_text = false;
    Control control = Control::reset_style;
    std::size_t run = 0;  // index into `runs` when is_text
};

struct Frame {
    std::vector<FrameItem> items;
    std::vector<TextRun> runs;
    Style final_style;
    std::size_t screen_clears = 0;
    std::size_t line_clears = 0;
};

// The frame, or a description of the first byte that should not be there
// (in `problem`, with the frame left incomplete).
Frame read_frame(std::string_view bytes, std::string& problem);

// True when a text would reach the terminal unchanged: valid UTF-8 without
// C0 or C1 controls or DEL.
bool is_clean_text(std::string_view text);

}  // namespace tarsel::fuzz
