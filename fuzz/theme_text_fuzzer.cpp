// A theme file's text, arbitrary bytes. What comes out is only ever the OSC
// colour sequences the terminal is meant to get, one per used line, in
// file order: a text's result is the results of its lines one after the
// other, and a line ending in CR LF reads like one ending in LF. Lines of
// plain ASCII are checked against a reading of the rules written out here;
// the highlight lies between the background and the foreground.
//
// Input: the file's bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "theme/theme_text.hpp"

using namespace tarsel;
using fuzz::check;
using fuzz::fail;
using theme::Rgb;
using theme::ThemeColours;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool is_hex_colour(std::string_view value) {
    if (value.size() != 7 || value[0] != '#') return false;
    for (const char c : value.substr(1))
        if (!is_hex(c)) return false;
    return true;
}

Rgb rgb_of(std::string_view value) {
    const auto channel = [&](std::size_t i) {
        return static_cast<std::uint8_t>(hex_value(value[1 + 2 * i]) * 16 + hex_value(value[2 + 2 * i]));
    };
    return {channel(0), channel(1), channel(2)};
}

struct Sequence {
    std::string code;  // "10", "11", "12" or "4;N"
    std::string value;
};

// The OSC text split into its sequences; fails on anything else.
std::vector<Sequence> sequences_of(std::string_view osc) {
    std::vector<Sequence> sequences;
    while (!osc.empty()) {
        check(osc.starts_with("\x1b]"), "OSC text that is not a sequence of OSC sequences");
        osc.remove_prefix(2);
        std::string code;
        for (const std::string_view known : {"10;", "11;", "12;"}) {
            if (osc.starts_with(known)) code = known.substr(0, 2);
        }
        if (code.empty()) {
            check(osc.starts_with("4;"), "an OSC sequence other than 10, 11, 12 or 4");
            const std::size_t digits_end = osc.find(';', 2);
            check(digits_end != std::string_view::npos, "OSC 4 without its value");
            const std::string_view digits = osc.substr(2, digits_end - 2);
            check(!digits.empty() && digits.size() <= 3 && (digits.size() == 1 || digits[0] != '0') &&
                      digits.find_first_not_of("0123456789") == std::string_view::npos &&
                      std::stoi(std::string(digits)) <= 255,
                  "OSC 4 with an index that is not 0 to 255 in plain decimal");
            code = "4;" + std::string(digits);
            osc.remove_prefix(digits_end + 1);
        } else {
            osc.remove_prefix(3);
        }
        check(osc.size() >= 9 && is_hex_colour(osc.substr(0, 7)) && osc.substr(7, 2) == "\x1b\\",
              "an OSC sequence whose value is not # and six hex digits ended by ST");
        sequences.push_back({code, std::string(osc.substr(0, 7))});
        osc.remove_prefix(9);
    }
    return sequences;
}

// The rules for one line, for lines of plain ASCII, where the white space
// is tab, line feed, vertical tab, form feed, carriage return and space.
std::string expected_osc_of_ascii_line(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (at < line.size()) {
        while (at < line.size() && space(line[at])) ++at;
        const std::size_t start = at;
        while (at < line.size() && !space(line[at])) ++at;
        if (at > start) fields.push_back(line.substr(start, at - start));
    }
    if (fields.size() < 2 || !is_hex_colour(fields[1])) return {};
    const std::string value(fields[1]);
    const std::string_view key = fields[0];
    if (key == "foreground") return "\x1b]10;" + value + "\x1b\\";
    if (key == "background") return "\x1b]11;" + value + "\x1b\\";
    if (key == "cursor") return "\x1b]12;" + value + "\x1b\\";
    if (!key.starts_with("color")) return {};
    std::string_view digits = key.substr(5);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return {};
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 3 || std::stoi(std::string(digits)) > 255) return {};
    return "\x1b]4;" + std::string(digits) + ";" + value + "\x1b\\";
}

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ThemeColours colours = theme::parse_theme_text(text);

    // Line by line: the whole text's sequences are its lines' in order.
    std::string joined;
    std::size_t lines = 0;
    std::optional<Rgb> foreground;
    std::optional<Rgb> background;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        ++lines;
        const ThemeColours alone = theme::parse_theme_text(line);
        joined += alone.osc;
        if (alone.foreground) foreground = alone.foreground;
        if (alone.background) background = alone.background;
        if (is_ascii(line)) {
            std::string_view bare = line;
            if (bare.ends_with('\n')) bare.remove_suffix(1);
            if (bare.ends_with('\r')) bare.remove_suffix(1);
            const std::string expected = expected_osc_of_ascii_line(bare);
            if (alone.osc != expected)
                fail("line " + fuzz::quoted(line) + " gives " + fuzz::quoted(alone.osc) + ", expected " +
                     fuzz::quoted(expected));
        }
    }
    check(colours.osc == joined, "the text's OSC sequences are not those of its lines in order");
    check(colours.foreground == foreground, "the foreground is not that of the last foreground line");
    check(colours.background == background, "the background is not that of the last background line");

    // Only sequences of the known kinds, at most one per line; the
    // remembered colours are those of the last OSC 10 and 11.
    const std::vector<Sequence> sequences = sequences_of(colours.osc);
    check(sequences.size() <= lines, "more OSC sequences than lines");
    std::optional<Rgb> last_10;
    std::optional<Rgb> last_11;
    for (const Sequence& sequence : sequences) {
        check(text.find(sequence.value) != std::string_view::npos, "an OSC value that is not in the text");
        if (sequence.code == "10") last_10 = rgb_of(sequence.value);
        if (sequence.code == "11") last_11 = rgb_of(sequence.value);
    }
    check(colours.foreground == last_10, "the foreground differs from the last OSC 10 written");
    check(colours.background == last_11, "the background differs from the last OSC 11 written");

    // CR LF line ends read as LF.
    std::string crlf;
    for (const char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    check(theme::parse_theme_text(crlf) == colours, "CR LF line ends read differently from LF");

    // The highlight: only with both colours, each channel a fifth of the way
    // from the background to the foreground.
    const std::optional<terminal::Colour> highlight = colours.highlight();
    check(highlight.has_value() == (colours.foreground && colours.background),
          "a highlight without both colours, or none with them");
    if (highlight) {
        check(highlight->kind == terminal::Colour::Kind::rgb, "the highlight is not a direct colour");
        const Rgb f = *colours.foreground;
        const Rgb b = *colours.background;
        const std::uint8_t got[3] = {highlight->red, highlight->green, highlight->blue};
        const std::uint8_t fore[3] = {f.red, f.green, f.blue};
        const std::uint8_t back[3] = {b.red, b.green, b.blue};
        for (int i = 0; i < 3; ++i) {
            check(got[i] == (fore[i] + 4 * back[i]) / 5, "highlight channel not (foreground + 4 background) / 5");
            check(got[i] >= std::min(fore[i], back[i]) && got[i] <= std::max(fore[i], back[i]),
                  "highlight channel outside the background and foreground");
        }
    }
    return 0;
}
