#include "power_menu/events.hpp"

#include <variant>

#include "power_menu/actions.hpp"

namespace tarsel::power_menu {

namespace {

using terminal::Key;
using terminal::KeyEvent;
using terminal::MouseEvent;

constexpr std::size_t last_entry = POWER_ACTIONS.size() - 1;

bool is_character(const KeyEvent& key, char32_t character) {
    return key.key == Key::character && key.character == character;
}

// Modifiers are not looked at, so control-j moves like j; only lower-case
// letters count, since shift turns them into other characters.
MenuEffect key_effect(const KeyEvent& key, std::size_t selected) {
    using Kind = MenuEffect::Kind;
    if (key.phase != terminal::KeyPhase::press) return {};
    if (key.key == Key::enter) return {Kind::run, selected};
    if (key.key == Key::up || is_character(key, U'k')) return {Kind::select, selected > 0 ? selected - 1 : 0};
    if (key.key == Key::down || is_character(key, U'j'))
        return {Kind::select, selected < last_entry ? selected + 1 : last_entry};
    if (key.key == Key::escape || is_character(key, U'q')) return {Kind::close, 0};
    return {};
}

// A click on an entry runs it whichever one is highlighted.
MenuEffect click_effect(const MouseEvent& mouse, std::span<const EntryRegion> regions) {
    if (const auto entry = entry_at(regions, mouse.column, mouse.row)) return {MenuEffect::Kind::run, *entry};
    return {};
}

}  // namespace

bool is_left_click(const terminal::InputEvent& event) {
    const auto* mouse = std::get_if<MouseEvent>(&event);
    return mouse != nullptr && mouse->action == terminal::MouseAction::button_down &&
           mouse->button == terminal::MouseButton::left;
}

MenuEffect menu_effect(const terminal::InputEvent& event, std::size_t selected, std::span<const EntryRegion> regions) {
    if (const auto* key = std::get_if<KeyEvent>(&event)) return key_effect(*key, selected);
    if (is_left_click(event)) return click_effect(std::get<MouseEvent>(event), regions);
    if (std::holds_alternative<terminal::FocusLost>(event)) return {MenuEffect::Kind::close, 0};
    // Other mouse actions, focus gained and resizes only redraw.
    return {};
}

}  // namespace tarsel::power_menu
