#include "bar/panel_fit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

namespace tarsel::bar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point start{};
constexpr terminal::TerminalSize full{142, 1};
constexpr terminal::TerminalSize half{71, 1};
constexpr terminal::TerminalSize narrower{113, 1};
const OutputGeometry at_1280{1280, 720, 1.0};
const OutputGeometry at_1024{1024, 768, 1.0};
const OutputGeometry taller{1280, 800, 1.0};
const OutputGeometry at_scale_2{1280, 720, 2.0};
const OutputGeometry unsized{std::nullopt, std::nullopt, std::nullopt};

// One refresh, at `at` after the start, of a bar whose last refresh saw
// `last` (nothing: this is the first).
struct FitCase {
    const char* name;
    std::optional<PanelFit> last;
    terminal::TerminalSize terminal;
    OutputGeometry output;
    Clock::duration at;
    FitDecision decision;
    // When the output last changed, as the next refresh is to know it.
    Clock::duration output_changed;
};

void PrintTo(const FitCase& test, std::ostream* out) { *out << test.name; }

class FitPanelTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitPanelTest, Decides) {
    const FitCase& test = GetParam();
    const FitStep step = fit_panel(test.last, test.terminal, test.output, start + test.at);
    EXPECT_EQ(step.decision, test.decision);
    // A restart ends the bar; what it would keep does not matter.
    if (test.decision != FitDecision::restart) {
        EXPECT_EQ(step.fit, (PanelFit{test.terminal, test.output, start + test.output_changed}));
    }
}

// kitty is given up to resize_allowance (2 s) to follow its output, and to
// place a panel just opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitPanelTest,
    ::testing::Values(
        FitCase{"FirstRefresh", std::nullopt, full, at_1280, 0ms, FitDecision::keep, 0ms},
        FitCase{"NothingChanged", PanelFit{full, at_1280, start}, full, at_1280, 10s, FitDecision::keep, 0ms},
        FitCase{"FirstSizingRightAfterTheStart", PanelFit{full, at_1280, start}, half, at_1280, 500ms,
                FitDecision::relayout, 0ms},
        FitCase{"FirstSizingAtTheAllowance", PanelFit{full, at_1280, start}, half, at_1280, 2000ms,
                FitDecision::relayout, 0ms},
        // A scale of 2 and back to 1 that no refresh saw: kitty kept the
        // cells of the 2.
        FitCase{"SizeChangedOutputDidNot", PanelFit{full, at_1280, start}, half, at_1280, 2001ms, FitDecision::restart,
                0ms},
        FitCase{"SizeChangedWithoutAnyGeometry", PanelFit{full, unsized, start}, half, unsized, 10s,
                FitDecision::restart, 0ms},
        // A bar tried by hand in a terminal window that is resized.
        FitCase{"OrdinaryTerminalResized",
                PanelFit{{80, 24}, at_1280, start},
                {100, 30},
                at_1280,
                10s,
                FitDecision::relayout,
                0ms},
        FitCase{"OrdinaryTerminalMadeOneLine",
                PanelFit{{80, 24}, at_1280, start},
                {80, 1},
                at_1280,
                10s,
                FitDecision::restart,
                0ms},
        FitCase{"ScaleChanged", PanelFit{full, at_1280, start}, full, at_scale_2, 10s, FitDecision::restart, 0ms},
        FitCase{"ScaleChangedWithTheSize", PanelFit{full, at_1280, start}, half, at_scale_2, 10s, FitDecision::restart,
                0ms},
        FitCase{"ScaleChangedRightAfterTheStart", PanelFit{full, at_1280, start}, full, at_scale_2, 250ms,
                FitDecision::restart, 0ms},
        FitCase{"ScaleNoLongerReported", PanelFit{full, at_1280, start}, full, OutputGeometry{1280, 720, {}}, 10s,
                FitDecision::restart, 0ms},
        // A new mode: the compositor's record changes first, kitty's
        // terminal at the same refresh or at a later one.
        FitCase{"ModeChangedWithTheSize", PanelFit{full, at_1280, start}, narrower, at_1024, 10s, FitDecision::relayout,
                10s},
        FitCase{"ModeChangedBeforeTheSize", PanelFit{full, at_1280, start}, full, at_1024, 10s, FitDecision::keep, 10s},
        FitCase{"SizeFollowsTheModeWithinTheAllowance", PanelFit{full, at_1024, start + 10s}, narrower, at_1024,
                11500ms, FitDecision::relayout, 10s},
        FitCase{"SizeChangedLongAfterTheMode", PanelFit{full, at_1024, start + 10s}, narrower, at_1024, 12001ms,
                FitDecision::restart, 10s},
        // A taller mode leaves the one-line panel as it was; a change of
        // the terminal long after it is no longer explained by it.
        FitCase{"HeightChangedAlone", PanelFit{full, at_1280, start}, full, taller, 10s, FitDecision::keep, 10s},
        FitCase{"SizeChangedLongAfterTheHeight", PanelFit{full, taller, start + 10s}, half, taller, 20s,
                FitDecision::restart, 10s},
        FitCase{"OutputReportedItsSizeAtLast", PanelFit{full, unsized, start}, full, OutputGeometry{1280, 720, {}}, 10s,
                FitDecision::keep, 10s}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarsel::bar
