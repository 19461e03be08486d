#include "theme/theme_text.hpp"

#include <vector>

#include "base/text.hpp"

namespace tarsel::theme {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#" and exactly six hexadecimal digits, nothing shorter or longer.
std::optional<Rgb> parse_hex_colour(std::string_view value) {
    if (value.size() != 7 || value[0] != '#') return std::nullopt;
    std::uint8_t channels[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const int high = hex_digit(value[1 + 2 * i]);
        const int low = hex_digit(value[2 + 2 * i]);
        if (high < 0 || low < 0) return std::nullopt;
        channels[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return Rgb{channels[0], channels[1], channels[2]};
}

// The N of a "colorN" key: an optional "+", then ASCII digits (leading zeros
// allowed) worth 0 to 255.
std::optional<unsigned> parse_palette_index(std::string_view digits) {
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Stop before a long run of digits could overflow.
        if (value > 255) return std::nullopt;
    }
    return value;
}

void append_osc(std::string& out, std::string_view code, std::string_view value) {
    // OSC, parameters, then ST (ESC backslash) as the terminator.
    out += "\x1b]";
    out += code;
    out += ';';
    out += value;
    out += "\x1b\\";
}

void parse_line(std::string_view line, ThemeColours& colours) {
    const std::vector<std::string_view> fields = text::split_white_space(line);
    if (fields.size() < 2) return;
    const std::string_view key = fields[0];
    const std::string_view value = fields[1];
    const std::optional<Rgb> rgb = parse_hex_colour(value);
    if (!rgb) return;

    if (key == "foreground") {
        append_osc(colours.osc, "10", value);
        colours.foreground = rgb;
    } else if (key == "background") {
        append_osc(colours.osc, "11", value);
        colours.background = rgb;
    } else if (key == "cursor") {
        append_osc(colours.osc, "12", value);
    } else if (key.starts_with("color")) {
        const std::optional<unsigned> index = parse_palette_index(key.substr(5));
        if (!index) return;
        // Written back in plain decimal: "color007" sets entry 7.
        append_osc(colours.osc, "4;" + std::to_string(*index), value);
    }
}

}  // namespace

std::optional<terminal::Colour> ThemeColours::highlight() const {
    if (!foreground || !background) return std::nullopt;
    // Four parts background to one part foreground: a shade that stands out
    // from the background by a fifth of the way to the text colour.
    const auto mix = [](std::uint8_t fore, std::uint8_t back) {
        return static_cast<std::uint8_t>((fore + 4 * back) / 5);
    };
    return terminal::Colour::rgb(mix(foreground->red, background->red), mix(foreground->green, background->green),
                                 mix(foreground->blue, background->blue));
}

ThemeColours parse_theme_text(std::string_view text) {
    ThemeColours colours;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        parse_line(line, colours);
    }
    return colours;
}

}  // namespace tarsel::theme
