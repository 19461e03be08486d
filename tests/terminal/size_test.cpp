#include "terminal/size.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pty/pseudo_terminal.hpp"
#include "support/standins.hpp"
#include "terminal/terminal.hpp"

namespace tarsel::terminal {
namespace {

using testing::PseudoTerminal;

using Calls = std::vector<std::vector<std::string>>;

// Turns an error into text as well, so a failed lookup shows its message in the mismatch.
std::string size_text(const Result<TerminalSize>& size) {
    if (!size) return "error: " + size.error().what;
    return std::to_string(size->columns) + "x" + std::to_string(size->rows);
}

// A stand-in `tput` printing the given texts for "cols" and "lines".
void add_tput(testing::StandIns& stand_ins, const std::string& columns_output, const std::string& lines_output) {
    // The texts become printf formats inside single quotes, so "120\\n" prints 120 and a line end.
    // A quote or a percent sign in them would break the script or its output.
    stand_ins.add("tput",
                  "case \"$1\" in cols) printf '" + columns_output + "';; lines) printf '" + lines_output + "';; esac");
}

// The controlling terminal answers first, then standard output, whichever
// terminal the input comes from.
TEST(TerminalSize, AsksTheControllingTerminalThenTheOutputZeroIncluded) {
    testing::StandIns stand_ins;
    // No row expects 999x999, so a size taken from tput by mistake would show.
    add_tput(stand_ins, "999", "999");
    testing::ScopedEnvironment path("PATH", stand_ins.path_value());
    // No row expects 80x24 either, which exposes a size taken from the input terminal.
    const PseudoTerminal input(80, 24);
    const PseudoTerminal output(132, 43);
    const PseudoTerminal controlling(100, 7);
    const PseudoTerminal empty(0, 0);
    const PseudoTerminal widest(65535, 1);
    const UniqueFd not_a_terminal(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    struct Case {
        const char* name;
        int controlling;
        int output;
        const char* expected;
    };
    // The rows hold plain descriptors owned by the objects above, which must outlive the table; -1
    // means no controlling terminal.
    const Case cases[] = {
        {"controlling terminal first", controlling.slave.get(), output.slave.get(), "100x7"},
        {"no controlling terminal: the output", -1, output.slave.get(), "132x43"},
        {"zero size is a size", empty.slave.get(), output.slave.get(), "0x0"},
        {"largest size", -1, widest.slave.get(), "65535x1"},
        {"output not a terminal: the controlling one", controlling.slave.get(), not_a_terminal.get(), "100x7"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(size_text(terminal_size(row.controlling, row.output)), row.expected);
        // A terminal reading input from another terminal than its output
        // lays out for its output.
        auto terminal = Terminal::on({input.slave.get(), row.output, row.controlling});
        ASSERT_TRUE(terminal.has_value());
        EXPECT_EQ(size_text(terminal->size()), row.expected);
    }
    EXPECT_EQ(stand_ins.calls("tput"), Calls{}) << "tput asked although a terminal answered";
}

TEST(TerminalSize, FallsBackToTputWithoutAnyTerminal) {
    struct Case {
        const char* name;
        std::string columns_output;
        std::string lines_output;
        const char* expected;
    };
    // A null expected text marks a row that must fail. Digits are gathered across other
    // characters: " 1x2" gives 12 and "3-4" gives 34. 65536 is one more than a 16-bit terminal
    // size can hold.
    const Case cases[] = {
        {"plain numbers", "120\\n", "40\\n", "120x40"}, {"only the digits count", " 1x2\\n", "3-4", "12x34"},
        {"zero columns", "0\\n", "40\\n", nullptr},     {"no digits in lines", "80\\n", "none", nullptr},
        {"too large", "65536", "40", nullptr},
    };
    const UniqueFd not_a_terminal(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        testing::StandIns stand_ins;
        add_tput(stand_ins, row.columns_output, row.lines_output);
        testing::ScopedEnvironment path("PATH", stand_ins.path_value());
        const auto size = terminal_size(-1, not_a_terminal.get());
        if (row.expected)
            EXPECT_EQ(size_text(size), row.expected);
        else
            EXPECT_EQ(size, std::unexpected(Error::system("get terminal size", ENOTTY)));
        // Both are asked, whatever the first one said.
        EXPECT_EQ(stand_ins.calls("tput"), (Calls{{"cols"}, {"lines"}}));
    }
}

TEST(TerminalSize, FailsWhenTputCannotBeStarted) {
    testing::TempDir empty;
    // With only an empty directory on PATH, no tput can be found. The error is the same as for
    // unusable output.
    testing::ScopedEnvironment path("PATH", empty.path().string());
    const UniqueFd not_a_terminal(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    EXPECT_EQ(terminal_size(-1, not_a_terminal.get()), std::unexpected(Error::system("get terminal size", ENOTTY)));
}

}  // namespace
}  // namespace tarsel::terminal
