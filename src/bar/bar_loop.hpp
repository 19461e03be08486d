#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "panels/panel_commands.hpp"
#include "terminal/terminal.hpp"

namespace tarsel::bar {

// The bar's output was not listed at its first refresh: a name typed by
// hand that is wrong, or no compositor to ask. What was listed instead, in
// the compositor's order, for the entry to name.
struct MissingOutput {
    std::vector<std::string> listed_outputs;
    bool operator==(const MissingOutput&) const = default;
};

// Bar mode for one output on this process's terminal: runs until "q" or
// escape, until the output is no longer listed, or until the panel no
// longer fits it, as fit_panel tells (all three a success), or until a
// terminal failure (the error). Success carries a MissingOutput only when
// the output was missing from the start; a bar whose output went away or
// changed later has nothing to say. A click on the power button opens a
// menu panel running `program`.
Result<std::optional<MissingOutput>> run_bar(const std::string& output_name, const panels::PanelProgram& program);

// The same loop on a terminal already taken, which the caller gives back.
Result<std::optional<MissingOutput>> run_bar(terminal::Terminal& terminal, const std::string& output_name,
                                             const panels::PanelProgram& program);

}  // namespace tarsel::bar
