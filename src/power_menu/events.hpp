#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "power_menu/frame.hpp"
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

// A left-button press: the only event whose effect depends on where the
// entries lie, which the caller makes sure are laid out for the terminal's
// current width first.
bool is_left_click(const terminal::InputEvent& event);

// The effect of an event, given the highlighted entry and, for a left click,
// the regions of the entries (pure).
MenuEffect menu_effect(const terminal::InputEvent& event, std::size_t selected, std::span<const EntryRegion> regions);

}  // namespace tarsel::power_menu
