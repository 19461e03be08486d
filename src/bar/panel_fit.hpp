#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "compositor/records.hpp"
#include "terminal/size.hpp"

namespace tarsel::bar {

// An output's size and scale as the compositor reports them: what kitty
// makes a panel's cell grid from.
struct OutputGeometry {
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> height;
    std::optional<double> scale;
    bool operator==(const OutputGeometry&) const = default;
};

OutputGeometry geometry_of(const compositor::Monitor& monitor);

// How long after its output changed (or after the bar started) a panel's
// terminal may still change its size to follow. kitty takes up to about a
// second to lay a panel out again on a software-rendered desktop.
inline constexpr std::chrono::milliseconds resize_allowance{2000};

// What the bar saw at its last refresh: its terminal's size, its output's
// geometry, and when that geometry last changed (at first: when the bar
// started, as kitty may still be placing a panel just opened).
struct PanelFit {
    terminal::TerminalSize terminal;
    OutputGeometry output;
    std::chrono::steady_clock::time_point output_changed;
    bool operator==(const PanelFit&) const = default;
};

// What a refresh does about the panel it runs in.
enum class FitDecision {
    keep,      // the terminal kept its size
    relayout,  // the terminal follows its output: the line is laid out anew
    restart,   // the panel's cells no longer match its output: the bar ends
};

struct FitStep {
    FitDecision decision;
    PanelFit fit;  // for the next refresh
    bool operator==(const FitStep&) const = default;
};

// Looks at one refresh's terminal size and output geometry against the
// last refresh's (nothing at the first). kitty lays a panel out again when
// its output's scale goes up, and keeps those cells when it comes back down;
// it then draws half the columns with glyphs twice as large. So:
// - a change of the output's scale restarts the panel, which a fresh kitty
//   then sizes for the new scale;
// - a change of the terminal's size within the allowance after a change of
//   the output's width or height, or after the bar's start, is a new layout
//   in place;
// - so is any change of a terminal taller than one line: no bar panel, but
//   an ordinary terminal that a bar was started in by hand;
// - any other change of the terminal's size restarts the panel too: that is
//   how a scale changed and changed back between two refreshes shows, as
//   kitty followed it up and not down.
// The terminal must be read before the output at each refresh: the
// compositor changes its record of the output before it tells kitty, so a
// terminal seen changed then always comes with its output's change.
FitStep fit_panel(const std::optional<PanelFit>& last, terminal::TerminalSize terminal, const OutputGeometry& output,
                  std::chrono::steady_clock::time_point now);

}  // namespace tarsel::bar
