#include "bar/bar_loop.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bar/clock.hpp"
#include "bar/layout.hpp"
#include "compositor/dispatch.hpp"
#include "compositor/queries.hpp"
#include "panels/panel_commands.hpp"
#include "terminal/input.hpp"
#include "terminal/size.hpp"
#include "terminal/terminal_control.hpp"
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
    Bar(std::string output_name, terminal::TerminalWriter& writer)
        : output_name_(std::move(output_name)), writer_(writer) {}

    Result<std::optional<MissingOutput>> run() {
        // Starting in the past makes the first pass redraw at once.
        last_refresh_ = Clock::now() - refresh_interval;
        for (;;) {
            if (Clock::now() - last_refresh_ >= refresh_interval) {
                auto next = refresh();
                if (!next) return std::unexpected(next.error());
                if (*next == Next::end) return missing_at_start_;
            }
            // One wait, ended by input (handled at once) or by the next
            // refresh falling due; waking up in slices would only cost CPU
            // and make the refresh late by up to a slice.
            auto ready = terminal::poll_input_until(last_refresh_ + refresh_interval);
            if (!ready) return std::unexpected(ready.error());
            if (!*ready) continue;
            auto event = terminal::read_input();
            if (!event) return std::unexpected(event.error());
            auto next = handle(*event);
            if (!next) return std::unexpected(next.error());
            if (*next == Next::end) return {};
        }
    }

private:
    Result<Next> refresh() {
        // Whether the colours changed does not matter: the line is redrawn
        // every time anyway.
        if (auto refreshed = theme_.refresh(writer_); !refreshed) return std::unexpected(refreshed.error());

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
            if (first_refresh_) {
                MissingOutput missing;
                for (const compositor::Monitor& monitor : monitors) missing.listed_outputs.push_back(monitor.name);
                missing_at_start_ = std::move(missing);
            }
            return Next::end;
        }
        first_refresh_ = false;
        const std::int32_t active_id = own->activeWorkspace.id;
        const auto workspaces = compositor::output_workspaces(output_name_);
        if (!workspaces) return keep_last_frame();

        auto size = terminal::terminal_size();
        if (!size) return std::unexpected(size.error());
        const std::string clock = read_clock();

        auto regions = draw_bar(writer_, size->columns, active_id, *workspaces, clock, theme_.highlight());
        if (!regions) return std::unexpected(regions.error());
        hit_regions_ = std::move(*regions);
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
            const bool quit = key->key == terminal::Key::escape ||
                              (key->key == terminal::Key::character && key->character == U'q');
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
        if (auto opened = panels::start_power_menu_panel(output_name_); !opened) return std::unexpected(opened.error());
        return Next::carry_on;
    }

    std::string output_name_;
    terminal::TerminalWriter& writer_;
    theme::Theme theme_;
    compositor::Dispatcher dispatcher_;
    std::vector<HitRegion> hit_regions_;
    Clock::time_point last_refresh_;
    bool first_refresh_ = true;
    std::optional<MissingOutput> missing_at_start_;
};

}  // namespace

Result<std::optional<MissingOutput>> run_bar(const std::string& output_name) {
    terminal::TerminalWriter& writer = terminal::TerminalWriter::standard_output();
    auto guard = terminal::take_terminal(writer);
    if (!guard) return std::unexpected(std::move(guard.error()));
    // The bar, and with it the theme, ends before the guard gives the
    // terminal back.
    Bar bar(output_name, writer);
    return bar.run();
}

}  // namespace tarsel::bar
