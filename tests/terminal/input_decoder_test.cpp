/*
 * Feeds bytes to `InputDecoder` and compares the events that come out with tables of expected
 * ones. The same table is used for whole inputs and for inputs cut in two or into single bytes,
 * since the cuts must not change the result. `InputEnd` tells the decoder whether more bytes are
 * waiting, which decides whether a trailing escape is held or becomes a key. Further tests cover
 * held tails, the length bound and random bytes. Most of them drain the events after a feed and
 * then look at `held` for what is left undecoded.
 */
#include "terminal/input_decoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "event_printing.hpp"

namespace tarsel::terminal {
namespace {

using Events = std::vector<InputEvent>;
using namespace std::string_literals;

// Short names for the modifier bits, which keep the table rows readable and are combined with the
// bitwise or.
constexpr std::uint8_t shift = modifier::shift;
constexpr std::uint8_t alt = modifier::alt;
constexpr std::uint8_t control = modifier::control;

// The character and the function number are 0 for named keys. Events are compared whole, so a
// decoder that left a stray value in either field would fail the rows.
KeyEvent key(Key which, std::uint8_t modifiers = 0, KeyPhase phase = KeyPhase::press) {
    return KeyEvent{which, 0, 0, modifiers, phase};
}
// The code point is the character as typed, with its case kept: "Q" is expected as U'Q' together
// with shift, not as a lowercase q with shift.
KeyEvent character(char32_t code_point, std::uint8_t modifiers = 0) {
    return KeyEvent{Key::character, code_point, 0, modifiers, KeyPhase::press};
}
KeyEvent function_key(std::uint8_t number, std::uint8_t modifiers = 0) {
    return KeyEvent{Key::function, 0, number, modifiers, KeyPhase::press};
}
MouseEvent mouse(MouseAction action, MouseButton button, std::uint16_t column, std::uint16_t row,
                 std::uint8_t modifiers = 0) {
    return MouseEvent{action, button, column, row, modifiers};
}

// Takes events until the decoder has none ready. Bytes of an unfinished sequence stay in the
// decoder, so a later feed can complete them.
Events drain(InputDecoder& decoder) {
    Events events;
    while (auto event = decoder.next_event()) events.push_back(std::move(*event));
    return events;
}

// Decodes with a new decoder and everything said to have arrived, which serves as the reference
// for the random inputs.
Events decode_whole(std::string_view bytes) {
    InputDecoder decoder;
    decoder.feed(bytes, InputEnd::all_available);
    return drain(decoder);
}

// `bytes` is a std::string so that it can contain a NUL, which the row for control space builds
// with the s suffix. An empty `expected` means that the input must be swallowed without an event.
struct Row {
    const char* name;
    std::string bytes;
    Events expected;
};

// One row per line of the xterm tables the decoder mirrors, with the edges
// (first and last entries, neighbours that must give nothing).
const std::vector<Row>& decoding_table() {
    using enum MouseAction;
    using enum MouseButton;
    // Numbers on the wire are offset. A modifier number is one more than its bit mask: 64 stands
    // for 63, all six bits, and both 0 and 1 mean none. Coordinates count from 1 in reports and
    // from 0 in events, so column 12 becomes 11, and a reported 0 stays 0 instead of wrapping. X10
    // coordinates add 32 on top: byte 0x2c is 44, and 44 - 33 gives column 11. Rows with a "q"
    // after a rejected sequence show that decoding resumes at the right byte.
    static const std::vector<Row> rows = {
        // Single bytes.
        {"carriage return is enter", "\r", {key(Key::enter)}},
        {"line feed is control j", "\n", {character(U'j', control)}},
        {"tab", "\t", {key(Key::tab)}},
        {"delete byte is backspace", "\x7f", {key(Key::backspace)}},
        {"0x01 is control a", "\x01", {character(U'a', control)}},
        {"0x11 is control q", "\x11", {character(U'q', control)}},
        {"0x1a is control z", "\x1a", {character(U'z', control)}},
        {"0x1c is control 4", "\x1c", {character(U'4', control)}},
        {"0x1f is control 7", "\x1f", {character(U'7', control)}},
        {"NUL is control space", "\0"s, {character(U' ', control)}},
        {"plain letter", "q", {character(U'q')}},
        {"uppercase letter has shift", "Q", {character(U'Q', shift)}},
        {"digit", "7", {character(U'7')}},
        {"two-byte character", "\xc3\xa9", {character(U'\u00e9')}},
        {"two-byte uppercase letter has shift", "\xc3\x89", {character(U'\u00c9', shift)}},
        {"three-byte character", "\xe2\x82\xac", {character(U'\u20ac')}},
        {"four-byte character", "\xf0\x9f\x99\x82", {character(U'\U0001F642')}},
        {"invalid UTF-8 gives nothing", "\xff", {}},
        {"stray continuation byte gives nothing", "\x80", {}},
        {"invalid UTF-8 then a key", "\xff\xc3q", {character(U'q')}},
        // Escape.
        {"lone escape", "\x1b", {key(Key::escape)}},
        {"escape then [ alone is alt [", "\x1b[", {character(U'[', alt)}},
        {"escape then O alone is alt shift O", "\x1bO", {character(U'O', shift | alt)}},
        {"double escape", "\x1b\x1b", {key(Key::escape)}},
        {"escape then q is alt q", "\x1bq", {character(U'q', alt)}},
        {"escape then Q is alt shift Q", "\x1bQ", {character(U'Q', shift | alt)}},
        {"escape then enter", "\x1b\r", {key(Key::enter, alt)}},
        {"escape then control a", "\x1b\x01", {character(U'a', control | alt)}},
        {"escape then a UTF-8 character", "\x1b\xc3\xa9", {character(U'\u00e9', alt)}},
        {"escape then invalid UTF-8", "\x1b\xffq", {character(U'q')}},
        // SS3.
        {"SS3 A", "\x1bOA", {key(Key::up)}},
        {"SS3 B", "\x1bOB", {key(Key::down)}},
        {"SS3 C", "\x1bOC", {key(Key::right)}},
        {"SS3 D", "\x1bOD", {key(Key::left)}},
        {"SS3 H", "\x1bOH", {key(Key::home)}},
        {"SS3 F", "\x1bOF", {key(Key::end)}},
        {"SS3 E between the arrows and end", "\x1bOEq", {character(U'q')}},
        {"SS3 P", "\x1bOP", {function_key(1)}},
        {"SS3 Q", "\x1bOQ", {function_key(2)}},
        {"SS3 R", "\x1bOR", {function_key(3)}},
        {"SS3 S", "\x1bOS", {function_key(4)}},
        {"SS3 T after F4", "\x1bOTq", {character(U'q')}},
        {"SS3 outside the table", "\x1bOxq", {character(U'q')}},
        // CSI without parameters.
        {"CSI A", "\x1b[A", {key(Key::up)}},
        {"CSI B", "\x1b[B", {key(Key::down)}},
        {"CSI C", "\x1b[C", {key(Key::right)}},
        {"CSI D", "\x1b[D", {key(Key::left)}},
        {"CSI H", "\x1b[H", {key(Key::home)}},
        {"CSI F", "\x1b[F", {key(Key::end)}},
        {"CSI Z is back-tab with shift", "\x1b[Z", {key(Key::back_tab, shift)}},
        {"CSI P", "\x1b[P", {function_key(1)}},
        {"CSI Q", "\x1b[Q", {function_key(2)}},
        {"CSI S", "\x1b[S", {function_key(4)}},
        {"CSI R is not a key", "\x1b[R", {}},
        {"focus gained", "\x1b[I", {FocusGained{}}},
        {"focus lost", "\x1b[O", {FocusLost{}}},
        {"console F1", "\x1b[[A", {function_key(1)}},
        {"console F5", "\x1b[[E", {function_key(5)}},
        {"console outside the table", "\x1b[[Fq", {character(U'q')}},
        // Numbered keys.
        {"CSI 1 ~", "\x1b[1~", {key(Key::home)}},
        {"CSI 2 ~", "\x1b[2~", {key(Key::insert)}},
        {"CSI 3 ~", "\x1b[3~", {key(Key::delete_key)}},
        {"CSI 4 ~", "\x1b[4~", {key(Key::end)}},
        {"CSI 5 ~", "\x1b[5~", {key(Key::page_up)}},
        {"CSI 6 ~", "\x1b[6~", {key(Key::page_down)}},
        {"CSI 15 ~", "\x1b[15~", {function_key(5)}},
        {"CSI 17 ~", "\x1b[17~", {function_key(6)}},
        {"CSI 24 ~", "\x1b[24~", {function_key(12)}},
        {"CSI 16 ~ is a gap", "\x1b[16~", {}},
        {"CSI 0 ~", "\x1b[0~", {}},
        // Modifier form.
        {"control up", "\x1b[1;5A", {key(Key::up, control)}},
        {"shift down without a first number", "\x1b[;2B", {key(Key::down, shift)}},
        {"alt right", "\x1b[1;3C", {key(Key::right, alt)}},
        {"all six modifiers", "\x1b[1;64D", {key(Key::left, 63)}},
        {"modifier number 1 is none", "\x1b[1;1H", {key(Key::home)}},
        {"modifier number 0 is none", "\x1b[1;0F", {key(Key::end)}},
        {"shift F1", "\x1b[1;2P", {function_key(1, shift)}},
        {"alt F2", "\x1b[1;3Q", {function_key(2, alt)}},
        {"control F3", "\x1b[1;5R", {function_key(3, control)}},
        {"control F4", "\x1b[1;5S", {function_key(4, control)}},
        {"event type 1 is press", "\x1b[1;5:1A", {key(Key::up, control)}},
        {"event type 2 is repeat", "\x1b[1;5:2A", {key(Key::up, control, KeyPhase::repeat)}},
        {"event type 3 is release", "\x1b[1;5:3A", {key(Key::up, control, KeyPhase::release)}},
        {"modifier form with another final", "\x1b[1;5X", {}},
        {"modifier form on a numbered key", "\x1b[3;5~", {}},
        // X10 mouse.
        {"X10 press", "\x1b[M\x20\x2c\x21", {mouse(button_down, left, 11, 0)}},
        {"X10 release", "\x1b[M\x23\x21\x21", {mouse(button_up, left, 0, 0)}},
        {"X10 scroll up", "\x1b[M\x60\x21\x21", {mouse(scroll_up, none, 0, 0)}},
        {"X10 high coordinates", "\x1b[M\x20\xff\xff", {mouse(button_down, left, 222, 222)}},
        {"X10 coordinates below 32 stay at 0", "\x1b[M\x20\x10\x20", {mouse(button_down, left, 0, 0)}},
        {"X10 button byte below 32", "\x1b[M\x1f\x21\x21q", {character(U'q')}},
        // SGR mouse.
        {"SGR press", "\x1b[<0;12;1M", {mouse(button_down, left, 11, 0)}},
        {"SGR release", "\x1b[<0;12;1m", {mouse(button_up, left, 11, 0)}},
        {"SGR motion", "\x1b[<35;12;1M", {mouse(move, none, 11, 0)}},
        {"SGR middle", "\x1b[<1;1;1M", {mouse(button_down, middle, 0, 0)}},
        {"SGR right", "\x1b[<2;3;4M", {mouse(button_down, right, 2, 3)}},
        {"SGR right release", "\x1b[<2;3;4m", {mouse(button_up, right, 2, 3)}},
        {"SGR button 3", "\x1b[<3;1;1M", {mouse(button_up, left, 0, 0)}},
        {"SGR left drag", "\x1b[<32;5;6M", {mouse(drag, left, 4, 5)}},
        {"SGR right drag", "\x1b[<34;5;6M", {mouse(drag, right, 4, 5)}},
        {"SGR scroll up", "\x1b[<64;1;1M", {mouse(scroll_up, none, 0, 0)}},
        {"SGR scroll down", "\x1b[<65;1;1M", {mouse(scroll_down, none, 0, 0)}},
        {"SGR scroll left", "\x1b[<66;1;1M", {mouse(scroll_left, none, 0, 0)}},
        {"SGR scroll right", "\x1b[<67;1;1M", {mouse(scroll_right, none, 0, 0)}},
        {"SGR scroll with drag bit is motion", "\x1b[<96;1;1M", {mouse(move, none, 0, 0)}},
        {"SGR button 6 dragging", "\x1b[<98;1;1M", {}},
        {"SGR button 8", "\x1b[<128;1;1M", {}},
        {"SGR modifiers", "\x1b[<28;1;1M", {mouse(button_down, left, 0, 0, shift | alt | control)}},
        {"SGR largest coordinates", "\x1b[<0;65535;65535M", {mouse(button_down, left, 65534, 65534)}},
        {"SGR coordinate past 16 bits", "\x1b[<0;65536;1M", {}},
        {"SGR button code past 8 bits", "\x1b[<256;1;1M", {}},
        {"SGR coordinate 0 does not wrap", "\x1b[<0;0;0M", {mouse(button_down, left, 0, 0)}},
        {"SGR with two fields", "\x1b[<0;1M", {}},
        {"SGR with an empty field", "\x1b[<0;;1M", {}},
        {"SGR with another final", "\x1b[<0;1;1X", {}},
        // urxvt mouse.
        {"urxvt press", "\x1b[32;12;1M", {mouse(button_down, left, 11, 0)}},
        {"urxvt release", "\x1b[35;12;1M", {mouse(button_up, left, 11, 0)}},
        {"urxvt scroll down", "\x1b[97;2;2M", {mouse(scroll_down, none, 1, 1)}},
        {"urxvt first field below 32", "\x1b[31;1;1M", {}},
        // Junk and several events.
        {"unknown CSI then a key", "\x1b[Xq", {character(U'q')}},
        {"CSI with an intermediate byte", "\x1b[1$Aq", {character(U'q')}},
        {"broken CSI then a valid one", "\x1b[12\x1b[A", {key(Key::up)}},
        {"too many parameters", "\x1b[1;2;3;4;5Aq", {character(U'q')}},
        {"three keys", "abc", {character(U'a'), character(U'b'), character(U'c')}},
        {"click press and release",
         "\x1b[<0;3;1M\x1b[<0;3;1m",
         {mouse(button_down, left, 2, 0), mouse(button_up, left, 2, 0)}},
        {"double escape between sequences",
         "\x1b[A\x1b\x1b[B",
         {key(Key::up), key(Key::escape), character(U'['), character(U'B', shift)}},
    };
    // The table is a static local, so it is built once and the returned reference stays valid for
    // every test that walks it.
    return rows;
}

TEST(InputDecoder, DecodesEveryTableRow) {
    for (const Row& row : decoding_table()) {
        SCOPED_TRACE(row.name);
        // A new decoder for each row keeps bytes or events left by a failing row from spoiling the
        // next one.
        InputDecoder decoder;
        decoder.feed(row.bytes, InputEnd::all_available);
        EXPECT_EQ(drain(decoder), row.expected);
        // A row whose events are right can still leave bytes behind, and those would be glued to
        // the user's next key.
        EXPECT_EQ(decoder.held(), "") << "bytes held after a complete input";
    }
}

// Feeds `bytes` in the given pieces; every piece but the last says more
// bytes are waiting, the last that everything has arrived.
Events decode_in_pieces(std::string_view bytes, const std::vector<std::size_t>& cuts, bool pieces_are_reads) {
    // Events are drained once, after the last piece, so the decoder must queue those completed by
    // earlier pieces as well as keep unfinished bytes between feeds.
    InputDecoder decoder;
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        // The cuts are offsets into the whole input and must rise, because the length is taken as
        // the difference from the previous cut. Cuts 1 and 3 of a five-byte input give pieces of
        // 1, 2 and 2 bytes.
        const std::string_view piece = bytes.substr(start, cut - start);
        // As separate reads, each piece is all there was at the time, which
        // matters only to an ESC at the end of a piece.
        decoder.feed(piece, pieces_are_reads ? InputEnd::all_available : InputEnd::more_waiting);
        start = cut;
    }
    // What follows the last cut is fed as the final piece. Without cuts that is the whole input.
    decoder.feed(bytes.substr(start), InputEnd::all_available);
    return drain(decoder);
}

TEST(InputDecoder, AnySplitGivesTheSameEvents) {
    for (const Row& row : decoding_table()) {
        SCOPED_TRACE(row.name);
        const std::string& bytes = row.bytes;
        std::vector<std::size_t> every_byte;
        // Cuts run from 1 to size - 1, so both pieces have at least one byte. A row of a single
        // byte has no cut and is checked only by the call after the loop.
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            // With more bytes announced, even a cut right after an ESC must leave the sequence
            // intact.
            EXPECT_EQ(decode_in_pieces(bytes, {cut}, false), row.expected);
            // A read that ends just after an ESC, an ESC [ or an ESC O makes
            // them a key; everywhere else, separate reads join up.
            const bool ends_in_key = bytes[cut - 1] == '\x1b' || (cut >= 2 && bytes[cut - 2] == '\x1b' &&
                                                                  (bytes[cut - 1] == '[' || bytes[cut - 1] == 'O'));
            // For ESC [ A both cuts are left out, as they fall after ESC and after ESC [. For ESC
            // [ 1 ; 5 A the cuts from 3 on are tried as separate reads, and the held start has to
            // join the rest.
            if (!ends_in_key) {
                EXPECT_EQ(decode_in_pieces(bytes, {cut}, true), row.expected);
            }
            every_byte.push_back(cut);
        }
        // By now `every_byte` holds all the inner offsets of the row, so each piece is one byte
        // long.
        EXPECT_EQ(decode_in_pieces(bytes, every_byte, false), row.expected) << "fed one byte at a time";
    }
}

TEST(InputDecoder, EscapeAtTheEndOfAReadIsTheEscapeKey) {
    InputDecoder decoder;
    decoder.feed("\x1b", InputEnd::all_available);
    EXPECT_EQ(drain(decoder), Events{key(Key::escape)});
    decoder.feed("[A", InputEnd::all_available);
    // The escape has already been given out as a key, so the rest cannot join it to form the up
    // arrow. It arrives as two typed characters, the uppercase one with shift.
    EXPECT_EQ(drain(decoder), (Events{character(U'['), character(U'A', shift)}));

    decoder.feed("\x1b", InputEnd::more_waiting);
    // The same byte with more announced gives no event yet, and the following "[A" completes it to
    // the up arrow.
    EXPECT_EQ(drain(decoder), Events{});
    EXPECT_EQ(decoder.held(), "\x1b");
    decoder.feed("[A", InputEnd::all_available);
    EXPECT_EQ(drain(decoder), Events{key(Key::up)});
}

// Held tails as a reader sees them when the terminal goes quiet. Only those
// that are a key by themselves say so, and only they become that key when
// the reader then says nothing more is coming; every other tail stays held
// for its rest. Whatever comes after a key made so is decoded afresh.
TEST(InputDecoder, OnlyATailThatIsAKeyByItselfIsEndedByTheReader) {
    // `tail` is what the decoder holds when input pauses, and `then` is what arrives later.
    // `after` is what that later input gives, either alone or joined to the held tail.
    struct Case {
        const char* name;
        std::string tail;
        Events when_ended;  // empty: the tail is no key and stays held
        std::string then;
        Events after;
    };
    // The first three tails are the ones that can stand alone. After "escape [" has been ended as
    // alt [, a following "A" is only a typed letter. The tail "ESC [ 1 ; 5" stays held instead, so
    // the same "A" completes it to control up.
    const Case cases[] = {
        {"lone escape", "\x1b", {key(Key::escape)}, "[A", {character(U'['), character(U'A', shift)}},
        {"escape [", "\x1b[", {character(U'[', alt)}, "A", {character(U'A', shift)}},
        {"escape O", "\x1bO", {character(U'O', shift | alt)}, "A", {character(U'A', shift)}},
        {"report opened", "\x1b[<", {}, "0;12;1M", {mouse(MouseAction::button_down, MouseButton::left, 11, 0)}},
        {"report at a separator", "\x1b[<0;", {}, "12;1M", {mouse(MouseAction::button_down, MouseButton::left, 11, 0)}},
        {"modifier form", "\x1b[1;5", {}, "A", {key(Key::up, control)}},
        {"escape then half a character", "\x1b\xc3", {}, "\xa9", {character(U'\u00e9', alt)}},
        {"half a character", "\xc3", {}, "\xa9", {character(U'\u00e9')}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        InputDecoder decoder;
        decoder.feed(test.tail, InputEnd::more_waiting);
        EXPECT_EQ(drain(decoder), Events{});
        EXPECT_EQ(decoder.held(), test.tail);
        // This has to be asked before the ending feed below, which uses up a tail that is a key.
        EXPECT_EQ(decoder.held_is_a_key(), !test.when_ended.empty());

        // An empty piece adds no bytes and only changes what is known about the end of the input.
        // That alone must be enough to turn a held escape into a key.
        decoder.feed({}, InputEnd::all_available);
        EXPECT_EQ(drain(decoder), test.when_ended);
        // A tail that is no key has to survive the ending feed byte for byte, or the rest that
        // arrives below could not complete it.
        EXPECT_EQ(decoder.held(), test.when_ended.empty() ? test.tail : "");
        EXPECT_FALSE(decoder.held_is_a_key());

        // More input is announced again, yet nothing may stay held afterwards: each `then`
        // finishes its sequence or character, or consists of plain characters.
        decoder.feed(test.then, InputEnd::more_waiting);
        EXPECT_EQ(drain(decoder), test.after);
        EXPECT_EQ(decoder.held(), "");
    }
    // A decoder without input must answer false, so a reader that asks after every pause does not
    // end a key that is not there.
    EXPECT_FALSE(InputDecoder{}.held_is_a_key()) << "nothing held";
}

TEST(InputDecoder, UnfinishedSequenceIsHeldUntilTheRestArrives) {
    InputDecoder decoder;
    // Having read all that was available does not end this sequence. The statement settles only
    // tails that are keys by themselves, and a partly read mouse report is none, so "q" comes out
    // and the report waits.
    decoder.feed("q\x1b[<0;12", InputEnd::all_available);
    EXPECT_EQ(drain(decoder), Events{character(U'q')});
    EXPECT_EQ(decoder.held(), "\x1b[<0;12");
    decoder.feed(";1M", InputEnd::all_available);
    EXPECT_EQ(drain(decoder), Events{mouse(MouseAction::button_down, MouseButton::left, 11, 0)});
    EXPECT_EQ(decoder.held(), "");
}

// A control sequence longer than the bound is dropped whole, up to its final
// byte, however it arrives: its tail must never turn into keys ("q" quits
// the bar). A byte that cannot belong to a sequence ends it and is decoded.
TEST(InputDecoder, OverlongSequenceIsDroppedWhole) {
    // The two bytes ESC [ and 62 digits make 64 bytes with no final byte yet, so whatever comes
    // next goes past the bound.
    const std::string overlong = "\x1b[" + std::string(62, '1');  // exactly the bound
    struct Case {
        const char* name;
        std::string bytes;
        Events expected;
    };
    // The last case fits exactly: 4 bytes of opening, 58 zeros, "2" and "A" make 64, and the
    // zero-padded modifier number is still 2, which is shift. In the first case "q" would be byte
    // 65, so it is swallowed as the final byte of the dropped sequence. The "x" rows show that
    // dropping stops right after the final byte, and the two "ended by" rows show that an ESC or a
    // control byte is not swallowed with it.
    const std::vector<Case> cases{
        {"final byte q", overlong + "q\x1b[A", Events{key(Key::up)}},
        {"very long", "\x1b[" + std::string(500, '1') + ";2q" + "x", Events{character(U'x')}},
        {"intermediate bytes", overlong + "  !q" + "x", Events{character(U'x')}},
        {"ended by escape", overlong + "\x1b[A", Events{key(Key::up)}},
        {"ended by a control byte", overlong + "\x11", Events{character(U'q', control)}},
        {"at the bound is a whole sequence", "\x1b[1;" + std::string(58, '0') + "2A", Events{key(Key::up, shift)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and one byte at a time with more bytes said to be waiting,
        // so that the held tail really reaches the bound.
        InputDecoder whole;
        whole.feed(c.bytes, InputEnd::all_available);
        EXPECT_EQ(drain(whole), c.expected);
        InputDecoder bytewise;
        Events events;
        for (std::size_t at = 0; at < c.bytes.size(); ++at) {
            // Only the last byte is marked as the end, so the decoder never takes a pause between
            // two bytes for the end of a key.
            const bool last = at + 1 == c.bytes.size();
            bytewise.feed(std::string_view(c.bytes).substr(at, 1),
                          last ? InputEnd::all_available : InputEnd::more_waiting);
            // Checked after every byte, as the held bytes must not grow even while a 500-digit
            // sequence is being dropped.
            ASSERT_LE(bytewise.held().size(), InputDecoder::max_sequence_length);
            // Events are collected byte by byte here, so the comparison below also notices a key
            // that slips out in the middle of a dropped sequence.
            for (const InputEvent& event : drain(bytewise)) events.push_back(event);
        }
        EXPECT_EQ(events, c.expected);
    }
}

TEST(InputDecoder, ArbitraryBytesDecodeTheSameHoweverTheyAreCut) {
    // Bytes drawn mostly from those that make up sequences, so the parsers
    // see many near-misses. Under the sanitizers this also shows that no
    // input reads out of bounds.
    const std::string alphabet = "\x1b\x1b\x1b[[[<<;;;;0123456789MmOA~:$\xc3\xa9\xff\x80\r\n\x01 q";
    // The fixed seed repeats the same inputs on each run with the same standard library, so the
    // round number in a failure message is enough to find the input again.
    std::mt19937 generator(20240611);
    // The distribution includes both of its bounds, hence the last valid index. Characters listed
    // several times in the alphabet are drawn more often, which makes openings and separators
    // frequent.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> any_byte(0, 255);
    // About one byte in ten is drawn from all 256 values, so bytes outside the alphabet turn up in
    // the middle of sequences too.
    std::bernoulli_distribution use_any(0.1);
    // A piece has at least one byte, so the cuts below rise strictly and the loop that makes them
    // ends.
    std::uniform_int_distribution<std::size_t> piece(1, 12);
    for (int round = 0; round < 200; ++round) {
        std::string bytes;
        for (int i = 0; i < 300; ++i)
            bytes += use_any(generator) ? static_cast<char>(any_byte(generator)) : alphabet[pick(generator)];
        std::vector<std::size_t> cuts;
        // Cutting stops before the end of the input, which leaves at least one byte for the final
        // feed that says everything has arrived.
        for (std::size_t cut = piece(generator); cut < bytes.size(); cut += piece(generator)) cuts.push_back(cut);

        InputDecoder decoder;
        std::size_t start = 0;
        for (const std::size_t cut : cuts) {
            // The piece is a temporary string that is gone after this statement, so the test
            // relies on the decoder not keeping a view of it. Up to the last cut more bytes are
            // announced, so an ESC at the end of a piece does not become a key.
            decoder.feed(bytes.substr(start, cut - start), InputEnd::more_waiting);
            ASSERT_LE(decoder.held().size(), InputDecoder::max_sequence_length);
            start = cut;
        }
        decoder.feed(bytes.substr(start), InputEnd::all_available);
        // The right events for random bytes are not known, so the uncut decoding of the same bytes
        // is the measure. It shows that cuts make no difference, while the table rows pin down the
        // events themselves.
        ASSERT_EQ(drain(decoder), decode_whole(bytes)) << "round " << round;
    }
}

}  // namespace
}  // namespace tarsel::terminal
