#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/input_event.hpp"

namespace tarsel::terminal {

// What a parser made of the bytes at the front of the input:
//   complete  - `length` bytes form `event`;
//   partial   - the bytes are the start of a sequence, more are needed;
//   no_match  - the first `length` bytes form no event and are dropped;
//               `sequence_goes_on` says that they are the start of a
//               control sequence longer than the decoder's bound, whose
//               rest must be dropped too.
enum class ParseStatus { complete, partial, no_match };

struct ParseResult {
    ParseStatus status = ParseStatus::no_match;
    std::size_t length = 0;
    std::optional<InputEvent> event;
    bool sequence_goes_on = false;

    static ParseResult complete(std::size_t length, InputEvent event) {
        return {ParseStatus::complete, length, std::move(event)};
    }
    static ParseResult partial() { return {ParseStatus::partial, 0, std::nullopt}; }
    static ParseResult no_match(std::size_t length) { return {ParseStatus::no_match, length, std::nullopt}; }
    static ParseResult too_long(std::size_t length) { return {ParseStatus::no_match, length, std::nullopt, true}; }
};

// Whether the bytes given are everything the terminal has sent so far. It
// decides what the few tails that are a key on their own and also the start
// of a sequence are: a lone ESC is the escape key, and ESC "[" and ESC "O"
// (how CSI and SS3 sequences begin) are "[" and "O" with alt, when nothing
// follows; the start of a sequence when more bytes are already waiting.
enum class InputEnd { all_available, more_waiting };

// Decodes the first event of `bytes` (which must not be empty).
ParseResult parse_input(std::string_view bytes, InputEnd end);

// Turns terminal bytes into input events. No file descriptor: it is fed what
// was read, hands out events in arrival order, and keeps the unfinished tail
// of a sequence for the next feed.
class InputDecoder {
public:
    // The longest escape sequence the decoder waits for. A longer one is
    // junk (no terminal report of the kinds decoded comes close) and is
    // dropped whole, up to its final byte, so the held tail never grows
    // past this and the tail of such a sequence never turns into keys.
    static constexpr std::size_t max_sequence_length = 64;

    void feed(std::string_view bytes, InputEnd end);

    std::optional<InputEvent> next_event();

    // Bytes of an unfinished sequence, waiting for the rest.
    std::string_view held() const { return held_; }

    // True when the held bytes are a key by themselves should nothing follow
    // (a lone ESC, ESC "[" or ESC "O"). A reader gives such a tail a short
    // time to be joined, then feeds nothing with InputEnd::all_available to
    // make it that key. Any other held tail (a report with parameter bytes,
    // part of a UTF-8 character) is waited for until its rest arrives.
    bool held_is_a_key() const;

private:
    // Inside a control sequence that went past the bound: its parameter
    // and intermediate bytes are dropped until its final byte.
    bool skipping_sequence_ = false;
    std::string held_;
    std::deque<InputEvent> events_;
};

}  // namespace tarsel::terminal
