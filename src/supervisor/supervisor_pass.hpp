#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "panels/panel_commands.hpp"
#include "process/process.hpp"

namespace tarsel::supervisor {

// The kitty process hosting one output's bar panel, and the output's scale
// when the panel was started.
struct BarPanel {
    process::ChildProcess child;
    std::optional<double> scale;
};

// The supervisor's table: output name (compared byte for byte) to its bar
// panel. At most one entry per name.
using BarPanels = std::map<std::string, BarPanel>;

// How a pass starts the panel of one output; the supervisor uses
// start_bar_panel with the program it runs, tests may wrap it to watch the
// order of starts.
using PanelStarter = std::function<Result<process::ChildProcess>(const std::string& output_name)>;

// One pass over the table: query the outputs, restart ended panels, replace
// those whose output's scale changed (killed and reaped first) and start
// missing ones in the compositor's order, then kill (SIGKILL) and reap the
// panels of outputs no longer listed. When hyprctl cannot be started for
// lack of resources the pass changes nothing: the panels stay, and the next
// pass asks again. Never prints, never fails.
void run_supervisor_pass(BarPanels& bar_panels, const panels::PanelProgram& program);
void run_supervisor_pass(BarPanels& bar_panels, const PanelStarter& start);

// Kills (SIGKILL) and reaps every panel in the table, as a pass does for an
// output that went away, and empties the table. Never fails.
void stop_every_panel(BarPanels& bar_panels);

}  // namespace tarsel::supervisor
