#include "bar/panel_fit.hpp"

namespace tarsel::bar {

OutputGeometry geometry_of(const compositor::Monitor& monitor) {
    return {.width = monitor.width, .height = monitor.height, .scale = monitor.scale};
}

FitStep fit_panel(const std::optional<PanelFit>& last, terminal::TerminalSize terminal, const OutputGeometry& output,
                  std::chrono::steady_clock::time_point now) {
    if (!last) return {FitDecision::keep, {terminal, output, now}};
    if (output.scale != last->output.scale) return {FitDecision::restart, *last};
    const auto output_changed = output != last->output ? now : last->output_changed;
    const PanelFit next{terminal, output, output_changed};
    if (terminal == last->terminal) return {FitDecision::keep, next};
    // A bar panel is one line high; a taller terminal is an ordinary one,
    // where a bar is tried by hand, and its window may take any size.
    const bool panel = terminal.rows == 1;
    if (!panel || now - output_changed <= resize_allowance) return {FitDecision::relayout, next};
    return {FitDecision::restart, next};
}

}  // namespace tarsel::bar
