/*
 * Turns the bytes written to a terminal into a Frame of text runs and controls, and that into a
 * grid of cells as a terminal would show them. Reader cuts the bytes at each ESC: end_text
 * measures and records the text before it, control takes the sequence, and both work on the same
 * cursor position and style. Strict reading stops at the first thing it does not accept and
 * records the problem; Accept::anything goes on past unknown sequences and bad text. Screen keeps
 * all bytes it was fed and replays them on each feed.
 */
#include "support/screen_model.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "base/text.hpp"
#include "terminal/text_width.hpp"

namespace tarsel::testing {

namespace {

using terminal::Colour;

// Takes decoded code points, not bytes: U+0085, written C2 85, is a control, but a byte 0x85
// inside another character is not.
bool is_control(char32_t code_point) { return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F); }

// ECMA-48 control sequence byte classes.
bool is_parameter_byte(char c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate_byte(char c) { return c >= 0x20 && c <= 0x2F; }
bool is_final_byte(char c) { return c >= 0x40 && c <= 0x7E; }

// Bytes with C escapes, so that control bytes show in a report.
std::string shown(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            // Room for the backslash, the x, two hex digits and the terminator.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A decimal parameter as the drawing code writes it: digits, no sign, no
// leading zero.
std::optional<std::uint32_t> plain_number(std::string_view text, std::uint32_t highest) {
    // "0" passes, "07" and the empty text do not.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "12x" is caught by the end
    // pointer, and "256" by a highest value of 255.
    if (error != std::errc{} || end != text.data() + text.size() || value > highest) return std::nullopt;
    return value;
}

// Gives at least one part, so callers may read the first without a check: "" gives one empty part,
// "5;" gives "5" and "". The parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

// The colour of "38;5;n", "48;2;r;g;b", "39" and the like, for the layer
// named by the first parameter.
std::optional<Colour> colour_of(const std::vector<std::string_view>& parameters) {
    // The first parameter is not looked at here, so even "7" gives the default colour; apply()
    // then turns down what is not 39 or 49.
    if (parameters.size() == 1) return Colour::default_colour();
    if (parameters.size() == 3 && parameters[1] == "5") {
        const auto index = plain_number(parameters[2], 255);
        if (index) return Colour::indexed(static_cast<std::uint8_t>(*index));
    }
    if (parameters.size() == 5 && parameters[1] == "2") {
        const auto red = plain_number(parameters[2], 255);
        const auto green = plain_number(parameters[3], 255);
        const auto blue = plain_number(parameters[4], 255);
        if (red && green && blue)
            return Colour::rgb(static_cast<std::uint8_t>(*red), static_cast<std::uint8_t>(*green),
                               static_cast<std::uint8_t>(*blue));
    }
    return std::nullopt;
}

class Reader {
public:
    explicit Reader(Accept accept) : accept_(accept) {}

    // Moves frame_ out, so a Reader serves one call. "ab", ESC [1m, "c" gives a run "ab", a bold
    // control and a run "c" in bold.
    Frame read(std::string_view bytes) {
        all_ = bytes;
        std::size_t text_start = 0;
        std::size_t position = 0;
        while (position < bytes.size()) {
            if (bytes[position] != '\x1b') {
                ++position;
                continue;
            }
            if (!end_text(bytes.substr(text_start, position - text_start), text_start)) return std::move(frame_);
            const std::size_t length = control(bytes.substr(position), position);
            // Length 0 means that refuse() has set the problem; the caller gets the items read up
            // to there, and final_style is left unset.
            if (length == 0) return std::move(frame_);
            position += length;
            text_start = position;
        }
        if (!end_text(bytes.substr(text_start), text_start)) return std::move(frame_);
        frame_.final_style = style_;
        return std::move(frame_);
    }

private:
    bool lenient() const { return accept_ == Accept::anything; }

    bool refuse(std::string what, std::size_t offset) {
        // The bytes around the place, enough to see what wrote them.
        const std::size_t from = offset > 80 ? offset - 80 : 0;
        // At offset 200 the excerpt covers bytes 120 to 279. The false returned lets a caller
        // refuse and leave in one statement.
        frame_.problem =
            std::move(what) + " at byte " + std::to_string(offset) + ", in ... " + shown(all_.substr(from, 160));
        return false;
    }

    bool end_text(std::string_view text, std::size_t offset) {
        std::string kept;
        for (std::size_t at = 0; at < text.size();) {
            const text::Utf8Step step = text::decode_utf8_step(text.substr(at));
            const bool bad = !step.valid || is_control(step.code_point);
            if (bad && !lenient())
                return refuse(step.valid ? "control character in text" : "invalid UTF-8 in text", offset + at);
            // A terminal shows nothing for these and does not move the
            // cursor (the drawing code never writes a line break).
            if (!bad) kept += text.substr(at, step.length);
            at += step.length;
        }
        // Sequences that follow each other directly leave no empty run between them.
        if (kept.empty()) return true;
        // Measured before `kept` is moved into the run.
        const std::size_t width = terminal::text_width(kept);
        TextRun run{column_, row_, std::move(kept), width, style_};
        column_ = run.end();
        // The index is the size before the push below, which is where the run lands. The control
        // value is only a filler in a text item.
        frame_.items.push_back({true, Control::reset_style, frame_.runs.size(), row_, style_});
        frame_.runs.push_back(std::move(run));
        return true;
    }

    // Length of the sequence at the start of `bytes`, or 0 after recording
    // why it is not one that is accepted.
    std::size_t control(std::string_view bytes, std::size_t offset) {
        if (bytes.size() >= 2 && bytes[1] == '[') return control_sequence(bytes, offset);
        if (lenient() && bytes.size() >= 2 && bytes[1] == ']') {
            // OSC, ended by BEL or ST (ESC backslash).
            for (std::size_t end = 2; end < bytes.size(); ++end) {
                // The length includes the terminator: for ESC ] 0 ; x BEL, the BEL is at index 5
                // and the length is 6.
                std::size_t length = 0;
                if (bytes[end] == '\a') length = end + 1;
                if (bytes[end] == '\x1b' && end + 1 < bytes.size() && bytes[end + 1] == '\\') length = end + 2;
                if (length != 0) {
                    note(Control::other);
                    return length;
                }
            }
            refuse("unfinished OSC string", offset);
            return 0;
        }
        // Other escapes count as two bytes, such as ESC 7.
        if (lenient() && bytes.size() >= 2) {
            note(Control::other);
            return 2;
        }
        // A lone ESC at the end is refused in lenient reading too, since its kind is not known
        // yet.
        refuse(bytes.size() < 2 ? "unfinished escape sequence" : "ESC that starts no CSI sequence", offset);
        return 0;
    }

    std::size_t control_sequence(std::string_view bytes, std::size_t offset) {
        // The drawing code writes only digits and ";" before the final byte.
        const auto is_parameter = [this](char c) {
            return lenient() ? is_parameter_byte(c) || is_intermediate_byte(c) : (c >= '0' && c <= '9') || c == ';';
        };
        // Starts behind ESC and "[". For ESC [2K the scan stops at index 3, the parameters are "2"
        // and the length is 4.
        std::size_t end = 2;
        while (end < bytes.size() && is_parameter(bytes[end])) ++end;
        if (end == bytes.size() || !is_final_byte(bytes[end])) {
            refuse(end == bytes.size() ? "unfinished CSI sequence" : "malformed CSI sequence", offset);
            return 0;
        }
        const std::string_view parameters = bytes.substr(2, end - 2);
        // When apply() answers false it has changed neither cursor nor style nor items, so the
        // sequence can still be noted as other or refused.
        if (apply(parameters, bytes[end])) return end + 1;
        if (lenient()) {
            note(Control::other);
            return end + 1;
        }
        refuse("CSI sequence " + shown(bytes.substr(1, end)) + " that the drawing code never writes", offset);
        return 0;
    }

    bool apply(std::string_view parameters, char final_byte) {
        if (final_byte == 'H') {
            const auto fields = split(parameters, ';');
            if (fields.size() != 2) return false;
            const auto row = plain_number(fields[0], 65536);
            const auto column = plain_number(fields[1], 65536);
            if (!row || !column || *row == 0 || *column == 0) return false;
            // Terminal positions count from 1, the model's from 0: "3;10" becomes row 2, column 9.
            // The zero check above keeps the subtraction from wrapping.
            row_ = *row - 1;
            column_ = *column - 1;
            return note(Control::move_cursor);
        }
        if (final_byte == 'K' || final_byte == 'J') {
            // Only the forms that clear the whole line or screen are modelled.
            if (parameters != "2") return false;
            // Clearing moves no cursor; it only empties cells.
            if (final_byte == 'K') {
                ++frame_.line_clears;
                return note(Control::clear_line);
            }
            ++frame_.screen_clears;
            return note(Control::clear_screen);
        }
        if (final_byte != 'm') return false;
        // "\e[m" is what a colour command writes when colours are
        // suppressed; like "\e[0m" it resets the whole style.
        if (parameters == "0" || parameters.empty()) {
            style_ = Style{};
            return note(Control::reset_style);
        }
        if (parameters == "1") {
            style_.bold = true;
            return note(Control::bold);
        }
        if (parameters == "22") {
            style_.bold = false;
            return note(Control::normal_intensity);
        }
        const auto fields = split(parameters, ';');
        const auto colour = colour_of(fields);
        if (!colour) return false;
        // One parameter must be 39 or 49, several must begin with 38 or 48: "48;5;7" sets the
        // background, while "39;5;7" is turned down.
        if (fields[0] == (fields.size() == 1 ? "39" : "38"))
            style_.foreground = *colour;
        else if (fields[0] == (fields.size() == 1 ? "49" : "48"))
            style_.background = *colour;
        else
            return false;
        return note(Control::colour);
    }

    bool note(Control control) {
        // Stores the style after the change, so a bold item is already bold and a clearing item
        // carries the background that redraw() fills with. The constant true lets apply() return
        // the call directly.
        frame_.items.push_back({false, control, 0, row_, style_});
        return true;
    }

    Accept accept_;
    std::string_view all_;
    Frame frame_;
    Style style_;
    std::size_t column_ = 0;
    std::size_t row_ = 0;
};

}  // namespace

Frame read_frame(std::string_view bytes, Accept accept) { return Reader(accept).read(bytes); }

// Applies the same test as strict reading does to text. ESC is a control character, so text
// holding a sequence fails; empty text passes.
bool is_clean_text(std::string_view text) {
    while (!text.empty()) {
        const text::Utf8Step step = text::decode_utf8_step(text);
        if (!step.valid || is_control(step.code_point)) return false;
        text.remove_prefix(step.length);
    }
    return true;
}

// The product is taken in size_t, because two 16-bit values are multiplied as int and 65535 by
// 65535 would overflow it.
Screen::Screen(std::uint16_t columns, std::uint16_t rows)
    : columns_(columns), rows_(rows), cells_(std::size_t{columns} * rows), overflow_(rows) {}

void Screen::feed(std::string_view bytes) {
    // A feed may end in the middle of a sequence or a character. Keeping the bytes and reading
    // them all again lets the next feed complete it.
    bytes_ += bytes;
    redraw();
}

std::string Screen::row(std::uint16_t r) const {
    std::string text;
    // The second cell of a two-column character has empty text, so the character appears once in
    // the row.
    for (std::uint16_t c = 0; c < columns_; ++c) text += cell(c, r).text;
    return text;
}

void Screen::redraw() {
    std::fill(cells_.begin(), cells_.end(), Cell{});
    for (std::string& text : overflow_) text.clear();
    const Frame frame = read_frame(bytes_, Accept::anything);
    for (const FrameItem& item : frame.items) {
        if (item.is_text) {
            put(frame.runs[item.run]);
        } else if (item.control == Control::clear_screen) {
            // Clears row by row, so the overflow texts are emptied too.
            for (std::size_t row = 0; row < rows_; ++row) clear_row(row, item.style.background);
        } else if (item.control == Control::clear_line && item.row < rows_) {
            clear_row(item.row, item.style.background);
        }
    }
}

// Cleared cells take the background in force, as terminals do.
void Screen::clear_row(std::size_t row, Colour background) {
    for (std::size_t column = 0; column < columns_; ++column) at(column, row) = Cell{" ", {}, background};
    overflow_[row].clear();
}

void Screen::put(const TextRun& run) {
    // A cursor move may name a row below the screen, for which there are no cells.
    if (run.row >= rows_) return;
    const std::size_t row = run.row;
    const Colour foreground = run.style.foreground;
    const Colour background = run.style.background;
    std::size_t column = run.column;
    const std::string_view text = run.text;
    for (std::size_t at_byte = 0; at_byte < text.size();) {
        const text::Utf8Step step = text::decode_utf8_step(text.substr(at_byte));
        const std::string_view character = text.substr(at_byte, step.length);
        // Advanced here because branches below leave with continue.
        at_byte += step.length;
        const std::size_t width = terminal::text_width(character);
        if (width == 0) {
            // A zero-width character joins the cell to its left. At column 0 there is none, and
            // past columns_ that cell lies off the screen; at exactly columns_ it is the last
            // cell.
            if (column == 0 || column > columns_) continue;
            Cell& base = at(column - 1, row);
            // kitty draws a one-column character followed by U+FE0F as a
            // two-column emoji: the cursor moves one further.
            const bool widens = character == "\uFE0F" && terminal::text_width(base.text) == 1;
            base.text += character;
            if (!widens) continue;
            if (column == columns_)
                overflow_[row] += character;
            else
                at(column, row) = Cell{"", foreground, background};
            ++column;
            continue;
        }
        // Nothing wraps. With 80 columns, a two-column character at column 79 goes to the
        // overflow, and the column still moves on to 81, so the rest of the run follows it there.
        if (column + width > columns_) {
            overflow_[row] += character;
        } else {
            at(column, row) = Cell{std::string(character), foreground, background};
            // The empty cell marks the right half as taken and replaces what stood there before.
            if (width == 2) at(column + 1, row) = Cell{"", foreground, background};
        }
        column += width;
    }
}

}  // namespace tarsel::testing
