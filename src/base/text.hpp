#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Small UTF-8 helpers shared by everything that reads another program's text.
namespace tarsel::text {

bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, putting U+FFFD in place of each invalid sequence (one per
// maximal invalid subpart, as the Unicode standard recommends).
std::string decode_lossy(std::string_view bytes);

// One step of UTF-8 decoding at the start of `bytes` (which must not be
// empty). A valid sequence gives its scalar value and length; an invalid one
// gives valid == false and the length of its maximal invalid subpart (at
// least 1), which is what a lossy decoder replaces by one U+FFFD. A sequence
// cut off by the end of `bytes` is reported with `truncated` set.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
    bool truncated = false;
};
Utf8Step decode_utf8_step(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Strips leading and trailing White_Space characters of a valid UTF-8 text.
std::string_view trim_white_space(std::string_view valid_utf8);

// Splits a valid UTF-8 text into fields at runs of White_Space.
std::vector<std::string_view> split_white_space(std::string_view valid_utf8);

void append_utf8(std::string& out, char32_t code_point);

// The first line of another program's output that is not blank, decoded
// lossily and trimmed of White_Space (a "\r" before the "\n" with it), and
// not one that `skipped` (given the trimmed line) passes over; empty when
// there is none.
std::string first_non_blank_line(std::string_view bytes, bool (*skipped)(std::string_view) = nullptr);

}  // namespace tarsel::text
