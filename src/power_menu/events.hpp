#pragma once

#include <cstddef>
#include <cstdint>

#include "terminal/input_event.hpp"

namespace tarsel::power_menu {

// What one input event does to the menu.
struct MenuEffect {
    enum class Kind : std::uint8_t {
        nothing,  // redraw only
        select,   // highlight entry `index`
        run,      // run entry `index`; the highlight stays
        close,    // end the mode without running anything
    };
    Kind kind = Kind::nothing;
    std::size_t index = 0;
    bool operator==(const MenuEffect&) const = default;
};

// A left-button press: the only event whose effect depends on the terminal's
// size, which the caller asks for first.
bool is_left_click(const terminal::InputEvent& event);

// The effect of an event, given the highlighted entry and, for a left click,
// the terminal's width in columns.
MenuEffect menu_effect(const terminal::InputEvent& event, std::size_t selected, std::uint16_t columns);

}  // namespace tarsel::power_menu
