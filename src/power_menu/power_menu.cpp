#include "power_menu/power_menu.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "compositor/dispatch.hpp"
#include "power_menu/action_outcome.hpp"
#include "power_menu/actions.hpp"
#include "power_menu/events.hpp"
#include "power_menu/frame.hpp"
#include "theme/theme.hpp"

namespace tarsel::power_menu {

namespace {

// The loop wakes at least this often, input or not, so that a theme change
// is drawn soon after it is found.
constexpr std::chrono::milliseconds input_wait{250};

// How handling a batch of events left the menu.
enum class Next { draw, end };

class Menu {
public:
    explicit Menu(terminal::Terminal& terminal) : terminal_(terminal) {}

    Result<void> run() {
        TARSEL_TRY(refresh_theme());
        TARSEL_TRY(draw());
        for (;;) {
            const theme::RefreshResult refreshed = TARSEL_TRY(refresh_theme());
            // After a stop the terminal was taken again and shows nothing
            // of ours.
            if (terminal_.take_redraw_request() || refreshed == theme::RefreshResult::changed) TARSEL_TRY(draw());

            const bool ready = TARSEL_TRY(terminal_.poll_input(input_wait));
            if (!ready) continue;
            const Next next = TARSEL_TRY(handle_decoded_events());
            if (next == Next::end) return {};
            // One frame for the whole batch: pointer motion arrives in
            // bursts, and a frame per report would back the input up.
            // Every batch that does not end the mode repaints, so a resize
            // shows the menu whole at the current size.
            TARSEL_TRY(draw());
        }
    }

private:
    Result<theme::RefreshResult> refresh_theme() {
        auto refreshed = theme_.refresh(terminal_.writer());
        if (refreshed && *refreshed == theme::RefreshResult::changed) terminal_.note_colours_pushed();
        return refreshed;
    }

    Result<void> draw() {
        const terminal::TerminalSize size = TARSEL_TRY(terminal_.size());
        TARSEL_TRY(draw_power_menu_frame(terminal_.writer(), size.columns, size.rows, selected_, status_message_,
                                         theme_.highlight()));
        return {};
    }

    // Every event already decoded, in order, without waiting for more.
    Result<Next> handle_decoded_events() {
        while (auto event = terminal_.next_decoded_event()) {
            // A click counts where the entries lie at the terminal's width
            // now, not where the last frame put them: the frame that answers
            // a resize comes only after the batch that brought it.
            MenuRegions regions;
            if (is_left_click(*event)) regions = menu_regions(TARSEL_TRY(terminal_.size()).columns);
            const MenuEffect effect = menu_effect(*event, selected_, regions.entries);
            switch (effect.kind) {
                case MenuEffect::Kind::nothing: break;
                case MenuEffect::Kind::select: selected_ = effect.index; break;
                case MenuEffect::Kind::close: return Next::end;
                case MenuEffect::Kind::run: {
                    // The command runs to its end while the menu neither
                    // reads nor draws; on success the panel closes with this
                    // process, so no further frame is drawn.
                    const PowerAction& action = POWER_ACTIONS[effect.index];
                    auto outcome = run_action(action, dispatcher_);
                    if (outcome) return Next::end;
                    status_message_ = std::move(outcome.error().what);
                    break;
                }
            }
        }
        return Next::draw;
    }

    terminal::Terminal& terminal_;
    theme::Theme theme_;
    compositor::Dispatcher dispatcher_;
    std::size_t selected_ = 0;
    std::optional<std::string> status_message_;
};

}  // namespace

Result<void> run_power_menu(terminal::Terminal& terminal) {
    Menu menu(terminal);
    return menu.run();
}

Result<void> run_power_menu() {
    return terminal::run_on_terminal([](terminal::Terminal& terminal) { return run_power_menu(terminal); });
}

}  // namespace tarsel::power_menu
