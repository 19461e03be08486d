#pragma once

// What the program's output does on a terminal, for the tests and the
// fuzzers alike. `read_frame` reads the bytes into the text runs and control
// sequences they are made of, with where each run lands and in which style;
// `Screen` lays those runs out on a grid of cells, as the user would see
// them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/colour.hpp"

namespace tarsel::testing {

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

// The sequences the drawing commands write, and `other` for the rest
// (modes, OSC colour pushes), which only a lenient reading accepts.
enum class Control { move_cursor, reset_style, clear_line, clear_screen, colour, bold, normal_intensity, other };

// Everything the bytes did, in order: controls and text runs.
struct FrameItem {
    bool is_text = false;
    Control control = Control::reset_style;
    std::size_t run = 0;  // index into `runs` when is_text
    std::size_t row = 0;  // the cursor's row when the item came
    Style style;          // the style in force after the item
};

struct Frame {
    std::vector<FrameItem> items;
    std::vector<TextRun> runs;
    Style final_style;
    std::size_t screen_clears = 0;
    std::size_t line_clears = 0;
    // Why the reading stopped early; empty when every byte was read.
    std::string problem;
};

enum class Accept {
    // Only the sequences the drawing code writes, and text of valid UTF-8
    // without C0 or C1 controls: anything else can only have come from an
    // outside text that was not made safe, and stops the reading.
    drawing_only,
    // Any well-formed sequence; other sequences, OSC strings, controls and
    // invalid bytes in text are passed over, as a terminal shows nothing
    // for them.
    anything,
};

Frame read_frame(std::string_view bytes, Accept accept);

// True when a text would reach the terminal unchanged: valid UTF-8 without
// C0 or C1 controls or DEL.
bool is_clean_text(std::string_view text);

struct Cell {
    std::string text = " ";  // empty for the right half of a wide character
    terminal::Colour foreground;
    terminal::Colour background;
};

// Just enough of a terminal to see output as the user would: cursor
// positioning, clears, colours and UTF-8 text placed by display columns.
// Text past the right edge is not wrapped but collected per row in
// `overflow`, so a row written wider than the screen stays visible.
class Screen {
public:
    Screen(std::uint16_t columns, std::uint16_t rows);

    // Everything fed so far is read as one stream, so a sequence may be
    // split between two feeds.
    void feed(std::string_view bytes);

    std::string row(std::uint16_t r) const;
    const Cell& cell(std::uint16_t column, std::uint16_t row) const {
        return cells_[std::size_t{row} * columns_ + column];
    }
    const std::string& overflow(std::uint16_t row) const { return overflow_[row]; }

private:
    Cell& at(std::size_t column, std::size_t row) { return cells_[row * columns_ + column]; }
    void redraw();
    void clear_row(std::size_t row, terminal::Colour background);
    void put(const TextRun& run);

    std::uint16_t columns_;
    std::uint16_t rows_;
    std::string bytes_;
    std::vector<Cell> cells_;
    std::vector<std::string> overflow_;
};

inline std::string repeat(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) result += piece;
    return result;
}

}  // namespace tarsel::testing
