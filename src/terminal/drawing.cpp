/*
 * Turns drawing requests into the escape sequences a terminal understands and hands them to a
 * TerminalWriter, whose result each drawing function returns. Sequences with numbers in them are
 * first put together in a ControlSequence, a bounded buffer, while fixed ones go to the writer as
 * literals. Whether colours are suppressed is asked of the writer at every colour change.
 */
#include "terminal/drawing.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "base/text.hpp"

namespace tarsel::terminal {

// An unset, empty or non-UTF-8 value keeps colours; any other suppresses them whatever it says, so
// "0" does too.
ColourUse colour_use_for(std::optional<std::string_view> no_color_value) {
    const bool suppressed = no_color_value && !no_color_value->empty() && text::is_valid_utf8(*no_color_value);
    return suppressed ? ColourUse::suppressed : ColourUse::colours;
}

// Bytes beyond the room left are cut off without a report, so the buffer must be large enough for
// the longest sequence built in it.
void ControlSequence::append(std::string_view bytes) {
    const std::size_t count = std::min(bytes.size(), bytes_.size() - size_);
    std::copy_n(bytes.data(), count, bytes_.data() + size_);
    size_ += count;
}

// A number that does not fit is dropped whole: size_ stays put, so no part of it shows.
void ControlSequence::append(unsigned number) {
    const auto written = std::to_chars(bytes_.data() + size_, bytes_.data() + bytes_.size(), number);
    if (written.ec == std::errc{}) size_ = static_cast<std::size_t>(written.ptr - bytes_.data());
}

// Indexed colour 7 as foreground gives ESC[38;5;7m. Suppressed, the parameters are left out and
// ESC[m remains, which terminals read as a full reset, bold included.
ControlSequence colour_sequence(ColourLayer layer, Colour colour, bool suppressed) {
    ControlSequence bytes;
    bytes.append("\x1b[");
    if (!suppressed) {
        const bool foreground = layer == ColourLayer::foreground;
        switch (colour.kind) {
            case Colour::Kind::default_colour: bytes.append(foreground ? "39" : "49"); break;
            case Colour::Kind::indexed:
                bytes.append(foreground ? "38;5;" : "48;5;");
                // The 8-bit value widens to the unsigned overload, so it is written as decimal
                // digits, not as a raw byte.
                bytes.append(colour.index);
                break;
            case Colour::Kind::rgb:
                bytes.append(foreground ? "38;2;" : "48;2;");
                bytes.append(colour.red);
                bytes.append(";");
                bytes.append(colour.green);
                bytes.append(";");
                bytes.append(colour.blue);
                break;
        }
    }
    bytes.append("m");
    return bytes;
}

Result<void> move_cursor(TerminalWriter& writer, std::uint16_t column, std::uint16_t row) {
    // CUP is 1-based and takes the row first.
    ControlSequence bytes;
    bytes.append("\x1b[");
    // Adding 1u widens the sum, so 65535 becomes 65536 instead of wrapping to 0. Column 4, row 0
    // gives ESC[1;5H.
    bytes.append(row + 1u);
    bytes.append(";");
    bytes.append(column + 1u);
    bytes.append("H");
    return writer.append(bytes.view());
}

Result<void> set_foreground(TerminalWriter& writer, Colour colour) {
    // The temporary sequence lives until append has returned, so the view stays valid during the
    // call.
    return writer.append(colour_sequence(ColourLayer::foreground, colour, writer.colours_suppressed()).view());
}

Result<void> set_background(TerminalWriter& writer, Colour colour) {
    return writer.append(colour_sequence(ColourLayer::background, colour, writer.colours_suppressed()).view());
}

// Whatever is not bold sends 22, normal intensity, which leaves the colours alone, unlike
// reset_style.
Result<void> set_attribute(TerminalWriter& writer, TextAttribute attribute) {
    return writer.append(attribute == TextAttribute::bold ? "\x1b[1m" : "\x1b[22m");
}

Result<void> reset_style(TerminalWriter& writer) { return writer.append("\x1b[0m"); }

// Neither sequence moves the cursor; 2K erases the whole line it is on.
Result<void> clear(TerminalWriter& writer, ClearKind kind) {
    return writer.append(kind == ClearKind::whole_screen ? "\x1b[2J" : "\x1b[2K");
}

Result<void> write_text(TerminalWriter& writer, std::string_view text) { return writer.append(text); }

Result<void> hide_cursor(TerminalWriter& writer) { return writer.append("\x1b[?25l"); }

Result<void> show_cursor(TerminalWriter& writer) { return writer.append("\x1b[?25h"); }

Result<void> enable_mouse_capture(TerminalWriter& writer) {
    // Normal, button-event and any-event tracking, then urxvt and SGR
    // coordinates; SGR last so a terminal that knows it prefers it.
    return writer.append("\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h");
}

// Switches the modes off in the reverse order of enable_mouse_capture; a mode added there needs
// its counterpart here.
Result<void> disable_mouse_capture(TerminalWriter& writer) {
    return writer.append("\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l");
}

Result<void> enable_focus_reports(TerminalWriter& writer) { return writer.append("\x1b[?1004h"); }

Result<void> disable_focus_reports(TerminalWriter& writer) { return writer.append("\x1b[?1004l"); }

Result<void> flush(TerminalWriter& writer) { return writer.flush(); }

}  // namespace tarsel::terminal
