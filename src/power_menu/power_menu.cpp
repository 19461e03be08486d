#include "power_menu/power_menu.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "process/process.hpp"
#include "power_menu/actions.hpp"
#include "power_menu/events.hpp"
#include "power_menu/frame.hpp"
#include "terminal/input.hpp"
#include "terminal/size.hpp"
#include "terminal/terminal_control.hpp"
#include "theme/theme.hpp"

namespace tarsel::power_menu {

namespace {

// The loop wakes at least this often, input or not, so that a theme change
// is drawn soon after it is found.
constexpr std::chrono::milliseconds input_wait{250};

}  // namespace

Result<void> run_power_menu() {
    terminal::TerminalWriter& writer = terminal::TerminalWriter::standard_output();
    // If taking fails, take_terminal has already undone its own part.
    auto guard = terminal::take_terminal(writer);
    if (!guard) return std::unexpected(std::move(guard.error()));
    // Declared after the guard so that it is gone before the terminal is
    // given back, whichever way the mode ends.
    theme::Theme theme;
    TARSEL_TRY(theme.refresh(writer));

    std::size_t selected = 0;
    std::optional<std::string> status_message;
    TARSEL_TRY(draw_power_menu(writer, selected, status_message, theme.highlight()));

    for (;;) {
        auto refreshed = theme.refresh(writer);
        if (!refreshed) return std::unexpected(std::move(refreshed.error()));
        if (*refreshed == theme::RefreshResult::changed)
            TARSEL_TRY(draw_power_menu(writer, selected, status_message, theme.highlight()));

        auto ready = terminal::poll_input(input_wait);
        if (!ready) return std::unexpected(std::move(ready.error()));
        if (!*ready) continue;
        auto event = terminal::read_input();
        if (!event) return std::unexpected(std::move(event.error()));

        std::uint16_t columns = 0;
        if (is_left_click(*event)) {
            auto size = terminal::terminal_size();
            if (!size) return std::unexpected(std::move(size.error()));
            columns = size->columns;
        }

        const MenuEffect effect = menu_effect(*event, selected, columns);
        switch (effect.kind) {
            case MenuEffect::Kind::nothing:
                break;
            case MenuEffect::Kind::select:
                selected = effect.index;
                break;
            case MenuEffect::Kind::close:
                return {};
            case MenuEffect::Kind::run: {
                // The command runs to its end while the menu neither reads
                // nor draws; on success the panel closes with this process,
                // so no further frame is drawn.
                const PowerAction& action = POWER_ACTIONS[effect.index];
                auto outcome = process::run_and_report(action.program, action.args);
                if (outcome) return {};
                status_message = std::move(outcome.error().what);
                break;
            }
        }
        // Every event that does not end the mode repaints, so a resize or a
        // pointer movement shows the menu whole at the current size.
        TARSEL_TRY(draw_power_menu(writer, selected, status_message, theme.highlight()));
    }
}

}  // namespace tarsel::power_menu
