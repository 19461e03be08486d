#pragma once

#include <cstdint>
#include <variant>

namespace tarsel::terminal {

// Modifier bits, as sets in a std::uint8_t.
namespace modifier {
inline constexpr std::uint8_t shift = 1;
inline constexpr std::uint8_t alt = 2;
inline constexpr std::uint8_t control = 4;
inline constexpr std::uint8_t super = 8;
inline constexpr std::uint8_t hyper = 16;
inline constexpr std::uint8_t meta = 32;
}  // namespace modifier

enum class Key : std::uint8_t {
    backspace,
    enter,
    left,
    right,
    up,
    down,
    home,
    end,
    page_up,
    page_down,
    tab,
    back_tab,
    delete_key,
    insert,
    function,
    character,
    null,
    escape
};

enum class KeyPhase : std::uint8_t { press, repeat, release };

struct KeyEvent {
    Key key = Key::null;
    char32_t character = 0;            // for Key::character
    std::uint8_t function_number = 0;  // for Key::function
    std::uint8_t modifiers = 0;
    KeyPhase phase = KeyPhase::press;
    bool operator==(const KeyEvent&) const = default;
};

enum class MouseAction : std::uint8_t {
    button_down,
    button_up,
    drag,
    move,
    scroll_down,
    scroll_up,
    scroll_left,
    scroll_right
};

// Meaningful for button down, button up and drag; `none` otherwise.
enum class MouseButton : std::uint8_t { none, left, right, middle };

struct MouseEvent {
    MouseAction action = MouseAction::move;
    MouseButton button = MouseButton::none;
    std::uint16_t column = 0;    // 0-based
    std::uint16_t row = 0;       // 0-based
    std::uint8_t modifiers = 0;  // shift, alt, control only
    bool operator==(const MouseEvent&) const = default;
};

struct FocusGained {
    bool operator==(const FocusGained&) const = default;
};
struct FocusLost {
    bool operator==(const FocusLost&) const = default;
};
struct ResizeEvent {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    bool operator==(const ResizeEvent&) const = default;
};
// There is no paste event: bracketed paste is never switched on, so pasted
// text arrives as the keys it is made of.
using InputEvent = std::variant<KeyEvent, MouseEvent, FocusGained, FocusLost, ResizeEvent>;

}  // namespace tarsel::terminal
