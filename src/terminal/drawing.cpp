#include "terminal/drawing.hpp"

#include <string>

#include "base/text.hpp"

namespace tarsel::terminal {

ColourUse colour_use_for(std::optional<std::string_view> no_color_value) {
    const bool suppressed = no_color_value && !no_color_value->empty() && text::is_valid_utf8(*no_color_value);
    return suppressed ? ColourUse::suppressed : ColourUse::colours;
}

std::string colour_sequence(ColourLayer layer, Colour colour, bool suppressed) {
    std::string bytes = "\x1b[";
    if (!suppressed) {
        const bool foreground = layer == ColourLayer::foreground;
        switch (colour.kind) {
            case Colour::Kind::default_colour: bytes += foreground ? "39" : "49"; break;
            case Colour::Kind::indexed:
                bytes += foreground ? "38;5;" : "48;5;";
                bytes += std::to_string(colour.index);
                break;
            case Colour::Kind::rgb:
                bytes += foreground ? "38;2;" : "48;2;";
                bytes +=
                    std::to_string(colour.red) + ";" + std::to_string(colour.green) + ";" + std::to_string(colour.blue);
                break;
        }
    }
    bytes += 'm';
    return bytes;
}

Result<void> move_cursor(TerminalWriter& writer, std::uint16_t column, std::uint16_t row) {
    // CUP is 1-based and takes the row first.
    const std::string bytes = "\x1b[" + std::to_string(row + 1u) + ";" + std::to_string(column + 1u) + "H";
    return writer.append(bytes);
}

Result<void> set_foreground(TerminalWriter& writer, Colour colour) {
    return writer.append(colour_sequence(ColourLayer::foreground, colour, writer.colours_suppressed()));
}

Result<void> set_background(TerminalWriter& writer, Colour colour) {
    return writer.append(colour_sequence(ColourLayer::background, colour, writer.colours_suppressed()));
}

Result<void> set_attribute(TerminalWriter& writer, TextAttribute attribute) {
    return writer.append(attribute == TextAttribute::bold ? "\x1b[1m" : "\x1b[22m");
}

Result<void> reset_style(TerminalWriter& writer) { return writer.append("\x1b[0m"); }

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

Result<void> disable_mouse_capture(TerminalWriter& writer) {
    return writer.append("\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l");
}

Result<void> enable_focus_reports(TerminalWriter& writer) { return writer.append("\x1b[?1004h"); }

Result<void> disable_focus_reports(TerminalWriter& writer) { return writer.append("\x1b[?1004l"); }

Result<void> flush(TerminalWriter& writer) { return writer.flush(); }

}  // namespace tarsel::terminal
