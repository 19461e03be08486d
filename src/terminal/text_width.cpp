#include "terminal/text_width.hpp"

#include <utf8proc.h>

#include "base/text.hpp"

namespace tarsel::terminal {

namespace {

bool is_control(char32_t code_point) {
    return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
}

}  // namespace

std::size_t text_width(std::string_view text) {
    std::size_t width = 0;
    while (!text.empty()) {
        const text::Utf8Step step = text::decode_utf8_step(text);
        // utf8proc follows the East Asian Width property (W and F are 2) and
        // gives 0 for non-spacing marks, format characters such as U+200B
        // and the controls; that is what the terminal advances by.
        width += step.valid ? static_cast<std::size_t>(
                                  utf8proc_charwidth(static_cast<utf8proc_int32_t>(step.code_point)))
                            : 1;
        text.remove_prefix(step.length);
    }
    return width;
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
