#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/colour.hpp"

namespace tarsel::theme {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

// What a theme file's text asks of the terminal (pure: text in, colours out).
struct ThemeColours {
    // The OSC 10, 11, 12 and 4 sequences of the used lines, in file order.
    std::string osc;
    // The last used `foreground` and `background` lines.
    std::optional<Rgb> foreground;
    std::optional<Rgb> background;
    bool operator==(const ThemeColours&) const = default;

    // The highlight derived from foreground and background, when both exist.
    std::optional<terminal::Colour> highlight() const;
};

// Reads a kitty-style colour file's text. Lines end at line feed; lines
// other than the colour settings used here are skipped without a word.
ThemeColours parse_theme_text(std::string_view text);

}  // namespace tarsel::theme
