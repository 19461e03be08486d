#include "supervisor/supervisor_pass.hpp"

#include <algorithm>
#include <vector>

#include "compositor/queries.hpp"
#include "compositor/records.hpp"
#include "panels/panel_commands.hpp"

namespace tarsel::supervisor {

namespace {

// Keeps the entry of a panel that is still running, or whose state cannot be
// learnt (the error of the status query is treated as "running"); drops the
// entry of one that has ended, whose status the query has just collected.
void forget_if_ended(BarPanels& bar_panels, const std::string& output_name) {
    const auto entry = bar_panels.find(output_name);
    if (entry == bar_panels.end()) return;
    const auto ended = process::try_wait_child(entry->second.child);
    if (ended && ended->has_value()) bar_panels.erase(entry);
}

bool is_listed(const std::vector<compositor::Monitor>& monitors, const std::string& output_name) {
    return std::ranges::any_of(monitors,
                               [&](const compositor::Monitor& monitor) { return monitor.name == output_name; });
}

// The wait right after the kill collects the panel at once, so no defunct
// process is left behind; failures change nothing more, as the caller drops
// the entry anyway.
void stop_panel(process::ChildProcess& child) {
    (void)process::kill_child(child);
    (void)process::wait_child(child);
}

// kitty lays a panel out again when its output's scale changes, but after a
// change back down (2, then 1) it keeps the larger cells: the bar gets too
// few columns and is cut at the top and bottom of its line. A panel started
// afresh is right, so the panel of an output whose scale is no longer the one
// it was started with is stopped here, and started again by the caller.
void stop_if_rescaled(BarPanels& bar_panels, const compositor::Monitor& monitor) {
    const auto entry = bar_panels.find(monitor.name);
    if (entry == bar_panels.end() || entry->second.scale == monitor.scale) return;
    auto node = bar_panels.extract(entry);
    stop_panel(node.mapped().child);
}

}  // namespace

void run_supervisor_pass(BarPanels& bar_panels, const panels::PanelProgram& program) {
    run_supervisor_pass(bar_panels,
                        [&](const std::string& output_name) { return panels::start_bar_panel(output_name, program); });
}

void run_supervisor_pass(BarPanels& bar_panels, const PanelStarter& start) {
    // A failed query is an empty list, so a compositor that does not answer
    // stops every panel; they come back on the next pass that has an answer.
    // hyprctl not started for lack of resources says nothing of the outputs:
    // stopping the panels then, to start them again two seconds later, would
    // only add to the pressure.
    const auto listed = compositor::query_monitors();
    if (!listed) return;
    const std::vector<compositor::Monitor>& monitors = *listed;

    // New and restarted panels first, so that an output's bar is back as
    // early as possible; an output listed twice finds its fresh entry the
    // second time and gets no second panel.
    for (const compositor::Monitor& monitor : monitors) {
        forget_if_ended(bar_panels, monitor.name);
        stop_if_rescaled(bar_panels, monitor);
        if (bar_panels.contains(monitor.name)) continue;
        // A failed start makes no entry and is tried again on the next pass.
        if (auto started = start(monitor.name))
            bar_panels.emplace(monitor.name, BarPanel{std::move(*started), monitor.scale});
    }

    std::vector<std::string> stale;
    for (const auto& [output_name, panel] : bar_panels) {
        if (!is_listed(monitors, output_name)) stale.push_back(output_name);
    }
    for (const std::string& output_name : stale) {
        auto node = bar_panels.extract(output_name);
        stop_panel(node.mapped().child);
    }
}

void stop_every_panel(BarPanels& bar_panels) {
    for (auto& [output_name, panel] : bar_panels) stop_panel(panel.child);
    bar_panels.clear();
}

}  // namespace tarsel::supervisor
