#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarsel::text {
namespace {

struct Sequence {
    std::string_view bytes;
    bool valid;
};

// Each sequence is checked at every offset in runs of ASCII on both sides,
// so that it starts, ends or is cut at every place of the eight-byte steps
// over ASCII.
TEST(IsValidUtf8, HoldsAtEveryOffsetInAsciiRuns) {
    const Sequence sequences[] = {
        {"", true},
        {"\xc3\xa9", true},           // é
        {"\xe2\x82\xac", true},       // €
        {"\xf0\x9f\x98\x80", true},   // 😀
        {"\xef\xbf\xbd", true},       // U+FFFD itself
        {"\xe9", false},              // Latin-1 é
        {"\xe2\x82", false},          // cut inside a character
        {"\x80", false},              // lone continuation byte
        {"\xc0\xaf", false},          // overlong '/'
        {"\xe0\x80\xaf", false},      // overlong, three bytes
        {"\xed\xa0\x80", false},      // surrogate U+D800
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xf5\x80\x80\x80", false},  // lead byte never used
        {"\xff", false},
    };
    for (const Sequence& sequence : sequences) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after : {0, 1, 7, 8, 9}) {
                const std::string text =
                    std::string(before, 'a') + std::string(sequence.bytes) + std::string(after, 'b');
                EXPECT_EQ(is_valid_utf8(text), sequence.valid)
                    << "sequence of " << sequence.bytes.size() << " bytes after " << before << " and before " << after
                    << " ASCII bytes";
            }
        }
    }
}

TEST(IsValidUtf8, CharacterCutAtTheEndOfTheTextIsInvalid) {
    for (std::size_t before = 0; before <= 9; ++before) {
        const std::string text = std::string(before, 'a') + "\xf0\x9f\x98";
        EXPECT_FALSE(is_valid_utf8(text)) << before;
        EXPECT_TRUE(is_valid_utf8(text + "\x80")) << before;
    }
}

}  // namespace
}  // namespace tarsel::text
