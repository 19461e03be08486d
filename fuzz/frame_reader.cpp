/*
 * Replays drawn terminal bytes into a Frame: text runs and control sequences in order, each run
 * with the cursor position and style in force when it was written. Reader scans for ESC; the text
 * before it goes to end_text, which stamps it with the current state, and the sequence goes to
 * control and apply, which change that state for what follows. Sequences outside a fixed list are
 * refused, and reading stops there. The problem string alone tells success from failure, because a
 * refusal still returns the partly filled frame.
 */
#include "frame_reader.hpp"

#include <charconv>
#include <optional>

#include "base/text.hpp"
#include "fuzz_support.hpp"
#include "terminal/text_width.hpp"

namespace tarsel::fuzz {

namespace {

using terminal::Colour;

// Takes decoded code points, not bytes: U+009B is a control, but byte 0x9B can be the tail of an
// ordinary UTF-8 character.
bool is_control(char32_t code_point) { return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F); }

// A decimal parameter as the drawing code writes it: digits, no sign, no
// leading zero.
std::optional<std::uint32_t> plain_number(std::string_view text, std::uint32_t highest) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow arrives as an error rather than a wrapped value, and the end check refuses trailing
    // characters such as "12x".
    if (error != std::errc{} || end != text.data() + text.size() || value > highest) return std::nullopt;
    return value;
}

// Empty parts are kept, so "1;;2" gives three parts and empty text gives one. The parts are views
// into the caller's bytes.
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
    // The parameter itself is not looked at here: a lone "7" yields a colour too, and apply
    // refuses it afterwards.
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

// Good for one read, since cursor, style and frame are not reset between calls.
class Reader {
public:
    explicit Reader(std::string& problem) : problem_(problem) {}

    Frame read(std::string_view bytes) {
        all_ = bytes;
        std::size_t text_start = 0;
        std::size_t position = 0;
        while (position < bytes.size()) {
            if (bytes[position] != '\x1b') {
                ++position;
                continue;
            }
            // The text must be recorded before the sequence is applied, or it would get the style
            // and position meant for the text after it.
            if (!end_text(bytes.substr(text_start, position - text_start), text_start)) return frame_;
            const std::size_t length = control(bytes.substr(position), position);
            if (length == 0) return frame_;
            position += length;
            text_start = position;
        }
        // The result can be ignored: a refusal here has already filled the problem string.
        end_text(bytes.substr(text_start), text_start);
        frame_.final_style = style_;
        return frame_;
    }

private:
    bool refuse(std::string what, std::size_t offset) {
        // The bytes around the place, enough to see what wrote them.
        const std::size_t from = offset > 80 ? offset - 80 : 0;
        problem_ = std::move(what) + " at byte " + std::to_string(offset) + ", in ... " +
                   quoted(all_.substr(from, 160));
        return false;
    }

    bool end_text(std::string_view text, std::size_t offset) {
        if (text.empty()) return true;
        for (std::size_t at = 0; at < text.size();) {
            const text::Utf8Step step = text::decode_utf8_step(text.substr(at));
            if (!step.valid) return refuse("invalid UTF-8 in text", offset + at);
            if (is_control(step.code_point)) return refuse("control character in text", offset + at);
            at += step.length;
        }
        TextRun run{column_, row_, std::string(text), terminal::text_width(text), style_};
        // There is no wrapping at a line width, so text that runs over keeps its row and shows up
        // as a large end column. This must come before the run is moved from.
        column_ = run.end();
        // The last field is the index of the run pushed next; the control value is a filler for
        // text items.
        frame_.items.push_back({true, Control::reset_style, frame_.runs.size()});
        frame_.runs.push_back(std::move(run));
        return true;
    }

    // Length of the control sequence at the start of `bytes`, or 0 after
    // recording why it is not one the drawing code writes.
    std::size_t control(std::string_view bytes, std::size_t offset) {
        if (bytes.size() < 2 || bytes[1] != '[') {
            refuse("ESC that starts no CSI sequence", offset);
            return 0;
        }
        // Any other byte ends the scan and counts as the final byte, so "ESC[?25l" stops at '?'
        // and apply refuses it.
        std::size_t end = 2;
        while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
        if (end == bytes.size()) {
            refuse("unfinished CSI sequence", offset);
            return 0;
        }
        const std::string_view parameters = bytes.substr(2, end - 2);
        const char final_byte = bytes[end];
        if (!apply(parameters, final_byte)) {
            refuse("CSI sequence " + std::string(bytes.substr(0, end + 1).substr(1)) + " that the drawing code never writes",
                   offset);
            return 0;
        }
        // For "ESC[2K" end is 3 and the length 4. A success is thus never 0, which leaves 0 free
        // to mean failure.
        return end + 1;
    }

    bool apply(std::string_view parameters, char final_byte) {
        if (final_byte == 'H') {
            const auto fields = split(parameters, ';');
            if (fields.size() != 2) return false;
            const auto row = plain_number(fields[0], 65536);
            const auto column = plain_number(fields[1], 65536);
            // The terminal counts from 1 and the frame from 0, so "3;10" becomes row 2, column 9.
            // A zero would wrap around in the subtraction.
            if (!row || !column || *row == 0 || *column == 0) return false;
            row_ = *row - 1;
            column_ = *column - 1;
            return note(Control::move_cursor);
        }
        if (final_byte == 'K' || final_byte == 'J') {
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
        if (parameters == "0") {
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
        // The field count decides which code is valid: 39 or 49 alone, 38 or 48 with a colour
        // after it. This refuses a bare "38" as well as "39;5;1".
        if (fields[0] == (fields.size() == 1 ? "39" : "38"))
            style_.foreground = *colour;
        else if (fields[0] == (fields.size() == 1 ? "49" : "48"))
            style_.background = *colour;
        else
            return false;
        return note(Control::colour);
    }

    bool note(Control control) {
        frame_.items.push_back({false, control, 0});
        return true;
    }

    std::string& problem_;
    std::string_view all_;
    Frame frame_;
    Style style_;
    std::size_t column_ = 0;
    std::size_t row_ = 0;
};

}  // namespace

Frame read_frame(std::string_view bytes, std::string& problem) {
    // A message left from an earlier call would otherwise read as a failure of this frame.
    problem.clear();
    return Reader(problem).read(bytes);
}

// Applies the same two tests as end_text, so ESC makes a text unclean; empty text is clean.
bool is_clean_text(std::string_view text) {
    while (!text.empty()) {
        const text::Utf8Step step = text::decode_utf8_step(text);
        if (!step.valid || is_control(step.code_point)) return false;
        text.remove_prefix(step.length);
    }
    return true;
}

}  // namespace tarsel::fuzz
