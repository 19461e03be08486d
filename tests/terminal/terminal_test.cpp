// The terminal object on a real pseudo-terminal, in this test process: the
// test holds the master side, the Terminal the slave side.
#include "terminal/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "event_printing.hpp"
#include "support/pty/pseudo_terminal.hpp"
#include "support/pty/pty_process.hpp"

namespace tarsel::terminal {
namespace {

using namespace std::chrono_literals;
using testing::PseudoTerminal;
using Clock = std::chrono::steady_clock;

const std::string take_bytes = "\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[?1004h";
const std::string release_bytes = "\x1b[0m\x1b[?25h\x1b[?1004l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
const std::string colour_reset_bytes = "\x1b]104\x1b\\\x1b]110\x1b\\\x1b]111\x1b\\\x1b]112\x1b\\";

termios attributes_of(int fd) {
    termios attributes{};
    ::tcgetattr(fd, &attributes);
    return attributes;
}

termios raw_version_of(termios attributes) {
    ::cfmakeraw(&attributes);
    return attributes;
}

std::string describe(const InputEvent& event) {
    std::ostringstream text;
    PrintTo(event, &text);
    return text.str();
}

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

KeyEvent character(char32_t code_point) { return KeyEvent{Key::character, code_point, 0, 0, KeyPhase::press}; }
const KeyEvent escape_key{Key::escape, 0, 0, 0, KeyPhase::press};
const MouseEvent motion{MouseAction::move, MouseButton::none, 11, 9, 0};

// A pseudo-terminal with a Terminal on its slave side for input, output and
// size, taken (raw) unless asked otherwise.
class PtyTerminal {
public:
    explicit PtyTerminal(bool take = true, std::uint16_t columns = 80, std::uint16_t rows = 24)
        : pty_(columns, rows), before_(attributes_of(pty_.slave.get())) {
        auto made = Terminal::on({pty_.slave.get(), pty_.slave.get(), pty_.slave.get()});
        if (!made) throw std::runtime_error(describe_error(made.error()));
        terminal_.emplace(std::move(*made));
        if (take && !terminal_->take()) throw std::runtime_error("take failed");
    }

    Terminal& terminal() { return *terminal_; }
    PseudoTerminal& pty() { return pty_; }
    void end() { terminal_.reset(); }
    const termios& before() const { return before_; }
    termios now() const { return attributes_of(pty_.slave.get()); }

    // Everything written on the terminal since the last call.
    std::string output() {
        std::string text;
        char buffer[4096];
        pollfd entry{pty_.master.get(), POLLIN, 0};
        while (::poll(&entry, 1, 50) > 0 && (entry.revents & POLLIN)) {
            const ssize_t count = ::read(pty_.master.get(), buffer, sizeof buffer);
            if (count <= 0) break;
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

    // Sends bytes and waits until the terminal side can read them: the
    // pseudo-terminal hands bytes over asynchronously.
    void send(std::string_view bytes) {
        pty_.send(bytes);
        pollfd entry{pty_.slave.get(), POLLIN, 0};
        ::poll(&entry, 1, 5000);
    }

    InputEvent next_event() {
        auto event = terminal_->read_input();
        if (!event) throw std::runtime_error("read_input failed: " + event.error().what);
        return *event;
    }

private:
    static std::string describe_error(const Error& error) { return error.what; }

    PseudoTerminal pty_;
    termios before_;
    std::optional<Terminal> terminal_;
};

TEST(Terminal, TakesRawAndGivesBackWhenDestroyed) {
    PtyTerminal terminal;
    EXPECT_EQ(terminal.output(), take_bytes);
    EXPECT_TRUE(testing::same_attributes(terminal.now(), raw_version_of(terminal.before())));
    terminal.end();
    EXPECT_EQ(terminal.output(), release_bytes);
    EXPECT_TRUE(testing::same_attributes(terminal.now(), terminal.before()));
}

// A move hands over everything that is given back at the end: the Terminal
// moved from gives back nothing when it goes, while the one moved to reads
// on and gives back the attributes, the reports and the signal mask.
TEST(Terminal, AMoveHandsOverWhatIsGivenBack) {
    sigset_t mask_before;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
    PtyTerminal terminal;
    (void)terminal.output();
    {
        Terminal moved = std::move(terminal.terminal());
        terminal.end();
        EXPECT_EQ(terminal.output(), "");
        EXPECT_TRUE(testing::same_attributes(terminal.now(), raw_version_of(terminal.before())));
        sigset_t mask_now;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_now);
        EXPECT_EQ(::sigismember(&mask_now, SIGWINCH), 1);

        terminal.send("a");
        const auto ready = moved.poll_input(5s);
        ASSERT_TRUE(ready.has_value() && *ready);
        const auto event = moved.next_decoded_event();
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(describe(*event), describe(character(U'a')));
    }
    EXPECT_EQ(terminal.output(), release_bytes);
    EXPECT_TRUE(testing::same_attributes(terminal.now(), terminal.before()));
    sigset_t mask_after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
    EXPECT_EQ(::sigismember(&mask_after, SIGWINCH), ::sigismember(&mask_before, SIGWINCH));
}

TEST(Terminal, PushedColoursAreResetBeforeTheReleaseAndOnlyThen) {
    for (const bool pushed : {false, true}) {
        SCOPED_TRACE(pushed ? "colours pushed" : "no colours pushed");
        PtyTerminal terminal;
        (void)terminal.output();
        if (pushed) terminal.terminal().note_colours_pushed();
        terminal.end();
        EXPECT_EQ(terminal.output(), pushed ? colour_reset_bytes + release_bytes : release_bytes);
    }
}

TEST(Terminal, SecondEntrySavesNothingSoLeavingRestoresTheFirstSaved) {
    PtyTerminal terminal(false);
    ASSERT_TRUE(terminal.terminal().enter_raw_mode().has_value());
    ASSERT_TRUE(terminal.terminal().enter_raw_mode().has_value());
    ASSERT_TRUE(terminal.terminal().leave_raw_mode().has_value());
    EXPECT_TRUE(testing::same_attributes(terminal.now(), terminal.before()));
    EXPECT_TRUE(terminal.terminal().leave_raw_mode().has_value());
}

// Output on a descriptor that cannot be written: taking fails with the
// write's error, and the terminal is not left raw; releasing after a
// failing write still restores the attributes.
TEST(Terminal, FailedWritesNeverLeaveTheTerminalRaw) {
    PseudoTerminal pty;
    const termios before = attributes_of(pty.slave.get());
    const UniqueFd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    {
        auto terminal = Terminal::on({pty.slave.get(), read_only.get(), pty.slave.get()});
        ASSERT_TRUE(terminal.has_value());
        auto taken = terminal->take();
        ASSERT_FALSE(taken.has_value());
        EXPECT_EQ(taken.error(), Error::system("write to terminal", EBADF));
        EXPECT_TRUE(testing::same_attributes(attributes_of(pty.slave.get()), before));
        // Raw mode is known as inactive again, or the next entry would do
        // nothing.
        ASSERT_TRUE(terminal->enter_raw_mode().has_value());
        EXPECT_TRUE(testing::same_attributes(attributes_of(pty.slave.get()), raw_version_of(before)));
    }
    EXPECT_TRUE(testing::same_attributes(attributes_of(pty.slave.get()), before));

    // Taken on a working output that stops working: the release bytes fail,
    // the attributes come back all the same.
    const UniqueFd output(::dup(pty.slave.get()));
    {
        auto terminal = Terminal::on({pty.slave.get(), output.get(), pty.slave.get()});
        ASSERT_TRUE(terminal.has_value());
        ASSERT_TRUE(terminal->take().has_value());
        ASSERT_EQ(::dup2(read_only.get(), output.get()), output.get());
    }
    EXPECT_TRUE(testing::same_attributes(attributes_of(pty.slave.get()), before));
}

// Preparing the input wait needs a descriptor; with none left, making the
// terminal fails with the documented text and the cause, and leaves the
// signal mask as it was.
TEST(Terminal, InputSetupFailureKeepsItsCause) {
    PseudoTerminal pty;
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit none{0, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    auto terminal = Terminal::on({pty.slave.get(), pty.slave.get(), pty.slave.get()});
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_FALSE(terminal.has_value());
    EXPECT_EQ(terminal.error(), Error::system("Failed to initialize input reader", EMFILE));
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(::sigismember(&after, SIGTERM), ::sigismember(&before, SIGTERM));
    EXPECT_EQ(::sigismember(&after, SIGWINCH), ::sigismember(&before, SIGWINCH));
}

TEST(TerminalInput, PollTimesOutWithoutInputAndWithoutSpinning) {
    PtyTerminal terminal;
    const auto start = Clock::now();
    timespec cpu_start{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_start);
    auto ready = terminal.terminal().poll_input(300ms);
    ASSERT_TRUE(ready.has_value());
    EXPECT_FALSE(*ready);
    EXPECT_GE(since(start), 300ms);
    EXPECT_LT(since(start), 3s);
    timespec cpu_end{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
    EXPECT_LT((cpu_end.tv_sec - cpu_start.tv_sec) * 1000 + (cpu_end.tv_nsec - cpu_start.tv_nsec) / 1'000'000, 100)
        << "the wait used the processor";
}

// The wait of a loop with a refresh due at a known time: it ends at that
// time, not before, or at once when the time has passed, or when input
// comes first.
TEST(TerminalInput, WaitEndsAtTheDeadlineOrWithInput) {
    PtyTerminal terminal;
    auto start = Clock::now();
    auto ready = terminal.terminal().poll_input_until(start + 300ms);
    ASSERT_TRUE(ready.has_value());
    EXPECT_FALSE(*ready);
    EXPECT_GE(Clock::now(), start + 300ms);

    start = Clock::now();
    ready = terminal.terminal().poll_input_until(start - 1s);
    ASSERT_TRUE(ready.has_value());
    EXPECT_FALSE(*ready);
    EXPECT_LT(since(start), 1s);

    std::thread typist([&] {
        std::this_thread::sleep_for(100ms);
        terminal.pty().send("q");
    });
    start = Clock::now();
    ready = terminal.terminal().poll_input_until(start + 8s);
    typist.join();
    ASSERT_TRUE(ready.has_value());
    EXPECT_TRUE(*ready);
    EXPECT_LT(since(start), 5s);
    EXPECT_EQ(describe(terminal.next_event()), describe(character(U'q')));
}

TEST(TerminalInput, SeveralEventsOfOneWriteComeOutInOrder) {
    PtyTerminal terminal;
    terminal.send("ab\x1b[<0;12;1M\x1b[<0;12;1m");
    const std::vector<InputEvent> expected{character(U'a'), character(U'b'),
                                           MouseEvent{MouseAction::button_down, MouseButton::left, 11, 0, 0},
                                           MouseEvent{MouseAction::button_up, MouseButton::left, 11, 0, 0}};
    for (const InputEvent& event : expected) EXPECT_EQ(describe(terminal.next_event()), describe(event));
    auto more = terminal.terminal().poll_input(50ms);
    ASSERT_TRUE(more.has_value());
    EXPECT_FALSE(*more);
}

TEST(TerminalInput, UnfinishedSequenceWaitsForItsRestButNotPastTheTimeOut) {
    PtyTerminal terminal;
    terminal.send("\x1b[<0;12");
    const auto start = Clock::now();
    auto ready = terminal.terminal().poll_input(300ms);
    ASSERT_TRUE(ready.has_value());
    EXPECT_FALSE(*ready);
    EXPECT_LT(since(start), 3s);
    terminal.send(";1M");
    EXPECT_EQ(describe(terminal.next_event()),
              describe(MouseEvent{MouseAction::button_down, MouseButton::left, 11, 0, 0}));
}

// A lone ESC is the Escape key only once the terminal stayed quiet for the
// escape time; the rest of a report arriving later than the ESC, or a read
// that stops right after an ESC, never makes one.
TEST(TerminalInput, LoneEscapeIsTheKeyOnlyWhenNothingFollows) {
    {
        SCOPED_TRACE("escape alone");
        PtyTerminal terminal;
        terminal.send("\x1b");
        const auto start = Clock::now();
        EXPECT_EQ(describe(terminal.next_event()), describe(escape_key));
        EXPECT_GE(since(start), Terminal::escape_time - 5ms) << "taken as the key before the escape time";
    }
    {
        SCOPED_TRACE("rest of a report 20 ms after its ESC");
        PtyTerminal terminal;
        terminal.send("\x1b");
        auto ready = terminal.terminal().poll_input(0ms);
        ASSERT_TRUE(ready.has_value());
        EXPECT_FALSE(*ready);
        std::this_thread::sleep_for(20ms);
        terminal.send("[<35;12;10M");
        EXPECT_EQ(describe(terminal.next_event()), describe(motion));
        ready = terminal.terminal().poll_input(Terminal::escape_time * 2);
        ASSERT_TRUE(ready.has_value());
        EXPECT_FALSE(*ready) << describe(terminal.next_event());
    }
}

// ESC [ and ESC O are also how a terminal sends alt-[ and alt-O. Held alone
// they get the escape time, like a lone ESC, and then are those keys: a key
// typed later is a key of its own, never the end of a sequence.
TEST(TerminalInput, HeldEscapeBracketOrOIsItsAltKeyAfterTheEscapeTime) {
    const KeyEvent shifted_a{Key::character, U'A', 0, modifier::shift, KeyPhase::press};
    const std::pair<std::string, KeyEvent> cases[] = {
        {"\x1b[", {Key::character, U'[', 0, modifier::alt, KeyPhase::press}},
        {"\x1bO", {Key::character, U'O', 0, modifier::shift | modifier::alt, KeyPhase::press}},
    };
    for (const auto& [tail, alt_key] : cases) {
        SCOPED_TRACE(describe(alt_key));
        PtyTerminal terminal;
        terminal.send(tail);
        const auto start = Clock::now();
        auto ready = terminal.terminal().poll_input(1s);
        ASSERT_TRUE(ready.has_value());
        ASSERT_TRUE(*ready) << "still waiting for the rest of a sequence";
        EXPECT_GE(since(start), Terminal::escape_time - 5ms) << "taken as the key before the escape time";
        EXPECT_EQ(describe(terminal.next_event()), describe(alt_key));
        terminal.send("A");
        EXPECT_EQ(describe(terminal.next_event()), describe(shifted_a)) << "the late A ended a sequence";
        ready = terminal.terminal().poll_input(Terminal::escape_time * 2);
        ASSERT_TRUE(ready.has_value());
        EXPECT_FALSE(*ready) << describe(terminal.next_event());
    }
}

// A mouse report whose rest comes after the escape time still reaches the
// reader as one click. That no longer held part is ended as a key is the
// decoder's own test (OnlyATailThatIsAKeyByItselfIsEndedByTheReader).
TEST(TerminalInput, MouseReportSplitPastTheEscapeTimeIsOneClick) {
    const std::string report = "\x1b[<0;12;1M";
    const MouseEvent click{MouseAction::button_down, MouseButton::left, 11, 0, 0};
    for (const std::size_t cut : {3u, 5u, 9u}) {
        SCOPED_TRACE(report.substr(0, cut).substr(1));
        PtyTerminal terminal;
        terminal.send(report.substr(0, cut));
        auto ready = terminal.terminal().poll_input(80ms);
        ASSERT_TRUE(ready.has_value());
        EXPECT_FALSE(*ready) << describe(terminal.next_event());
        terminal.send(report.substr(cut));
        EXPECT_EQ(describe(terminal.next_event()), describe(click));
        ready = terminal.terminal().poll_input(Terminal::escape_time * 2);
        ASSERT_TRUE(ready.has_value());
        EXPECT_FALSE(*ready) << describe(terminal.next_event());
    }
}

// A backed-up terminal hands out one byte short of its 4096-byte buffer per
// read. Reports laid out so that every such read ends right after an ESC:
// each must still come out as the one motion report it is.
TEST(TerminalInput, ReadsEndingInEscapeJoinTheirSequences) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd input(ends[0]);
    const UniqueFd writing(ends[1]);
    const UniqueFd output(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    auto terminal = Terminal::on({input.get(), output.get(), -1});
    ASSERT_TRUE(terminal.has_value());

    // Reads of 4095 bytes: the first holds 339 reports of 12 bytes and 2 of
    // 13, then the ESC of the next report; each later one starts with the
    // rest of that report, holds 337 short and 3 long reports, and again
    // ends in an ESC. The last write is only the rest.
    const std::string short_report = "\x1b[<35;12;10M";
    const std::string long_report = "\x1b[<35;12;100M";
    auto reports = [&](int short_count, int long_count) {
        std::string text;
        for (int i = 0; i < short_count; ++i) text += short_report;
        for (int i = 0; i < long_count; ++i) text += long_report;
        return text;
    };
    const std::string rest = short_report.substr(1);
    std::vector<std::string> reads{reports(339, 2) + "\x1b"};
    for (int i = 0; i < 6; ++i) reads.push_back(rest + reports(337, 3) + "\x1b");
    reads.push_back(rest);
    std::size_t reports_sent = 0;
    std::size_t motions = 0;
    std::vector<std::string> others;
    for (const std::string& read : reads) {
        SCOPED_TRACE(reports_sent);
        ASSERT_TRUE(read.size() == 4095u || read == rest);
        // Each ESC starts one report, and the last write completes the last.
        reports_sent += static_cast<std::size_t>(std::ranges::count(read, '\x1b'));
        ASSERT_EQ(::write(writing.get(), read.data(), read.size()), static_cast<ssize_t>(read.size()));
        auto ready = terminal->poll_input(0ms);
        ASSERT_TRUE(ready.has_value());
        while (auto event = terminal->next_decoded_event()) {
            if (std::holds_alternative<MouseEvent>(*event))
                ++motions;
            else
                others.push_back(describe(*event));
        }
    }
    EXPECT_EQ(others, std::vector<std::string>{});
    EXPECT_EQ(motions, reports_sent);
}

TEST(TerminalInput, SizeChangeGivesOneResizeWithTheNewSize) {
    PtyTerminal terminal;
    terminal.pty().resize(100, 30);
    // The terminal is not this process's controlling terminal, so the
    // kernel sends no SIGWINCH here: the test sends them, three at once.
    for (int i = 0; i < 3; ++i) ::kill(::getpid(), SIGWINCH);
    EXPECT_EQ(describe(terminal.next_event()), describe(ResizeEvent{100, 30}));
    auto more = terminal.terminal().poll_input(100ms);
    ASSERT_TRUE(more.has_value());
    EXPECT_FALSE(*more) << "a second resize event";
}

TEST(TerminalInput, EndOfInputIsAnErrorNotASpin) {
    PtyTerminal terminal;
    terminal.pty().master.reset();
    const auto start = Clock::now();
    auto ready = terminal.terminal().poll_input(8s);
    EXPECT_LT(since(start), 5s);
    ASSERT_FALSE(ready.has_value());
    EXPECT_TRUE(ready.error().what.starts_with("read from terminal")) << ready.error().what;
}

// After a stop the shell has given the terminal its own modes: continuing
// takes it again and asks for a redraw.
TEST(TerminalSignals, ContinueTakesTheTerminalAgainAndAsksForARedraw) {
    PtyTerminal terminal;
    (void)terminal.output();
    ASSERT_EQ(::tcsetattr(terminal.pty().slave.get(), TCSANOW, &terminal.before()), 0);
    EXPECT_FALSE(terminal.terminal().take_redraw_request());
    ::kill(::getpid(), SIGCONT);
    const auto start = Clock::now();
    auto ready = terminal.terminal().poll_input(8s);
    ASSERT_TRUE(ready.has_value());
    EXPECT_FALSE(*ready);
    EXPECT_LT(since(start), 5s);
    EXPECT_TRUE(terminal.terminal().take_redraw_request());
    EXPECT_FALSE(terminal.terminal().take_redraw_request()) << "asked twice for one continue";
    EXPECT_TRUE(testing::same_attributes(terminal.now(), raw_version_of(terminal.before())));
    EXPECT_EQ(terminal.output(), take_bytes);
    terminal.end();
    EXPECT_TRUE(testing::same_attributes(terminal.now(), terminal.before()));
}

TEST(TerminalSignals, TerminatingSignalsEndTheWaitAndAreNamed) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal_number);
        PtyTerminal terminal;
        ::kill(::getpid(), signal_number);
        auto ready = terminal.terminal().poll_input(8s);
        ASSERT_FALSE(ready.has_value());
        EXPECT_EQ(terminal.terminal().ending_signal(), signal_number);
    }
}

}  // namespace
}  // namespace tarsel::terminal
