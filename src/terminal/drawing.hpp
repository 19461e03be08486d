#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "terminal/colour.hpp"
#include "terminal/writer.hpp"

namespace tarsel::terminal {

enum class TextAttribute { bold, normal_intensity };
enum class ClearKind { whole_screen, current_line };
enum class ColourLayer { foreground, background };

// True when NO_COLOR is present, valid UTF-8 and non-empty; read once, the
// first time a colour command is written, and never again.
bool colour_suppressed();

// The bytes of a colour command, given the suppression flag (pure).
std::string colour_sequence(ColourLayer layer, Colour colour, bool suppressed);

// Drawing commands: each appends its exact bytes to the writer.
Result<void> move_cursor(TerminalWriter& writer, std::uint16_t column, std::uint16_t row);
Result<void> set_foreground(TerminalWriter& writer, Colour colour);
Result<void> set_background(TerminalWriter& writer, Colour colour);
Result<void> set_attribute(TerminalWriter& writer, TextAttribute attribute);
Result<void> reset_style(TerminalWriter& writer);
Result<void> clear(TerminalWriter& writer, ClearKind kind);
// The text's bytes exactly; callers sanitise outside text beforehand.
Result<void> write_text(TerminalWriter& writer, std::string_view text);
Result<void> hide_cursor(TerminalWriter& writer);
Result<void> show_cursor(TerminalWriter& writer);
Result<void> enable_mouse_capture(TerminalWriter& writer);
Result<void> disable_mouse_capture(TerminalWriter& writer);
Result<void> enable_focus_reports(TerminalWriter& writer);
Result<void> disable_focus_reports(TerminalWriter& writer);
Result<void> flush(TerminalWriter& writer);

}  // namespace tarsel::terminal
