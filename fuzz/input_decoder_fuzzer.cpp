// Terminal input bytes, decoded whole and in pieces. Where the pieces say
// that more bytes are already waiting, a cut changes nothing: the held tail
// of an unfinished sequence joins up with the next piece. Saying instead
// that a piece is all there is matters only to an ESC, ESC [ or ESC O left
// alone at its end, which then is the escape key, alt-[ or alt-O. The held tail never grows past the
// decoder's bound, and an over-long control sequence is dropped whole, its
// tail never turning into keys.
//
// Input: one byte that seeds how the rest is cut, then the terminal bytes.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "terminal/input_decoder.hpp"

using namespace tarsel;
using fuzz::check;
using fuzz::fail;
using terminal::InputDecoder;
using terminal::InputEnd;
using terminal::InputEvent;

namespace {

using Events = std::vector<InputEvent>;

void drain(InputDecoder& decoder, Events& events) {
    while (auto event = decoder.next_event()) events.push_back(std::move(*event));
}

void check_held(const InputDecoder& decoder) {
    if (decoder.held().size() > InputDecoder::max_sequence_length)
        fail("held tail of " + std::to_string(decoder.held().size()) + " bytes, past the bound");
}

Events decode_whole(std::string_view bytes, std::string& held) {
    InputDecoder decoder;
    decoder.feed(bytes, InputEnd::all_available);
    check_held(decoder);
    Events events;
    drain(decoder, events);
    held = decoder.held();
    return events;
}

// Cut points from a small generator seeded by the input, so that the fuzzer
// explores cuts by changing one byte.
std::vector<std::string_view> pieces(std::string_view bytes, std::uint8_t seed) {
    std::minstd_rand generator(seed + 1u);
    // Mostly short pieces, where sequences are cut inside; sometimes long.
    std::uniform_int_distribution<std::size_t> length(0, seed % 4 == 0 ? 80 : 6);
    std::vector<std::string_view> result;
    while (!bytes.empty()) {
        const std::size_t take = std::min(length(generator), bytes.size());
        result.push_back(bytes.substr(0, take));
        bytes.remove_prefix(take);
    }
    return result;
}

// Every event is one the tables can give.
void check_event(const InputEvent& event) {
    using terminal::Key;
    if (const auto* key = std::get_if<terminal::KeyEvent>(&event)) {
        if (key->key == Key::character) {
            const char32_t c = key->character;
            check(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF), "a character that is no Unicode scalar value");
        } else {
            check(key->character == 0, "a character code on a key that is no character");
        }
        if (key->key == Key::function)
            check(key->function_number >= 1 && key->function_number <= 20, "function key number out of range");
        else
            check(key->function_number == 0, "a function number on a key that is no function key");
        check(key->modifiers <= 63, "modifier bits beyond meta");
    } else if (const auto* mouse = std::get_if<terminal::MouseEvent>(&event)) {
        using terminal::modifier::alt;
        using terminal::modifier::control;
        using terminal::modifier::shift;
        check((mouse->modifiers & ~(shift | alt | control)) == 0, "a mouse event with a modifier it cannot carry");
        const bool has_button = mouse->action == terminal::MouseAction::button_down ||
                                mouse->action == terminal::MouseAction::button_up ||
                                mouse->action == terminal::MouseAction::drag;
        check(has_button == (mouse->button != terminal::MouseButton::none),
              "a mouse button on an action without one, or none on one with");
    }
}

bool is_key_by_itself(std::string_view bytes) { return bytes == "\x1b" || bytes == "\x1b[" || bytes == "\x1bO"; }

// The contract of one parse: complete and no-match consume at least one
// byte and no more than given, partial consumes none and is only ever the
// start of something shorter than the bound.
void check_parse(std::string_view bytes, InputEnd end) {
    const terminal::ParseResult result = terminal::parse_input(bytes, end);
    switch (result.status) {
        case terminal::ParseStatus::complete:
            check(result.length >= 1 && result.length <= bytes.size() && result.event.has_value(),
                  "complete parse with a bad length or without an event");
            check(!result.sequence_goes_on, "complete parse of a sequence that goes on");
            break;
        case terminal::ParseStatus::no_match:
            check(result.length >= 1 && result.length <= bytes.size() && !result.event.has_value(),
                  "no-match parse with a bad length or with an event");
            break;
        case terminal::ParseStatus::partial:
            check(result.length == 0 && !result.event.has_value(), "partial parse that consumed bytes");
            check(bytes.size() < InputDecoder::max_sequence_length, "partial parse of bytes as long as the bound");
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t seed = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string whole_held;
    const Events whole = decode_whole(bytes, whole_held);
    check(whole.size() <= bytes.size(), "more events than bytes");
    for (const InputEvent& event : whole) check_event(event);

    if (!bytes.empty()) {
        check_parse(bytes, InputEnd::all_available);
        check_parse(bytes, InputEnd::more_waiting);
        // Whether more bytes are waiting decides nothing but the tails that
        // are a key by themselves: a lone ESC, ESC [ and ESC O.
        if (!is_key_by_itself(bytes)) {
            const auto a = terminal::parse_input(bytes, InputEnd::all_available);
            const auto b = terminal::parse_input(bytes, InputEnd::more_waiting);
            check(a.status == b.status && a.length == b.length && a.event == b.event &&
                      a.sequence_goes_on == b.sequence_goes_on,
                  "the end of the input changed a parse other than of a lone ESC");
        }
    }

    // In pieces, each but the last said to have more bytes waiting: the same
    // events, the same tail held at the end.
    {
        InputDecoder decoder;
        Events events;
        const std::vector<std::string_view> cut = pieces(bytes, seed);
        for (std::size_t i = 0; i < cut.size(); ++i) {
            decoder.feed(cut[i], i + 1 == cut.size() ? InputEnd::all_available : InputEnd::more_waiting);
            check_held(decoder);
            drain(decoder, events);
        }
        if (cut.empty()) decoder.feed({}, InputEnd::all_available);
        drain(decoder, events);
        check(events == whole, "pieces fed with more bytes waiting decode differently from the whole");
        check(decoder.held() == whole_held, "pieces leave another tail held than the whole");
    }

    // One byte at a time.
    {
        InputDecoder decoder;
        Events events;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            decoder.feed(bytes.substr(i, 1), i + 1 == bytes.size() ? InputEnd::all_available : InputEnd::more_waiting);
            check_held(decoder);
            // Only those tails may end the wait for more bytes early; a
            // longer one (a report cut inside) must never.
            check(decoder.held_is_a_key() == is_key_by_itself(decoder.held()),
                  "held tail " + fuzz::quoted(decoder.held()) + " wrongly said to be a key or not");
            drain(decoder, events);
        }
        check(events == whole, "bytes fed one at a time decode differently from the whole");
    }

    // Pieces that each say they are all there is: the same as saying more is
    // waiting and then, with nothing more, that it was all.
    {
        InputDecoder reads;
        InputDecoder waiting;
        std::minstd_rand generator(seed);
        const std::vector<std::string_view> cut = pieces(bytes, static_cast<std::uint8_t>(seed ^ 0x5A));
        for (const std::string_view piece : cut) {
            const bool all = (generator() & 1) != 0;
            reads.feed(piece, all ? InputEnd::all_available : InputEnd::more_waiting);
            waiting.feed(piece, InputEnd::more_waiting);
            if (all) waiting.feed({}, InputEnd::all_available);
            Events from_reads;
            Events from_waiting;
            drain(reads, from_reads);
            drain(waiting, from_waiting);
            check(from_reads == from_waiting, "a piece said to be all decodes unlike more-waiting then end");
            check(reads.held() == waiting.held(), "a piece said to be all holds another tail");
            check_held(reads);
        }
    }

    // An over-long control sequence in front is dropped whole, up to its
    // final byte: what follows decodes exactly as on its own.
    {
        std::minstd_rand generator(seed);
        std::string overlong = "\x1b[";
        // Parameter bytes (0x30 to 0x3F), then intermediate bytes (0x20 to
        // 0x2F), together longer than the bound allows.
        const std::size_t body = InputDecoder::max_sequence_length + generator() % 200;
        const std::size_t parameters = generator() % (body + 1);
        for (std::size_t i = 0; i < body; ++i)
            overlong += static_cast<char>((i < parameters ? 0x30 : 0x20) + generator() % 16);
        overlong += static_cast<char>(0x40 + generator() % 63);  // the final byte
        std::string held;
        const Events after = decode_whole(overlong + std::string(bytes), held);
        check(after == whole, "an over-long sequence in front changed the events after it");
        check(held == whole_held, "an over-long sequence in front changed the tail held");
    }
    return 0;
}
