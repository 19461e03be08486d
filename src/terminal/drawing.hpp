#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "terminal/colour.hpp"
#include "terminal/writer.hpp"

namespace tarsel::terminal {

enum class TextAttribute { bold, normal_intensity };
enum class ClearKind { whole_screen, current_line };
enum class ColourLayer { foreground, background };

// What the value of NO_COLOR (nothing: not set) asks for: no colour when it is
// non-empty and valid UTF-8. The terminal decides once, when it is opened.
ColourUse colour_use_for(std::optional<std::string_view> no_color_value);

// The bytes of one control sequence, built where it is used: the bar draws
// a handful at every refresh, and none is longer than this.
class ControlSequence {
public:
    void append(std::string_view bytes);
    void append(unsigned number);
    std::string_view view() const { return {bytes_.data(), size_}; }

private:
    std::array<char, 32> bytes_{};
    std::size_t size_ = 0;
};

// The bytes of a colour command, given the suppression flag (pure).
ControlSequence colour_sequence(ColourLayer layer, Colour colour, bool suppressed);

// Drawing commands: each appends its exact bytes to the writer. The colour
// commands follow the writer's colour use.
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
