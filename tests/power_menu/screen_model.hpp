/*
 * Turns a stream of terminal output into a grid of cells that a test can inspect by position. The
 * bytes go in through `feed`, which splits them into control sequences, which move the cursor or
 * change the current colours, and single code points, which `put` writes at the cursor in those
 * colours. Cursor, colours and cells persist between calls, so several chunks build up one
 * picture. The results are read back with `row`, `cell` and `overflow`.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/text_width.hpp"
#include "base/text.hpp"
#include "terminal/drawing.hpp"

namespace tarsel::power_menu::testing {

struct Cell {
    std::string text = " ";  // empty for the right half of a wide character
    terminal::Colour foreground;
    terminal::Colour background;
};

// Just enough of a terminal to see a frame as the user would: cursor
// positioning, whole-screen clear, colour changes and UTF-8 text placed by
// display columns. Other control sequences (modes, OSC colour pushes) are
// skipped. Text past the right edge is not wrapped but collected per row in
// `overflow`, so a row written wider than the screen stays visible.
class Screen {
public:
    Screen(std::uint16_t columns, std::uint16_t rows)
        : columns_(columns), rows_(rows), cells_(std::size_t{columns} * rows), overflow_(rows) {}

    // Parsing starts afresh with each call: a sequence cut off at the end of `bytes` is not
    // resumed by the next call, so a chunk must end on a sequence boundary.
    void feed(std::string_view bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const char byte = bytes[i];
            if (byte == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t end = i + 2;
                while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
                if (end == bytes.size()) return;
                control_sequence(bytes.substr(i + 2, end - i - 2), bytes[end]);
                i = end + 1;
            } else if (byte == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == ']') {
                // OSC, ended by BEL or ST.
                std::size_t end = i + 2;
                while (end < bytes.size() && bytes[end] != '\a' && !(bytes[end] == '\x1b')) ++end;
                // ST is the two bytes ESC and backslash, BEL is one. Without a terminator this
                // lands past the end and the loop stops.
                i = end + (end < bytes.size() && bytes[end] == '\x1b' ? 2 : 1);
            } else if (byte == '\x1b') {
                i += 2;
            } else if (static_cast<unsigned char>(byte) < 0x20) {
                // Line feed and carriage return are dropped too, so only an `H` sequence starts a
                // new row.
                ++i;
            } else {
                const text::Utf8Step step = text::decode_utf8_step(bytes.substr(i));
                put(bytes.substr(i, step.length));
                i += step.length;
            }
        }
    }

    // A wide character appears once, since its right half adds nothing; the string's byte length
    // therefore need not equal the column count.
    std::string row(std::uint16_t r) const {
        std::string text;
        for (std::uint16_t c = 0; c < columns_; ++c) text += cell(c, r).text;
        return text;
    }
    // Indices count from zero and are not checked. Cells lie row after row: with 10 columns,
    // column 3 of row 2 is element 23.
    const Cell& cell(std::uint16_t column, std::uint16_t row) const {
        return cells_[std::size_t{row} * columns_ + column];
    }
    const std::string& overflow(std::uint16_t row) const { return overflow_[row]; }

private:
    Cell& at(std::uint16_t column, std::uint16_t row) { return cells_[std::size_t{row} * columns_ + column]; }

    void control_sequence(std::string_view parameters, char final) {
        std::vector<int> numbers;
        // The `?` must be caught before the number parsing below, where `std::stoi` would throw on
        // it.
        if (!parameters.empty() && parameters[0] == '?') return;  // private modes
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = parameters.find(';', start);
            const std::string_view part = parameters.substr(start, end - start);
            // An empty parameter counts as 0, so `numbers` holds at least one entry: `numbers[0]`
            // is valid below, and a bare `m` acts as a reset.
            numbers.push_back(part.empty() ? 0 : std::stoi(std::string(part)));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        if (final == 'H') {
            // The sequence counts from one, the grid from zero: "3;5" gives row 2, column 4. A
            // missing or zero value means the first.
            row_ = static_cast<std::uint16_t>(numbers.size() > 0 && numbers[0] > 0 ? numbers[0] - 1 : 0);
            column_ = static_cast<std::uint16_t>(numbers.size() > 1 && numbers[1] > 0 ? numbers[1] - 1 : 0);
        } else if (final == 'J' && numbers[0] == 2) {
            // Cleared cells take the current background, and the cursor stays where it is.
            for (Cell& cell : cells_) cell = Cell{" ", {}, background_};
            for (std::string& text : overflow_) text.clear();
        } else if (final == 'm') {
            select_graphic_rendition(numbers);
        }
    }

    void select_graphic_rendition(const std::vector<int>& numbers) {
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            const int n = numbers[i];
            if (n == 0) {
                foreground_ = background_ = {};
            } else if (n == 39) {
                foreground_ = {};
            } else if (n == 49) {
                background_ = {};
            } else if ((n == 38 || n == 48) && i + 1 < numbers.size()) {
                terminal::Colour colour;
                if (numbers[i + 1] == 5 && i + 2 < numbers.size()) {
                    colour = terminal::Colour::indexed(static_cast<std::uint8_t>(numbers[i + 2]));
                    // Steps over the operands, so that the 0 in "38;5;0" is not read as a reset.
                    i += 2;
                } else if (numbers[i + 1] == 2 && i + 4 < numbers.size()) {
                    colour = terminal::Colour::rgb(static_cast<std::uint8_t>(numbers[i + 2]),
                                                   static_cast<std::uint8_t>(numbers[i + 3]),
                                                   static_cast<std::uint8_t>(numbers[i + 4]));
                    i += 4;
                }
                (n == 38 ? foreground_ : background_) = colour;
            }
        }
    }

    void put(std::string_view character) {
        if (row_ >= rows_) return;
        const std::size_t width = terminal::text_width(character);
        // Zero-width code points arrive separately and join the cell left of the cursor.
        if (width == 0) {
            if (column_ == 0 || column_ > columns_) return;
            Cell& base = at(column_ - 1, row_);
            // kitty draws a one-column character followed by U+FE0F as a
            // two-column emoji: the cursor moves one further.
            const bool widens = character == "\uFE0F" && terminal::text_width(base.text) == 1;
            base.text += character;
            if (!widens) return;
            if (column_ == columns_)
                overflow_[row_] += character;
            else
                at(column_, row_) = Cell{"", foreground_, background_};
            ++column_;
            return;
        }
        if (column_ + width > columns_) {
            overflow_[row_] += character;
        } else {
            at(column_, row_) = Cell{std::string(character), foreground_, background_};
            if (width == 2) at(column_ + 1, row_) = Cell{"", foreground_, background_};
        }
        // The cursor advances even for overflowing text, so what follows overflows too: at column
        // 79 of 80, a wide character moves it to 81.
        column_ = static_cast<std::uint16_t>(column_ + width);
    }

    std::uint16_t columns_;
    std::uint16_t rows_;
    std::vector<Cell> cells_;
    std::vector<std::string> overflow_;
    // May reach or pass `columns_` after a full row, so `put` checks it before indexing.
    std::uint16_t column_ = 0;
    std::uint16_t row_ = 0;
    terminal::Colour foreground_;
    terminal::Colour background_;
};

inline std::string repeat(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) result += piece;
    return result;
}

}  // namespace tarsel::power_menu::testing
