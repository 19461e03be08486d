#include "terminal/text_width.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "base/text.hpp"

namespace tarsel::terminal {

namespace {

// VARIATION SELECTOR-16, which asks for the emoji presentation of the
// character before it.
constexpr char32_t emoji_presentation_selector = U'\uFE0F';

bool is_control(char32_t code_point) { return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F); }

// The running width of a text read character by character. Measuring and
// cutting share it, so a cut text is exactly as wide as it is measured.
class WidthCounter {
public:
    // The width once the character of `step` is added.
    std::size_t add(const text::Utf8Step& step) {
        if (step.valid && step.code_point >= 0x20 && step.code_point < 0x7F) {
            // Printable ASCII, nearly every character the bar draws, is one
            // column: no need to look it up.
            width_ += 1;
            previous_ = 1;
        } else if (!step.valid) {
            // Shown as U+FFFD, which no selector follows.
            width_ += 1;
            previous_ = 0;
        } else if (step.code_point == emoji_presentation_selector) {
            // The character before is drawn as an emoji, two columns wide,
            // however utf8proc counts it alone.
            if (previous_ == 1) ++width_;
            previous_ = 0;
        } else {
            // utf8proc follows the East Asian Width property (W and F are 2)
            // and gives 0 for non-spacing marks, format characters such as
            // U+200B and the controls; that is what the terminal advances by.
            const auto columns = static_cast<std::size_t>(
                std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(step.code_point))));
            width_ += columns;
            previous_ = columns;
        }
        return width_;
    }

private:
    std::size_t width_ = 0;
    // Columns of the character just before, which U+FE0F may widen.
    std::size_t previous_ = 0;
};

}  // namespace

std::size_t text_width(std::string_view text) {
    WidthCounter counter;
    std::size_t width = 0;
    while (!text.empty()) {
        const text::Utf8Step step = text::decode_utf8_step(text);
        width = counter.add(step);
        text.remove_prefix(step.length);
    }
    return width;
}

std::size_t fitting_prefix_length(std::string_view text, std::size_t columns) {
    WidthCounter counter;
    std::size_t end = 0;
    while (end < text.size()) {
        const text::Utf8Step step = text::decode_utf8_step(text.substr(end));
        if (counter.add(step) > columns) break;
        end += step.length;
    }
    return end;
}

std::string replace_control_characters(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    while (!text.empty()) {
        const text::Utf8Step step = text::decode_utf8_step(text);
        // A line feed, tab or escape written as is would break the bar's one
        // line or start a sequence the terminal acts on; C1 controls (U+0080
        // to U+009F) are the eight-bit forms of such introducers.
        if (step.valid && !is_control(step.code_point))
            safe.append(text.substr(0, step.length));
        else
            text::append_utf8(safe, U'\uFFFD');
        text.remove_prefix(step.length);
    }
    return safe;
}

}  // namespace tarsel::terminal
