#include "terminal/size.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/standins.hpp"
#include "terminal_child.hpp"

namespace tarsel::terminal {
namespace {

using testing::ChildContext;
using testing::ChildSetup;
using testing::PseudoTerminal;
using testing::TerminalChild;

using Calls = std::vector<std::vector<std::string>>;

std::string size_text(const TerminalSize& size) {
    return std::to_string(size.columns) + "x" + std::to_string(size.rows);
}

// A stand-in `tput` printing the given texts for "cols" and "lines".
void add_tput(testing::StandIns& stand_ins, const std::string& columns_output, const std::string& lines_output) {
    stand_ins.add("tput", "case \"$1\" in cols) printf '" + columns_output + "';; lines) printf '" + lines_output +
                              "';; esac");
}

// terminal_size in a child set up as given, compared with `expected`
// (nothing: an error).
std::string size_in_child(PseudoTerminal& terminal, ChildSetup setup, std::optional<TerminalSize> expected) {
    TerminalChild child(terminal, setup, [&expected](ChildContext& context) {
        auto size = terminal_size();
        if (expected) {
            context.checks.expect(size.has_value(), "terminal_size failed: " + (size ? "" : size.error().what));
            if (size) context.checks.expect_eq(size_text(*size), size_text(*expected), "size");
        } else {
            context.checks.expect(!size.has_value(), "terminal_size gave a size");
        }
    });
    return child.finish();
}

TEST(TerminalSize, ReadsTheWindowSizeOfTheTerminalZeroIncluded) {
    testing::StandIns stand_ins;
    add_tput(stand_ins, "999", "999");
    testing::ScopedEnvironment path("PATH", stand_ins.path_value());
    struct Case {
        std::uint16_t columns;
        std::uint16_t rows;
        ChildSetup setup;
    };
    const Case cases[] = {
        {132, 43, ChildSetup{}},
        {0, 0, ChildSetup{}},
        {65535, 1, ChildSetup{}},
        // No controlling terminal: descriptor 1 is asked.
        {100, 7, ChildSetup{.controlling = false, .input_on_terminal = false}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::to_string(row.columns) + "x" + std::to_string(row.rows));
        PseudoTerminal terminal(row.columns, row.rows);
        EXPECT_EQ(size_in_child(terminal, row.setup, TerminalSize{row.columns, row.rows}), "");
    }
    EXPECT_EQ(stand_ins.calls("tput"), Calls{}) << "tput asked although the terminal answered";
}

TEST(TerminalSize, FallsBackToTputWithoutAnyTerminal) {
    struct Case {
        const char* name;
        std::string columns_output;
        std::string lines_output;
        std::optional<TerminalSize> expected;
    };
    const Case cases[] = {
        {"plain numbers", "120\\n", "40\\n", TerminalSize{120, 40}},
        {"only the digits count", " 1x2\\n", "3-4", TerminalSize{12, 34}},
        {"zero columns", "0\\n", "40\\n", std::nullopt},
        {"no digits in lines", "80\\n", "none", std::nullopt},
        {"too large", "65536", "40", std::nullopt},
    };
    const ChildSetup no_terminal{.controlling = false, .input_on_terminal = false, .output_on_terminal = false};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        testing::StandIns stand_ins;
        add_tput(stand_ins, row.columns_output, row.lines_output);
        testing::ScopedEnvironment path("PATH", stand_ins.path_value());
        PseudoTerminal terminal;
        EXPECT_EQ(size_in_child(terminal, no_terminal, row.expected), "");
        // Both are asked, whatever the first one said.
        EXPECT_EQ(stand_ins.calls("tput"), (Calls{{"cols"}, {"lines"}}));
    }
}

TEST(TerminalSize, FailsWhenTputCannotBeStarted) {
    testing::TempDir empty;
    testing::ScopedEnvironment path("PATH", empty.path().string());
    PseudoTerminal terminal;
    EXPECT_EQ(size_in_child(terminal, {.controlling = false, .input_on_terminal = false, .output_on_terminal = false},
                            std::nullopt),
              "");
}

}  // namespace
}  // namespace tarsel::terminal
