/*
 * Decodes, checks, builds and cuts up UTF-8 text. decode_utf8_step() is the core: the validator,
 * the lossy decoder and the white-space functions call it and advance by the length it reports,
 * which is at least 1 even for bad input, so a loop over text moves on with each step. It reads
 * the first byte unchecked, so its callers make sure that a byte is left. first_non_blank_line()
 * decodes lossily first, which gives trim_white_space() the valid text it expects.
 */
#include "base/text.hpp"

#include <cstdint>
#include <cstring>

namespace tarsel::text {

Utf8Step decode_utf8_step(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true, false};

    std::size_t length = 0;
    char32_t value = 0;
    // The allowed range of the second byte narrows for E0, ED, F0 and F4 so
    // that overlong forms, surrogates and values above U+10FFFF are rejected
    // (Unicode, table 3-7 "Well-Formed UTF-8 Byte Sequences").
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII; they fall to
    // the last branch with stray continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return {0, 1, false, false};
    }

    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return {0, i, false, true};
        const unsigned char next = byte(i);
        const unsigned char low = i == 1 ? second_low : 0x80;
        const unsigned char high = i == 1 ? second_high : 0xBF;
        // The offending byte is not counted, so the caller decodes it next: E2 41 gives an invalid
        // step of length 1, then a valid 'A'.
        if (next < low || next > high) return {0, i, false, false};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length, true, false};
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // What is checked here (a theme file, the clock's output, the line
        // hyprctl answers a dispatch with) is nearly all ASCII: step over
        // eight ASCII bytes at a time.
        for (std::uint64_t word = 0; at + sizeof word <= bytes.size(); at += sizeof word) {
            // memcpy because `at` need not be aligned for a 64-bit read.
            std::memcpy(&word, bytes.data() + at, sizeof word);
            // A set top bit marks a non-ASCII byte, whatever the byte order. The word is then not
            // skipped, and the decoder takes it one character at a time.
            if ((word & 0x8080808080808080U) != 0) break;
        }
        // The word loop may have used up the text exactly, and the decoder must not get an empty
        // view.
        if (at == bytes.size()) break;
        const Utf8Step step = decode_utf8_step(bytes.substr(at));
        if (!step.valid) return false;
        at += step.length;
    }
    return true;
}

// The range picks the shortest form, one to four bytes: U+FFFD is below 0x10000 and becomes EF BF
// BD. The code point is not checked for surrogates or for being too large.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess: one invalid byte grows to the three bytes of U+FFFD, and the string then
    // grows by itself.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Step step = decode_utf8_step(bytes);
        if (step.valid)
            out.append(bytes.substr(0, step.length));
        else
            append_utf8(out, U'\uFFFD');
        bytes.remove_prefix(step.length);
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Length of the White_Space character at the start of `text`, or 0.
std::size_t leading_space_length(std::string_view text) {
    const Utf8Step step = decode_utf8_step(text);
    return step.valid && is_white_space(step.code_point) ? step.length : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = leading_space_length(text);
        if (length == 0) break;
        text.remove_prefix(length);
    }
    // From the end: step back over continuation bytes to the start of the
    // last character.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // The space must fill the whole tail: for "a" and U+3000, start goes from 3 back to 1, and
        // the length 3 equals 4 - 1. A tail that is no space gives 0, which never matches.
        if (leading_space_length(text.substr(start)) != text.size() - start) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// A field opens at the first character that is not a space and closes at the next space, so runs
// of spaces make no empty fields. The fields are views into `text`, which must outlive them.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t field_start = 0;
    bool in_field = false;
    std::size_t position = 0;
    while (position < text.size()) {
        const Utf8Step step = decode_utf8_step(text.substr(position));
        const bool space = step.valid && is_white_space(step.code_point);
        if (space && in_field) {
            fields.push_back(text.substr(field_start, position - field_start));
            in_field = false;
        } else if (!space && !in_field) {
            field_start = position;
            in_field = true;
        }
        position += step.length;
    }
    // A field that reaches the end of the text has no space after it to close it.
    if (in_field) fields.push_back(text.substr(field_start));
    return fields;
}

std::string first_non_blank_line(std::string_view bytes, bool (*skipped)(std::string_view)) {
    const std::string decoded = decode_lossy(bytes);
    std::string_view rest = decoded;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // Without a newline, `line` is all that was left, and the empty rest ends the loop.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const std::string_view trimmed = trim_white_space(line);
        // The views point into the local `decoded`, so the line is copied out before that string
        // is destroyed.
        if (!trimmed.empty() && (skipped == nullptr || !skipped(trimmed))) return std::string(trimmed);
    }
    return {};
}

}  // namespace tarsel::text
