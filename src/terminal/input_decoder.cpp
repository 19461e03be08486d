#include "terminal/input_decoder.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/text.hpp"

// Decoding of the legacy xterm input encodings: keys, CSI and SS3 key
// sequences, the modifier form "CSI 1 ; m X", mouse reports in the X10, SGR
// (1006) and urxvt (1015) encodings, and focus reports (1004). See xterm's
// "Control Sequences" document (ctlseqs) for the tables mirrored below.

namespace tarsel::terminal {

namespace {

constexpr char escape_byte = '\x1b';

KeyEvent key(Key which, std::uint8_t modifiers = 0) { return KeyEvent{which, 0, 0, modifiers, KeyPhase::press}; }

KeyEvent character(char32_t code_point, std::uint8_t modifiers = 0) {
    return KeyEvent{Key::character, code_point, 0, modifiers, KeyPhase::press};
}

KeyEvent function_key(std::uint8_t number, std::uint8_t modifiers = 0) {
    return KeyEvent{Key::function, 0, number, modifiers, KeyPhase::press};
}

// ---------------------------------------------------------------------------
// Tables

// A key named by the final byte of a sequence. SS3 "\eO X", a bare
// CSI "\e[ X" and the modifier form "\e[1;m X" all name their key by the
// same final byte, so one table serves the three, as in tmux's tty-keys.c
// and libtermkey.
struct FinalByteKey {
    char final_byte;
    Key key;
    std::uint8_t function_number;  // for Key::function
    // Unmodified F3 is "\eOR", so a bare "\e[R" names no key. A cursor
    // position report, "\e[row;column R", has the modifier form and decodes
    // as F3 with modifiers; tarsel never asks for a report, so whatever
    // arrives in that form is a key.
    bool bare_csi = true;
};

// clang-format off
constexpr FinalByteKey final_byte_keys[] = {
    {'A', Key::up, 0},
    {'B', Key::down, 0},
    {'C', Key::right, 0},
    {'D', Key::left, 0},
    {'F', Key::end, 0},
    {'H', Key::home, 0},
    {'P', Key::function, 1},
    {'Q', Key::function, 2},
    {'R', Key::function, 3, false},
    {'S', Key::function, 4},
};
// clang-format on

// The Linux console's function keys "CSI [ A" to "CSI [ E".
constexpr FinalByteKey linux_console_keys[] = {
    {'A', Key::function, 1}, {'B', Key::function, 2}, {'C', Key::function, 3},
    {'D', Key::function, 4}, {'E', Key::function, 5},
};

// "CSI n ~": xterm's (and rxvt's, for 7 and 8) numbered special keys.
struct NumberedKey {
    std::uint32_t number;
    Key key;
    std::uint8_t function_number;
};
constexpr NumberedKey numbered_keys[] = {
    {1, Key::home, 0},       {2, Key::insert, 0},     {3, Key::delete_key, 0}, {4, Key::end, 0},
    {5, Key::page_up, 0},    {6, Key::page_down, 0},  {7, Key::home, 0},       {8, Key::end, 0},
    {11, Key::function, 1},  {12, Key::function, 2},  {13, Key::function, 3},  {14, Key::function, 4},
    {15, Key::function, 5},  {17, Key::function, 6},  {18, Key::function, 7},  {19, Key::function, 8},
    {20, Key::function, 9},  {21, Key::function, 10}, {23, Key::function, 11}, {24, Key::function, 12},
    {25, Key::function, 13}, {26, Key::function, 14}, {28, Key::function, 15}, {29, Key::function, 16},
    {31, Key::function, 17}, {32, Key::function, 18}, {33, Key::function, 19}, {34, Key::function, 20},
};

// Mouse button number -> action and button, without and with the drag bit.
struct MouseRow {
    bool reported;
    MouseAction action;
    MouseButton button;
};
struct MouseButtonRow {
    MouseRow not_dragging;
    MouseRow dragging;
};
constexpr MouseRow no_mouse_event{false, MouseAction::move, MouseButton::none};
constexpr MouseButtonRow mouse_buttons[] = {
    /* 0 */ {{true, MouseAction::button_down, MouseButton::left}, {true, MouseAction::drag, MouseButton::left}},
    /* 1 */ {{true, MouseAction::button_down, MouseButton::middle}, {true, MouseAction::drag, MouseButton::middle}},
    /* 2 */ {{true, MouseAction::button_down, MouseButton::right}, {true, MouseAction::drag, MouseButton::right}},
    /* 3 */ {{true, MouseAction::button_up, MouseButton::left}, {true, MouseAction::move, MouseButton::none}},
    /* 4 */ {{true, MouseAction::scroll_up, MouseButton::none}, {true, MouseAction::move, MouseButton::none}},
    /* 5 */ {{true, MouseAction::scroll_down, MouseButton::none}, {true, MouseAction::move, MouseButton::none}},
    /* 6 */ {{true, MouseAction::scroll_left, MouseButton::none}, no_mouse_event},
    /* 7 */ {{true, MouseAction::scroll_right, MouseButton::none}, no_mouse_event},
};

template <typename Row, std::size_t count>
const Row* find_final(const Row (&table)[count], char final_byte) {
    const auto found =
        std::find_if(std::begin(table), std::end(table), [&](const Row& row) { return row.final_byte == final_byte; });
    return found == std::end(table) ? nullptr : found;
}

KeyEvent key_from_row(const FinalByteKey& row, std::uint8_t modifiers = 0) {
    return row.key == Key::function ? function_key(row.function_number, modifiers) : key(row.key, modifiers);
}

// ---------------------------------------------------------------------------
// CSI parameters

// Numbers saturate here: far above any value the tables accept, far below
// overflow.
constexpr std::uint32_t number_ceiling = 1'000'000;

// A decimal field; nothing when it is empty or holds anything but digits.
std::optional<std::uint32_t> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = std::min(value * 10 + static_cast<std::uint32_t>(c - '0'), number_ceiling);
    }
    return value;
}

// At most this many fields are looked at; a longer list matches no row.
constexpr std::size_t max_fields = 4;

struct Fields {
    std::array<std::string_view, max_fields> items{};
    std::size_t count = 0;
};

std::optional<Fields> split_fields(std::string_view text, char separator) {
    Fields fields;
    for (;;) {
        if (fields.count == max_fields) return std::nullopt;
        const std::size_t end = text.find(separator);
        fields.items[fields.count++] = text.substr(0, end);
        if (end == std::string_view::npos) return fields;
        text.remove_prefix(end + 1);
    }
}

// Three decimal fields "a;b;c", as in both decimal mouse encodings.
std::optional<std::array<std::uint32_t, 3>> three_numbers(std::string_view text) {
    const auto fields = split_fields(text, ';');
    if (!fields || fields->count != 3) return std::nullopt;
    std::array<std::uint32_t, 3> numbers{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto number = parse_number(fields->items[i]);
        if (!number) return std::nullopt;
        numbers[i] = *number;
    }
    return numbers;
}

// ---------------------------------------------------------------------------
// Mouse reports

constexpr std::uint32_t max_button_code = 0xFF;
constexpr std::uint32_t max_coordinate = 0xFFFF;

// 1-based wire coordinate to 0-based; a 0 from a confused terminal stays 0
// rather than wrapping around.
std::uint16_t zero_based(std::uint32_t wire) { return static_cast<std::uint16_t>(wire == 0 ? 0 : wire - 1); }

std::optional<InputEvent> mouse_event(std::uint32_t code, std::uint32_t x, std::uint32_t y, bool released) {
    const std::uint32_t number = (code & 3) | ((code & 0xC0) >> 4);
    if (number >= std::size(mouse_buttons)) return std::nullopt;
    const bool dragging = (code & 0x20) != 0;
    const MouseRow& row = dragging ? mouse_buttons[number].dragging : mouse_buttons[number].not_dragging;
    if (!row.reported) return std::nullopt;

    MouseEvent event;
    event.action = row.action;
    event.button = row.button;
    // SGR's final "m" marks a release, which X10 cannot tell apart.
    if (released && event.action == MouseAction::button_down) event.action = MouseAction::button_up;
    event.column = zero_based(x);
    event.row = zero_based(y);
    if (code & 4) event.modifiers |= modifier::shift;
    if (code & 8) event.modifiers |= modifier::alt;
    if (code & 16) event.modifiers |= modifier::control;
    return event;
}

ParseResult result_of(std::optional<InputEvent> event, std::size_t length) {
    return event ? ParseResult::complete(length, std::move(*event)) : ParseResult::no_match(length);
}

// "CSI M" then three raw bytes: button + 32, column + 32, row + 32.
ParseResult parse_x10_mouse(std::string_view bytes) {
    constexpr std::size_t length = 6;
    if (bytes.size() < length) return ParseResult::partial();
    const auto raw = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    if (raw(3) < 32) return ParseResult::no_match(length);
    const auto coordinate = [](std::uint32_t value) { return value < 32 ? 0 : value - 32; };
    return result_of(mouse_event(raw(3) - 32, coordinate(raw(4)), coordinate(raw(5)), false), length);
}

// "CSI < b ; x ; y M" (press, motion, scroll) or "... m" (release).
std::optional<InputEvent> sgr_mouse(std::string_view fields, char final_byte) {
    if (final_byte != 'M' && final_byte != 'm') return std::nullopt;
    const auto numbers = three_numbers(fields);
    if (!numbers) return std::nullopt;
    const auto [code, x, y] = *numbers;
    if (code > max_button_code || x > max_coordinate || y > max_coordinate) return std::nullopt;
    return mouse_event(code, x, y, final_byte == 'm');
}

// "CSI b ; x ; y M" with the button code offset by 32 as in X10.
std::optional<InputEvent> urxvt_mouse(std::string_view fields) {
    const auto numbers = three_numbers(fields);
    if (!numbers) return std::nullopt;
    const auto [first, x, y] = *numbers;
    if (first < 32 || first - 32 > max_button_code || x > max_coordinate || y > max_coordinate) return std::nullopt;
    return mouse_event(first - 32, x, y, false);
}

// ---------------------------------------------------------------------------
// Keys with parameters

// "CSI n ~".
std::optional<InputEvent> numbered_key(std::string_view parameters) {
    const auto number = parse_number(parameters);
    if (!number) return std::nullopt;
    for (const NumberedKey& row : numbered_keys) {
        if (row.number == *number) return row.key == Key::function ? function_key(row.function_number) : key(row.key);
    }
    return std::nullopt;
}

// "CSI [n] ; m [: t] X": the modifiers are the bits of m - 1 (1 shift,
// 2 alt, 4 control, 8 super, 16 hyper, 32 meta); t is the event type of
// the kitty keyboard protocol (2 repeat, 3 release).
std::optional<InputEvent> modifier_form(std::string_view parameters, char final_byte) {
    const FinalByteKey* row = find_final(final_byte_keys, final_byte);
    if (row == nullptr) return std::nullopt;
    const auto fields = split_fields(parameters, ';');
    if (!fields || fields->count != 2) return std::nullopt;
    if (!fields->items[0].empty() && !parse_number(fields->items[0])) return std::nullopt;

    const auto modifier_and_type = split_fields(fields->items[1], ':');
    if (!modifier_and_type || modifier_and_type->count > 2) return std::nullopt;
    const auto modifier_number = parse_number(modifier_and_type->items[0]);
    if (!modifier_number) return std::nullopt;
    std::uint32_t event_type = 1;
    if (modifier_and_type->count == 2) {
        const auto type = parse_number(modifier_and_type->items[1]);
        if (!type) return std::nullopt;
        event_type = *type;
    }

    const auto modifiers = static_cast<std::uint8_t>(*modifier_number == 0 ? 0 : (*modifier_number - 1) & 0x3F);
    KeyEvent event = key_from_row(*row, modifiers);
    if (event_type == 3)
        event.phase = KeyPhase::release;
    else if (event_type == 2)
        event.phase = KeyPhase::repeat;
    return event;
}

// ---------------------------------------------------------------------------
// Sequences

// ECMA-48 control sequence byte classes.
bool is_parameter_byte(char c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate_byte(char c) { return c >= 0x20 && c <= 0x2F; }
bool is_final_byte(char c) { return c >= 0x40 && c <= 0x7E; }

// The CSI table, given the parameter bytes and the final byte of a
// well-formed sequence without intermediate bytes.
std::optional<InputEvent> csi_event(std::string_view parameters, char final_byte) {
    if (parameters.empty()) {
        if (final_byte == 'Z') return key(Key::back_tab, modifier::shift);
        if (final_byte == 'I') return FocusGained{};
        if (final_byte == 'O') return FocusLost{};
        const FinalByteKey* row = find_final(final_byte_keys, final_byte);
        if (row == nullptr || !row->bare_csi) return std::nullopt;
        return key_from_row(*row);
    }
    if (parameters.front() == '<') return sgr_mouse(parameters.substr(1), final_byte);
    if (final_byte == '~') return numbered_key(parameters);
    if (final_byte == 'M') return urxvt_mouse(parameters);
    return modifier_form(parameters, final_byte);
}

// `bytes` starts with "\e[".
ParseResult parse_csi(std::string_view bytes) {
    if (bytes.size() < 3) return ParseResult::partial();
    if (bytes[2] == 'M') return parse_x10_mouse(bytes);
    if (bytes[2] == '[') {
        if (bytes.size() < 4) return ParseResult::partial();
        if (!is_final_byte(bytes[3])) return ParseResult::no_match(3);
        const FinalByteKey* row = find_final(linux_console_keys, bytes[3]);
        return row ? ParseResult::complete(4, key_from_row(*row)) : ParseResult::no_match(4);
    }

    const std::size_t limit = std::min(bytes.size(), InputDecoder::max_sequence_length);
    std::size_t position = 2;
    while (position < limit && is_parameter_byte(bytes[position])) ++position;
    const std::size_t parameters_end = position;
    while (position < limit && is_intermediate_byte(bytes[position])) ++position;
    if (position == limit) {
        return bytes.size() < InputDecoder::max_sequence_length ? ParseResult::partial() : ParseResult::too_long(limit);
    }
    // A byte that cannot occur in a control sequence ends it unfinished; it
    // is decoded afresh (it may be the ESC of the next sequence).
    if (!is_final_byte(bytes[position])) return ParseResult::no_match(position);

    const std::size_t length = position + 1;
    if (position != parameters_end) return ParseResult::no_match(length);
    return result_of(csi_event(bytes.substr(2, parameters_end - 2), bytes[position]), length);
}

// `bytes` starts with "\eO".
ParseResult parse_ss3(std::string_view bytes) {
    if (bytes.size() < 3) return ParseResult::partial();
    if (!is_final_byte(bytes[2])) return ParseResult::no_match(2);
    const FinalByteKey* row = find_final(final_byte_keys, bytes[2]);
    return row ? ParseResult::complete(3, key_from_row(*row)) : ParseResult::no_match(3);
}

bool is_uppercase_letter(char32_t code_point) {
    return utf8proc_category(static_cast<utf8proc_int32_t>(code_point)) == UTF8PROC_CATEGORY_LU;
}

// A byte outside escape sequences: C0 controls and DEL as the keys a
// terminal in raw mode sends for them, anything else as a UTF-8 character.
ParseResult parse_plain(std::string_view bytes) {
    const auto byte = static_cast<unsigned char>(bytes.front());
    if (byte == 0x0D) return ParseResult::complete(1, key(Key::enter));
    if (byte == 0x0A) return ParseResult::complete(1, character(U'j', modifier::control));
    if (byte == 0x09) return ParseResult::complete(1, key(Key::tab));
    if (byte == 0x7F) return ParseResult::complete(1, key(Key::backspace));
    if (byte >= 0x01 && byte <= 0x1A) return ParseResult::complete(1, character(byte + 0x60, modifier::control));
    if (byte >= 0x1C && byte <= 0x1F) return ParseResult::complete(1, character(byte + 0x18, modifier::control));
    if (byte == 0x00) return ParseResult::complete(1, character(U' ', modifier::control));

    const text::Utf8Step step = text::decode_utf8_step(bytes);
    if (step.truncated) return ParseResult::partial();
    if (!step.valid) return ParseResult::no_match(std::max<std::size_t>(step.length, 1));
    const std::uint8_t modifiers = is_uppercase_letter(step.code_point) ? modifier::shift : 0;
    return ParseResult::complete(step.length, character(step.code_point, modifiers));
}

// `bytes` starts with ESC.
ParseResult parse_escape(std::string_view bytes, InputEnd end) {
    if (bytes.size() == 1) {
        return end == InputEnd::all_available ? ParseResult::complete(1, key(Key::escape)) : ParseResult::partial();
    }
    // ESC "[" and ESC "O" with nothing after them are alt with "[" or "O"
    // (which is how a terminal sends those keys), unless more bytes are on
    // their way to make a sequence of them.
    const bool sequence_can_follow = bytes.size() > 2 || end == InputEnd::more_waiting;
    switch (bytes[1]) {
        case escape_byte: return ParseResult::complete(2, key(Key::escape));
        case 'O':
            if (sequence_can_follow) return parse_ss3(bytes);
            break;
        case '[':
            if (sequence_can_follow) return parse_csi(bytes);
            break;
        default: break;
    }
    // ESC before any other key is how terminals send that key with alt.
    ParseResult inner = parse_plain(bytes.substr(1));
    if (inner.status == ParseStatus::partial) return inner;
    if (inner.status == ParseStatus::no_match) return ParseResult::no_match(inner.length + 1);
    std::get<KeyEvent>(*inner.event).modifiers |= modifier::alt;
    return ParseResult::complete(inner.length + 1, std::move(*inner.event));
}

}  // namespace

ParseResult parse_input(std::string_view bytes, InputEnd end) {
    if (bytes.front() == escape_byte) return parse_escape(bytes, end);
    return parse_plain(bytes);
}

void InputDecoder::feed(std::string_view bytes, InputEnd end) {
    held_.append(bytes);
    std::string_view rest = held_;
    while (!rest.empty()) {
        if (skipping_sequence_) {
            // The rest of an over-long sequence, up to and with its final
            // byte. Any other byte cannot belong to it: it ends the
            // sequence and is decoded afresh.
            std::size_t skipped = 0;
            while (skipped < rest.size() && (is_parameter_byte(rest[skipped]) || is_intermediate_byte(rest[skipped])))
                ++skipped;
            if (skipped == rest.size()) {
                rest = {};
                break;
            }
            skipping_sequence_ = false;
            if (is_final_byte(rest[skipped])) ++skipped;
            rest.remove_prefix(skipped);
            continue;
        }
        ParseResult result = parse_input(rest, end);
        // Partial only when the parser ran into the end of the bytes: what
        // is left is the unfinished tail.
        if (result.status == ParseStatus::partial) break;
        if (result.event) events_.push_back(std::move(*result.event));
        skipping_sequence_ = result.sequence_goes_on;
        rest.remove_prefix(result.length);
    }
    held_.erase(0, held_.size() - rest.size());
}

bool InputDecoder::held_is_a_key() const {
    return !held_.empty() && parse_input(held_, InputEnd::all_available).status == ParseStatus::complete;
}

std::optional<InputEvent> InputDecoder::next_event() {
    if (events_.empty()) return std::nullopt;
    InputEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

}  // namespace tarsel::terminal
