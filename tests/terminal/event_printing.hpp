/*
 * Turns input events into short text that GoogleTest prints when a comparison fails. It finds the
 * `PrintTo` overloads by argument-dependent lookup, so they have to stay in the namespace of the
 * event types. The overload for `InputEvent` passes the alternative it holds to the matching one,
 * and keys, mouse events and resizes then write their own fields.
 */
#pragma once

// Readable input events in test failure messages.

#include <ostream>
#include <string>

#include "terminal/input_event.hpp"

namespace tarsel::terminal {

// Bit 0 belongs to the first name, so the list has to follow the order of the modifier bits. A
// value of 5 has bits 0 and 2 set and gives "+shift+control"; 0 gives an empty string.
inline std::string modifier_text(std::uint8_t modifiers) {
    static constexpr const char* names[] = {"shift", "alt", "control", "super", "hyper", "meta"};
    std::string text;
    for (int bit = 0; bit < 6; ++bit) {
        if (modifiers & (1 << bit)) text += std::string("+") + names[bit];
    }
    return text;
}

inline void PrintTo(const KeyEvent& event, std::ostream* out) {
    // The enum's value is used as the index, so the names must be in the order of the enumerators.
    // A new key needs its name at the same place, or the lookup gives a wrong name or reads past
    // the end.
    static constexpr const char* names[] = {"backspace", "enter",  "left",     "right",     "up",   "down",
                                            "home",      "end",    "page_up",  "page_down", "tab",  "back_tab",
                                            "delete",    "insert", "function", "character", "null", "escape"};
    static constexpr const char* phases[] = {"press", "repeat", "release"};
    *out << "key " << names[static_cast<int>(event.key)];
    // The switch back to decimal is needed because std::hex stays set on the stream and would
    // change the numbers printed after it.
    if (event.key == Key::character)
        *out << " U+" << std::hex << static_cast<std::uint32_t>(event.character) << std::dec;
    if (event.key == Key::function) *out << " F" << static_cast<int>(event.function_number);
    *out << modifier_text(event.modifiers) << " " << phases[static_cast<int>(event.phase)];
}

inline void PrintTo(const MouseEvent& event, std::ostream* out) {
    static constexpr const char* actions[] = {"button_down", "button_up", "drag",        "move",
                                              "scroll_down", "scroll_up", "scroll_left", "scroll_right"};
    static constexpr const char* buttons[] = {"none", "left", "right", "middle"};
    *out << "mouse " << actions[static_cast<int>(event.action)] << " " << buttons[static_cast<int>(event.button)]
         << " column " << event.column << " row " << event.row << modifier_text(event.modifiers);
}

inline void PrintTo(const FocusGained&, std::ostream* out) { *out << "focus gained"; }
inline void PrintTo(const FocusLost&, std::ostream* out) { *out << "focus lost"; }
inline void PrintTo(const ResizeEvent& event, std::ostream* out) {
    *out << "resize " << event.columns << "x" << event.rows;
}

inline void PrintTo(const InputEvent& event, std::ostream* out) {
    // The generic lambda is instantiated for each alternative, so an event type added to
    // `InputEvent` needs a `PrintTo` of its own.
    std::visit([out](const auto& alternative) { PrintTo(alternative, out); }, event);
}

}  // namespace tarsel::terminal
