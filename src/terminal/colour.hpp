#pragma once

#include <cstdint>

namespace tarsel::terminal {

// The terminal's default colour, an entry of its 256-colour palette, or a
// direct 24-bit colour. A plain value of its own, so that code which only
// names colours (the theme parser) need not see the drawing commands.
struct Colour {
    enum class Kind : std::uint8_t { default_colour, indexed, rgb };
    Kind kind = Kind::default_colour;
    std::uint8_t index = 0;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    static constexpr Colour default_colour() { return {}; }
    static constexpr Colour indexed(std::uint8_t n) { return {Kind::indexed, n, 0, 0, 0}; }
    static constexpr Colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Kind::rgb, 0, r, g, b}; }

    bool operator==(const Colour&) const = default;
};

}  // namespace tarsel::terminal
