/*
 * Runs take_terminal, enter_raw_mode and leave_raw_mode against a pseudo-terminal and checks that
 * the attributes found before are the ones that come back. Each test body is a lambda handed to a
 * TerminalChild; it records results in context.checks, and the test reads the outcome through
 * finish(). The raw mode functions take no handle, so the saved attributes and the active state
 * are shared between calls, and the order of entering and leaving matters. Bytes are compared
 * either as the pseudo-terminal received them or as a substitute sink collected them.
 */
#include "terminal/terminal_control.hpp"

#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "support/pty_process.hpp"
#include "terminal/writer.hpp"
#include "terminal_child.hpp"

namespace tarsel::terminal {
namespace {

using testing::ChildContext;
using testing::ChildSetup;
using testing::PseudoTerminal;
using testing::TerminalChild;

// Hides the cursor, then turns on mouse reporting (1000, 1002, 1003), its coordinate encodings
// (1015, 1006) and focus reports (1004). The tests compare the whole string, so order counts as
// well as content.
const std::string take_bytes = "\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[?1004h";
// Resets text attributes and shows the cursor first, then switches the reporting modes off in the
// reverse of the order in which take_bytes switches them on.
const std::string release_bytes = "\x1b[0m\x1b[?25h\x1b[?1004l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

termios attributes_of(int fd) {
    termios attributes{};
    ::tcgetattr(fd, &attributes);
    return attributes;
}

// Works on a copy: cfmakeraw only edits the structure, so neither the terminal nor the caller's
// saved attributes change.
termios raw_version_of(termios attributes) {
    ::cfmakeraw(&attributes);
    return attributes;
}

// A writer sink that fails on demand, the way a write to a terminal that went
// away fails.
TerminalWriter::Sink switchable_sink(std::string& target, const bool& failing) {
    // Both captures are references, so the string and the flag must outlive the writer, and a
    // change of the flag takes effect at the next write.
    return [&target, &failing](std::string_view bytes) -> Result<std::size_t> {
        if (failing) return std::unexpected(Error::system("write to terminal", EIO));
        target.append(bytes);
        return bytes.size();
    };
}

TEST(TakeTerminal, TakesRawAndGuardGivesBackOnTheRealTerminal) {
    PseudoTerminal terminal;
    TerminalChild child(terminal, ChildSetup{}, [](ChildContext& context) {
        auto& checks = context.checks;
        const termios before = attributes_of(STDIN_FILENO);
        TerminalWriter& writer = TerminalWriter::standard_output();
        {
            // The inner block sets the lifetime of the guard in taken: raw is checked while it
            // lives, restoration after the closing brace.
            auto taken = take_terminal(writer);
            checks.expect(taken.has_value(), "take_terminal failed");
            checks.expect(testing::same_attributes(attributes_of(STDIN_FILENO), raw_version_of(before)),
                          "attributes after taking are not cfmakeraw of the saved ones");
        }
        checks.expect(testing::same_attributes(attributes_of(STDIN_FILENO), before),
                      "attributes not restored when the guard ended");
    });
    EXPECT_EQ(child.finish(), "");
    // Exact equality also shows that nothing else was written and that the release bytes came
    // once, after the take bytes.
    EXPECT_EQ(child.terminal_output(), take_bytes + release_bytes);
}

// Had the second entry saved again, it would have saved raw attributes, and leaving would then
// restore raw. Entries are not counted either: one leave undoes both.
TEST(TakeTerminal, SecondEntrySavesNothingSoLeavingRestoresTheFirstSaved) {
    PseudoTerminal terminal;
    TerminalChild child(terminal, ChildSetup{}, [](ChildContext& context) {
        auto& checks = context.checks;
        const termios before = attributes_of(STDIN_FILENO);
        checks.expect(enter_raw_mode().has_value(), "first enter failed");
        checks.expect(enter_raw_mode().has_value(), "second enter failed");
        checks.expect(leave_raw_mode().has_value(), "leave failed");
        checks.expect(testing::same_attributes(attributes_of(STDIN_FILENO), before),
                      "leave did not restore the attributes saved by the first entry");
        // Leaving with nothing to restore counts as success, not as an error.
        checks.expect(leave_raw_mode().has_value(), "leaving while inactive failed");
    });
    EXPECT_EQ(child.finish(), "");
}

TEST(TakeTerminal, FailedWriteGivesTheAttributesBack) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; each call
        // makes a new sink for its case.
        TerminalWriter::Sink (*sink)();
        Error expected;
    };
    const Case cases[] = {
        {"write error",
         []() -> TerminalWriter::Sink {
             return [](std::string_view) -> Result<std::size_t> {
                 return std::unexpected(Error::system("write to terminal", EIO));
             };
         },
         Error::system("write to terminal", EIO)},
        {"zero-byte write",
         []() -> TerminalWriter::Sink { return [](std::string_view) -> Result<std::size_t> { return 0; }; },
         Error::plain("failed to write whole buffer")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PseudoTerminal terminal;
        TerminalChild child(terminal, ChildSetup{}, [&row](ChildContext& context) {
            auto& checks = context.checks;
            const termios before = attributes_of(STDIN_FILENO);
            TerminalWriter writer(row.sink());
            auto taken = take_terminal(writer);
            checks.expect(!taken.has_value(), "take_terminal succeeded on a failing writer");
            // error() may be read only when there is no value, and a failed expect does not end
            // the lambda, hence the condition.
            if (!taken) checks.expect_eq(taken.error().what, row.expected.what, "error");
            checks.expect(testing::same_attributes(attributes_of(STDIN_FILENO), before),
                          "terminal left raw after a failed take");
            // Raw mode must be known as inactive again, or the next entry
            // would do nothing.
            checks.expect(enter_raw_mode().has_value(), "enter after failed take failed");
            checks.expect(testing::same_attributes(attributes_of(STDIN_FILENO), raw_version_of(before)),
                          "enter after a failed take did not make the terminal raw");
        });
        EXPECT_EQ(child.finish(), "");
    }
}

TEST(ReleaseTerminal, RestoresAttributesWhenTheWritesFail) {
    PseudoTerminal terminal;
    TerminalChild child(terminal, ChildSetup{}, [](ChildContext& context) {
        auto& checks = context.checks;
        const termios before = attributes_of(STDIN_FILENO);
        std::string written;
        bool failing = false;
        // The writer is declared after the string and the flag it refers to, so it is destroyed
        // before them.
        TerminalWriter writer(switchable_sink(written, failing));
        {
            auto taken = take_terminal(writer);
            checks.expect(taken.has_value(), "take_terminal failed");
            checks.expect_eq(written, take_bytes, "bytes of take_terminal");
            // Set only after the take has succeeded, so the writes that fail are those made when
            // the guard ends.
            failing = true;
        }
        checks.expect(testing::same_attributes(attributes_of(STDIN_FILENO), before),
                      "attributes not restored after failed release writes");
    });
    EXPECT_EQ(child.finish(), "");
}

TEST(RawMode, AppliesToTheControllingTerminalWhenStandardInputIsAFile) {
    PseudoTerminal terminal;
    const int slave = terminal.slave.get();
    TerminalChild child(terminal, ChildSetup{.input_on_terminal = false}, [slave](ChildContext& context) {
        auto& checks = context.checks;
        // Attributes are read through the slave descriptor, since standard input is not the
        // terminal here.
        const termios before = attributes_of(slave);
        checks.expect(enter_raw_mode().has_value(), "enter failed");
        checks.expect(testing::same_attributes(attributes_of(slave), raw_version_of(before)),
                      "the terminal is not raw");
        checks.expect(leave_raw_mode().has_value(), "leave failed");
        checks.expect(testing::same_attributes(attributes_of(slave), before), "the terminal was not restored");
    });
    EXPECT_EQ(child.finish(), "");
}

// With neither a controlling terminal nor one on standard input, the attempt ends at opening
// /dev/tty. The empty output shows that raw mode is entered before the first byte is written.
TEST(RawMode, WithoutAnyTerminalTakingFailsBeforeWritingAnything) {
    PseudoTerminal terminal;
    TerminalChild child(terminal, ChildSetup{.controlling = false, .input_on_terminal = false},
                        [](ChildContext& context) {
                            std::string written;
                            TerminalWriter writer(string_sink(written));
                            auto taken = take_terminal(writer);
                            context.checks.expect(!taken.has_value(), "took a terminal that does not exist");
                            if (!taken) context.checks.expect_eq(taken.error().what, "open /dev/tty", "error");
                            context.checks.expect_eq(written, "", "bytes written");
                        });
    EXPECT_EQ(child.finish(), "");
}

}  // namespace
}  // namespace tarsel::terminal
