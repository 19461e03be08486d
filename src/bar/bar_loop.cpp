#include "bar/bar_loop.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bar/clock.hpp"
#include "bar/layout.hpp"
#include "bar/panel_fit.hpp"
#include "compositor/dispatch.hpp"
#include "compositor/queries.hpp"
#include "panels/panel_commands.hpp"
#include "terminal/terminal.hpp"
#include "theme/theme.hpp"

namespace tarsel::bar {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto refresh_interval = 250ms;
// How one refresh or event leaves the loop: carry on, or end the mode.
enum class Next { carry_on, end };

class Bar {
public:
    Bar(std::string output_name, terminal::Terminal& terminal, const panels::PanelProgram& program)
        : output_name_(std::move(output_name)), terminal_(terminal), program_(program) {}

    Result<std::optional<MissingOutput>> run() {
        // Starting in the past makes the first pass redraw at once.
        last_refresh_ = Clock::now() - refresh_interval;
        for (;;) {
            // After a stop the terminal was taken again: the line is drawn
            // anew at once.
            if (terminal_.take_redraw_request() || Clock::now() - last_refresh_ >= refresh_interval) {
                const Next next = TARSEL_TRY(refresh());
                if (next == Next::end) return missing_at_start_;
            }
            // One wait, ended by input (handled at once) or by the next
            // refresh falling due; waking up in slices would only cost CPU
            // and make the refresh late by up to a slice.
            TARSEL_TRY(terminal_.poll_input_until(last_refresh_ + refresh_interval));
            // Every event already decoded is handled before the clock is
            // looked at again.
            while (auto event = terminal_.next_decoded_event()) {
                const Next next = TARSEL_TRY(handle(*event));
                if (next == Next::end) return {};
            }
        }
    }

private:
    Result<Next> refresh() {
        // The line is redrawn every time anyway; a push only has to be
        // remembered, so that leaving resets the colours.
        const theme::RefreshResult refreshed = TARSEL_TRY(theme_.refresh(terminal_.writer()));
        if (refreshed == theme::RefreshResult::changed) terminal_.note_colours_pushed();

        // Read before the output: see fit_panel.
        const terminal::TerminalSize size = TARSEL_TRY(terminal_.size());
        // hyprctl could not be started for lack of resources: the last frame
        // stays, and the next refresh tries again.
        const auto listed = compositor::query_monitors();
        if (!listed) return keep_last_frame();
        const std::vector<compositor::Monitor>& monitors = *listed;
        const auto own = std::ranges::find(monitors, output_name_, &compositor::Monitor::name);
        // The output is gone, or the compositor could not be asked; the
        // supervisor starts a new bar when the output is listed again. Only
        // at the first refresh is that worth telling: the bar was most likely
        // started by hand with a name the compositor does not know.
        if (own == monitors.end()) {
            if (!fit_) {
                MissingOutput missing;
                for (const compositor::Monitor& monitor : monitors) missing.listed_outputs.push_back(monitor.name);
                missing_at_start_ = std::move(missing);
            }
            return Next::end;
        }
        // A panel that no longer fits its output ends quietly, and the
        // supervisor starts one that does: the bar reads its output at every
        // refresh, the supervisor only every two seconds.
        const FitStep step = fit_panel(fit_, size, geometry_of(*own), Clock::now());
        if (step.decision == FitDecision::restart) return Next::end;
        fit_ = step.fit;
        const std::optional<std::int32_t> active_id = own->activeWorkspace.id;
        const auto workspaces = compositor::output_workspaces(output_name_);
        if (!workspaces) return keep_last_frame();

        const std::string clock = read_clock();

        hit_regions_ =
            TARSEL_TRY(draw_bar(terminal_.writer(), size.columns, active_id, *workspaces, clock, theme_.highlight()));
        // Read after the flush, so the interval runs from the end of a redraw.
        last_refresh_ = Clock::now();
        return Next::carry_on;
    }

    Next keep_last_frame() {
        last_refresh_ = Clock::now();
        return Next::carry_on;
    }

    Result<Next> handle(const terminal::InputEvent& event) {
        if (const auto* key = std::get_if<terminal::KeyEvent>(&event)) {
            const bool quit =
                key->key == terminal::Key::escape || (key->key == terminal::Key::character && key->character == U'q');
            return key->phase == terminal::KeyPhase::press && quit ? Next::end : Next::carry_on;
        }
        const auto* mouse = std::get_if<terminal::MouseEvent>(&event);
        if (mouse == nullptr || mouse->action != terminal::MouseAction::button_down ||
            mouse->button != terminal::MouseButton::left)
            return Next::carry_on;
        return click(mouse->column);
    }

    Result<Next> click(std::uint16_t column) {
        // Tested against the last redraw, which is what the screen shows.
        const std::optional<HitRegion> hit = region_at(hit_regions_, column);
        if (!hit) return Next::carry_on;
        if (hit->kind == RegionKind::workspace_button) {
            dispatcher_.switch_workspace(hit->workspace_id);
            return Next::carry_on;
        }
        // No thread to reap the menu: the process cannot go on.
        TARSEL_TRY(panels::start_power_menu_panel(output_name_, program_));
        return Next::carry_on;
    }

    std::string output_name_;
    terminal::Terminal& terminal_;
    const panels::PanelProgram& program_;
    theme::Theme theme_;
    compositor::Dispatcher dispatcher_;
    std::vector<HitRegion> hit_regions_;
    Clock::time_point last_refresh_;
    // Nothing until the first refresh that found the output.
    std::optional<PanelFit> fit_;
    std::optional<MissingOutput> missing_at_start_;
};

}  // namespace

Result<std::optional<MissingOutput>> run_bar(terminal::Terminal& terminal, const std::string& output_name,
                                             const panels::PanelProgram& program) {
    // The bar, and with it the theme, ends before the terminal is given back.
    Bar bar(output_name, terminal, program);
    return bar.run();
}

Result<std::optional<MissingOutput>> run_bar(const std::string& output_name, const panels::PanelProgram& program) {
    std::optional<MissingOutput> missing;
    const auto mode = [&](terminal::Terminal& terminal) -> Result<void> {
        missing = TARSEL_TRY(run_bar(terminal, output_name, program));
        return {};
    };
    TARSEL_TRY(terminal::run_on_terminal(mode));
    return missing;
}

}  // namespace tarsel::bar
