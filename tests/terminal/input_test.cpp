/*
 * Exercises poll_input, poll_input_until and read_input against a pseudo-terminal. The lambda in
 * each test runs in a forked child that calls the input functions and notes failures as text in
 * its checks, while the test itself plays the terminal: it waits for the child's signal, then
 * sends bytes, resizes or hangs up. The text comes back through finish(), so an empty string means
 * that the child passed. Where bytes are sent, raw mode must be on before signal_ready(), and each
 * signal_ready() is matched by one wait_ready().
 */
#include "terminal/input.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "event_printing.hpp"
#include "terminal/terminal_control.hpp"
#include "terminal_child.hpp"

namespace tarsel::terminal {
namespace {

using namespace std::chrono_literals;
using testing::ChildChecks;
using testing::ChildContext;
using testing::ChildSetup;
using testing::PseudoTerminal;
using testing::TerminalChild;
using Clock = std::chrono::steady_clock;

// Events are compared by their printed text, so a failure can show both sides, and a field that
// PrintTo leaves out would not be compared.
std::string describe(const InputEvent& event) {
    std::ostringstream text;
    PrintTo(event, &text);
    return text.str();
}

// The cast rounds toward zero: 299.9 ms becomes 299 ms, so a check for at least 300 ms holds only
// when the full time has passed.
std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Processor time of the whole process, which stands still while it sleeps. Nanoseconds are cut to
// whole milliseconds: 1 s and 250'999'999 ns give 1250.
std::chrono::milliseconds cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::milliseconds(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

// Calls read_input without polling first, so when nothing has arrived yet the read itself has to
// wait for the event.
void expect_event(ChildChecks& checks, const InputEvent& expected) {
    auto event = read_input();
    if (!event) {
        checks.expect(false, "read_input failed: " + event.error().what);
        return;
    }
    checks.expect_eq(describe(*event), describe(expected), "event");
}

// Keeps a failed poll apart from one that returned false: an error is reported with its own text,
// even where false was expected.
void expect_poll(ChildChecks& checks, std::chrono::milliseconds timeout, bool expected, std::string_view what) {
    auto ready = poll_input(timeout);
    if (!ready) {
        checks.expect(false, std::string(what) + ": poll_input failed: " + ready.error().what);
        return;
    }
    checks.expect_eq(*ready, expected, what);
}

KeyEvent character(char32_t code_point) { return KeyEvent{Key::character, code_point, 0, 0, KeyPhase::press}; }

// Input is read in raw mode, as the modes read it: otherwise the terminal
// would hold the bytes back until a line is complete.
void enter_raw(ChildChecks& checks) { checks.expect(enter_raw_mode().has_value(), "enter_raw_mode failed"); }

TEST(PollInput, TimesOutWithoutInputAndWithoutSpinning) {
    PseudoTerminal terminal;
    TerminalChild child(terminal, ChildSetup{}, [](ChildContext& context) {
        auto& checks = context.checks;
        enter_raw(checks);
        const auto start = Clock::now();
        const auto cpu_start = cpu_time();
        expect_poll(checks, 300ms, false, "poll without input");
        checks.expect(since(start) >= 300ms, "returned before the time-out");
        checks.expect(since(start) < 3s, "returned long after the time-out");
        // A loop that kept asking for 300 ms would use about 300 ms of processor time, well over
        // this limit; a sleeping wait uses next to none.
        checks.expect(cpu_time() - cpu_start < 100ms, "the wait used the processor");
    });
    EXPECT_EQ(child.finish(), "");
}

TEST(PollInput, EventWrittenWhileWaitingEndsTheWait) {
    PseudoTerminal terminal;
    TerminalChild child(terminal, ChildSetup{}, [](ChildContext& context) {
        auto& checks = context.checks;
        enter_raw(checks);
        context.signal_ready();
        const auto start = Clock::now();
        expect_poll(checks, 8s, true, "poll while the key arrives");
        // The limit lies below the 8 s time-out, so a wait that ran its full length cannot be
        // taken for one ended by the key.
        checks.expect(since(start) < 5s, "the wait did not end when the key arrived");
        expect_event(checks, character(U'q'));
        expect_poll(checks, 0ms, false, "nothing more");
    });
    ASSERT_TRUE(child.wait_ready());
    // The child signals just before it polls. The pause lets it get into the wait; without it the
    // key could already be there when the poll starts, and waking up would go untested.
    std::this_thread::sleep_for(100ms);
    terminal.send("q");
    EXPECT_EQ(child.finish(), "");
}

// The wait of a loop with a refresh due at a known time: it ends at that
// time, not before, or at once when the time has passed, or when input
// comes first.
TEST(PollInputUntil, EndsAtTheDeadlineOrWithInput) {
    PseudoTerminal terminal;
    TerminalChild child(terminal, ChildSetup{}, [](ChildContext& context) {
        auto& checks = context.checks;
        enter_raw(checks);
        auto until = [&](Clock::time_point deadline, bool expected, std::string_view what) {
            auto ready = poll_input_until(deadline);
            if (!ready) return checks.expect(false, std::string(what) + ": poll_input_until failed: " + ready.error().what);
            checks.expect_eq(*ready, expected, what);
        };
        auto start = Clock::now();
        until(start + 300ms, false, "wait without input");
        checks.expect(Clock::now() >= start + 300ms, "returned before the deadline");
        checks.expect(since(start) < 3s, "returned long after the deadline");

        start = Clock::now();
        // The remaining time is -1000 ms here. It must count as no wait at all: poll(2) takes a
        // negative time-out as waiting without limit.
        until(start - 1s, false, "deadline already passed");
        checks.expect(since(start) < 1s, "a passed deadline still waited");

        context.signal_ready();
        // Both the deadline and the elapsed time count from here, so the earlier 300 ms wait does
        // not eat into them.
        start = Clock::now();
        until(start + 8s, true, "wait while the key arrives");
        checks.expect(since(start) < 5s, "the wait did not end when the key arrived");
        expect_event(checks, character(U'q'));
    });
    ASSERT_TRUE(child.wait_ready());
    std::this_thread::sleep_for(100ms);
    terminal.send("q");
    EXPECT_EQ(child.finish(), "");
}

TEST(ReadInput, HandsOutSeveralEventsOfOneWriteInOrder) {
    PseudoTerminal terminal;
    TerminalChild child(terminal, ChildSetup{}, [](ChildContext& context) {
        auto& checks = context.checks;
        enter_raw(checks);
        context.signal_ready();
        expect_event(checks, character(U'a'));
        expect_event(checks, character(U'b'));
        // Mouse reports count cells from 1 and events from 0, so "12;1" in the bytes becomes 11
        // and 0. The final M is a press, the final m a release.
        expect_event(checks, MouseEvent{MouseAction::button_down, MouseButton::left, 11, 0, 0});
        expect_event(checks, MouseEvent{MouseAction::button_up, MouseButton::left, 11, 0, 0});
        expect_poll(checks, 50ms, false, "nothing more");
        // The second signal holds back the lone ESC until the four earlier events are read and the
        // queue is known to be empty.
        context.signal_ready();
        // An ESC that ends what the terminal sent is the escape key.
        expect_event(checks, KeyEvent{Key::escape, 0, 0, 0, KeyPhase::press});
    });
    ASSERT_TRUE(child.wait_ready());
    terminal.send("ab\x1b[<0;12;1M\x1b[<0;12;1m");
    ASSERT_TRUE(child.wait_ready());
    terminal.send("\x1b");
    EXPECT_EQ(child.finish(), "");
}

TEST(PollInput, UnfinishedSequenceWaitsForItsRestButNotPastTheTimeOut) {
    PseudoTerminal terminal;
    TerminalChild child(terminal, ChildSetup{}, [](ChildContext& context) {
        auto& checks = context.checks;
        enter_raw(checks);
        context.signal_ready();
        const auto start = Clock::now();
        // Bytes are readable here but make no whole event, so the answer must still be false once
        // the 500 ms are over.
        expect_poll(checks, 500ms, false, "poll with half a mouse report");
        checks.expect(since(start) < 4s, "the half report kept the wait going");
        context.signal_ready();
        // The first half must survive the poll that timed out: "\x1b[<0;12" and ";1M" together
        // make the one press at 11, 0.
        expect_poll(checks, 8s, true, "poll once the rest arrived");
        expect_event(checks, MouseEvent{MouseAction::button_down, MouseButton::left, 11, 0, 0});
    });
    ASSERT_TRUE(child.wait_ready());
    terminal.send("\x1b[<0;12");
    // The rest is sent only after the first poll has returned, so it cannot complete the report
    // too early.
    ASSERT_TRUE(child.wait_ready());
    terminal.send(";1M");
    EXPECT_EQ(child.finish(), "");
}

TEST(PollInput, SizeChangeGivesOneResizeWithTheNewSize) {
    PseudoTerminal terminal(80, 24);
    TerminalChild child(terminal, ChildSetup{}, [](ChildContext& context) {
        auto& checks = context.checks;
        enter_raw(checks);
        // The starting size of 80x24 must not be reported as an event. This call also gets the
        // input source set up before the resize can happen.
        expect_poll(checks, 0ms, false, "nothing at the start");
        context.signal_ready();
        expect_poll(checks, 8s, true, "poll across the size change");
        expect_event(checks, ResizeEvent{100, 30});

        // Several changes between two looks make one event.
        for (int i = 0; i < 3; ++i) ::raise(SIGWINCH);
        // A time-out of zero is enough, since the process raised the signals itself before asking.
        expect_poll(checks, 0ms, true, "poll after three signals");
        // The size has not changed since the last event; the signal alone brings a resize event,
        // carrying the current size.
        expect_event(checks, ResizeEvent{100, 30});
        expect_poll(checks, 100ms, false, "a second resize event");
    });
    ASSERT_TRUE(child.wait_ready());
    std::this_thread::sleep_for(50ms);
    terminal.resize(100, 30);
    EXPECT_EQ(child.finish(), "");
}

TEST(PollInput, EndOfInputIsAnErrorNotASpin) {
    PseudoTerminal terminal;
    TerminalChild child(terminal, ChildSetup{}, [](ChildContext& context) {
        auto& checks = context.checks;
        // The hang-up signal would end the process before the read sees the
        // end of input; a bar panel's kitty sends it too, but the mode must
        // cope either way.
        ::signal(SIGHUP, SIG_IGN);
        enter_raw(checks);
        // The source is set up while the terminal is still there.
        expect_poll(checks, 0ms, false, "nothing at the start");
        context.signal_ready();
        const auto start = Clock::now();
        auto ready = poll_input(8s);
        // As with a key, ending well before the 8 s time-out shows that the hang-up itself woke
        // the wait.
        checks.expect(since(start) < 5s, "the hang-up did not end the wait");
        checks.expect(!ready.has_value(), "poll_input did not report the end of input");
        if (!ready) checks.expect(ready.error().what.starts_with("read from terminal"), "error: " + ready.error().what);
        // The end of input must last: a read after the failed poll has to fail too, not block or
        // make up an event.
        auto event = read_input();
        checks.expect(!event.has_value(), "read_input after the end of input gave an event");
    });
    ASSERT_TRUE(child.wait_ready());
    // The hang-up comes when the last copy of the master end closes. The child dropped its own
    // copy at the start, so this one is the last. finish() then watches only the report pipe.
    terminal.master.reset();
    terminal.slave.reset();
    EXPECT_EQ(child.finish(), "");
}

TEST(PollInput, ReadsTheControllingTerminalWhenStandardInputIsNotOne) {
    PseudoTerminal terminal;
    // Descriptor 0 is on /dev/null while the terminal stays the controlling one, so the key can
    // reach the child only through /dev/tty.
    TerminalChild child(terminal, ChildSetup{.input_on_terminal = false}, [](ChildContext& context) {
        auto& checks = context.checks;
        enter_raw(checks);
        context.signal_ready();
        expect_poll(checks, 8s, true, "poll on /dev/tty");
        expect_event(checks, character(U'q'));
    });
    ASSERT_TRUE(child.wait_ready());
    terminal.send("q");
    EXPECT_EQ(child.finish(), "");
}

TEST(PollInput, WithoutATerminalEveryCallFailsTheSameWay) {
    PseudoTerminal terminal;
    // Standard output is still on the terminal, but that must not serve as a source of input.
    TerminalChild child(terminal, ChildSetup{.controlling = false, .input_on_terminal = false},
                        [](ChildContext& context) {
                            auto& checks = context.checks;
                            const Error expected = Error::plain("Failed to initialize input reader");
                            // The second round shows that a failed set-up is reported again in the
                            // same words, and not only on the first call.
                            for (int call = 0; call < 2; ++call) {
                                auto ready = poll_input(0ms);
                                checks.expect(!ready.has_value() && ready.error() == expected, "poll_input error");
                                auto event = read_input();
                                checks.expect(!event.has_value() && event.error() == expected, "read_input error");
                            }
                        });
    EXPECT_EQ(child.finish(), "");
}

}  // namespace
}  // namespace tarsel::terminal
