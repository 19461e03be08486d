/*
 * Checks, without a terminal or a drawn frame, how one input event becomes a menu effect. Small
 * builders make key and mouse events; tables pair each event with the entry highlighted beforehand
 * and the expected effect, and menu_effect is called with both and the entry regions for the
 * panel's width. The effect is returned as a value, so no test moves a highlight or runs a
 * command, and the cases can stand in any order. The last test covers is_left_click, which looks
 * at the event alone.
 */
#include "power_menu/events.hpp"

#include <gtest/gtest.h>

#include <string>

#include "panels/power_menu_size.hpp"

namespace tarsel::power_menu {
namespace {

using namespace terminal;
using Kind = MenuEffect::Kind;

// Clicks are tested on the panel's own width, in the regions the frame
// returns for it.
constexpr std::uint16_t width = panels::power_menu_columns;
// Depends on the column count alone, so no row count is needed here. Entry n lies on row n + 1,
// between the side borders.
const MenuRegions regions = menu_regions(width);

KeyEvent key(Key which, std::uint8_t modifiers = 0, KeyPhase phase = KeyPhase::press) {
    return KeyEvent{which, 0, 0, modifiers, phase};
}
// The modifiers don't change c: a test for a shifted letter has to pass the upper-case character
// itself.
KeyEvent character(char32_t c, std::uint8_t modifiers = 0, KeyPhase phase = KeyPhase::press) {
    return KeyEvent{Key::character, c, 0, modifiers, phase};
}
// Column and row count from 0, so column 0 is the left border and row 0 the top one.
MouseEvent mouse(MouseAction action, MouseButton button, std::uint16_t column, std::uint16_t row) {
    return MouseEvent{action, button, column, row, 0};
}
MouseEvent left_click(std::uint16_t column, std::uint16_t row) {
    return mouse(MouseAction::button_down, MouseButton::left, column, row);
}

struct Case {
    std::string name;
    InputEvent event;
    std::size_t selected;
    // An empty {} is the default effect: nothing is selected, run or closed.
    MenuEffect expected;
};

TEST(MenuEffect, KeysMoveRunAndClose) {
    // Movement stops at the ends instead of wrapping: up from 0 still gives select 0, and down
    // from 4, the last of five entries, gives select 4. Enter and q count on the press only, so
    // holding Enter down can't run an entry again. A close carries entry 0 whatever was selected,
    // as escape at 2 shows.
    const Case cases[] = {
        {"enter runs the selected entry", key(Key::enter), 3, {Kind::run, 3}},
        {"enter with a modifier", key(Key::enter, modifier::shift), 0, {Kind::run, 0}},
        {"enter repeat", key(Key::enter, 0, KeyPhase::repeat), 0, {}},
        {"enter release", key(Key::enter, 0, KeyPhase::release), 0, {}},
        {"up", key(Key::up), 2, {Kind::select, 1}},
        {"up stops at the first", key(Key::up), 0, {Kind::select, 0}},
        {"k", character(U'k'), 2, {Kind::select, 1}},
        {"down", key(Key::down), 2, {Kind::select, 3}},
        {"down stops at the last", key(Key::down), 4, {Kind::select, 4}},
        {"j", character(U'j'), 0, {Kind::select, 1}},
        {"j stops at the last", character(U'j'), 4, {Kind::select, 4}},
        {"control-j moves like j", character(U'j', modifier::control), 1, {Kind::select, 2}},
        {"down release", key(Key::down, 0, KeyPhase::release), 1, {}},
        {"escape", key(Key::escape), 2, {Kind::close, 0}},
        {"q", character(U'q'), 0, {Kind::close, 0}},
        {"q with alt", character(U'q', modifier::alt), 0, {Kind::close, 0}},
        {"q repeat", character(U'q', 0, KeyPhase::repeat), 0, {}},
        {"upper-case Q", character(U'Q', modifier::shift), 0, {}},
        {"upper-case J", character(U'J'), 1, {}},
        {"upper-case K", character(U'K'), 1, {}},
        {"other letter", character(U'x'), 1, {}},
        {"tab", key(Key::tab), 1, {}},
        {"left arrow", key(Key::left), 1, {}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(menu_effect(test.event, test.selected, regions.entries), test.expected) << test.name;
}

TEST(MenuEffect, LeftClickInsideTheFrameRunsTheEntryOfItsRowWithoutSelectingIt) {
    // The entry comes from the row, never from the selection: row 3 gives entry 2 while 0 is
    // highlighted. With 34 columns, width - 2 is 32, the last column inside, and width - 1 is 33,
    // the border, which belongs to no entry. Rows 6 and 7 are inside the frame but hold no entry.
    const Case cases[] = {
        {"logout row while lock is highlighted", left_click(5, 3), 0, {Kind::run, 2}},
        {"first entry row", left_click(1, 1), 4, {Kind::run, 0}},
        {"last entry row, last inner column", left_click(width - 2, 5), 0, {Kind::run, 4}},
        {"left border", left_click(0, 3), 0, {}},
        {"right border", left_click(width - 1, 3), 0, {}},
        {"past the right border", left_click(width + 6, 3), 0, {}},
        {"top border", left_click(5, 0), 0, {}},
        {"row below the entries", left_click(5, 6), 0, {}},
        {"bottom inner row", left_click(5, 7), 0, {}},
        {"right button", mouse(MouseAction::button_down, MouseButton::right, 5, 3), 0, {}},
        {"middle button", mouse(MouseAction::button_down, MouseButton::middle, 5, 3), 0, {}},
        {"left release", mouse(MouseAction::button_up, MouseButton::left, 5, 3), 0, {}},
        {"left drag", mouse(MouseAction::drag, MouseButton::left, 5, 3), 0, {}},
        {"move", mouse(MouseAction::move, MouseButton::none, 5, 3), 0, {}},
        {"scroll", mouse(MouseAction::scroll_down, MouseButton::none, 5, 3), 0, {}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(menu_effect(test.event, test.selected, regions.entries), test.expected) << test.name;
}

TEST(MenuEffect, FocusLossClosesAndOtherEventsOnlyRedraw) {
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(menu_effect(FocusLost{}, 2, regions.entries), (MenuEffect{Kind::close, 0}));
    EXPECT_EQ(menu_effect(FocusGained{}, 2, regions.entries), MenuEffect{});
    EXPECT_EQ(menu_effect(ResizeEvent{50, 20}, 2, regions.entries), MenuEffect{});
}

TEST(MenuEffect, OnlyALeftButtonPressNeedsTheTerminalSize) {
    // Position plays no part: (0, 0) is the frame's corner, where a click runs nothing, yet it
    // still counts as a left click.
    EXPECT_TRUE(is_left_click(left_click(0, 0)));
    EXPECT_FALSE(is_left_click(mouse(MouseAction::button_up, MouseButton::left, 0, 0)));
    EXPECT_FALSE(is_left_click(mouse(MouseAction::button_down, MouseButton::right, 0, 0)));
    EXPECT_FALSE(is_left_click(key(Key::enter)));
}

}  // namespace
}  // namespace tarsel::power_menu
