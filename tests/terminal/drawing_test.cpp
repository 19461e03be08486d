/*
 * Checks the exact bytes the drawing commands produce and how the buffered writer hands them on.
 * Commands append to a `TerminalWriter`, and the bytes reach its sink at a flush or when the
 * buffer cannot take more. Most tests replace the sink with a lambda or a string, which lets them
 * count writes, shorten them or make them fail. The last test uses a real pipe instead, to
 * exercise waiting on a descriptor.
 */
#include "terminal/drawing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "terminal/writer.hpp"

namespace tarsel::terminal {
namespace {

// One command and the bytes it must leave in the sink. std::function gives the differently typed
// lambdas of the table one common type.
struct CommandRow {
    const char* name;
    std::function<Result<void>(TerminalWriter&)> command;
    std::string expected;
};

TEST(DrawingCommands, AppendExactlyTheirBytes) {
    // Positions go in 0-based as column then row, and come out 1-based as row then column: (2, 9)
    // becomes 10;3. The largest position, 65535, has to come out as 65536, so adding one must not
    // wrap in 16 bits. The mouse modes are switched off in the reverse of the order in which they
    // are switched on.
    const std::vector<CommandRow> rows = {
        {"cursor to the origin", [](auto& w) { return move_cursor(w, 0, 0); }, "\x1b[1;1H"},
        {"cursor to column 5", [](auto& w) { return move_cursor(w, 5, 0); }, "\x1b[1;6H"},
        {"cursor row comes first", [](auto& w) { return move_cursor(w, 2, 9); }, "\x1b[10;3H"},
        {"cursor at the largest position", [](auto& w) { return move_cursor(w, 65535, 65535); }, "\x1b[65536;65536H"},
        {"bold", [](auto& w) { return set_attribute(w, TextAttribute::bold); }, "\x1b[1m"},
        {"normal intensity", [](auto& w) { return set_attribute(w, TextAttribute::normal_intensity); }, "\x1b[22m"},
        {"reset style", [](auto& w) { return reset_style(w); }, "\x1b[0m"},
        {"clear screen", [](auto& w) { return clear(w, ClearKind::whole_screen); }, "\x1b[2J"},
        {"clear line", [](auto& w) { return clear(w, ClearKind::current_line); }, "\x1b[2K"},
        {"text is written unfiltered", [](auto& w) { return write_text(w, "a\x1b\tb \xc3\xa9"); }, "a\x1b\tb \xc3\xa9"},
        {"hide cursor", [](auto& w) { return hide_cursor(w); }, "\x1b[?25l"},
        {"show cursor", [](auto& w) { return show_cursor(w); }, "\x1b[?25h"},
        {"mouse capture on", [](auto& w) { return enable_mouse_capture(w); },
         "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h"},
        {"mouse capture off", [](auto& w) { return disable_mouse_capture(w); },
         "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l"},
        {"focus reports on", [](auto& w) { return enable_focus_reports(w); }, "\x1b[?1004h"},
        {"focus reports off", [](auto& w) { return disable_focus_reports(w); }, "\x1b[?1004l"},
    };
    for (const CommandRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string written;
        // Each row gets a new writer and string, so no bytes carry over from one command to the
        // next.
        TerminalWriter writer(string_sink(written));
        ASSERT_TRUE(row.command(writer).has_value());
        EXPECT_EQ(written, "") << "written before the flush";
        ASSERT_TRUE(flush(writer).has_value());
        EXPECT_EQ(written, row.expected);
    }
}

TEST(ColourSequence, IsTheSgrOfEachFormAndEmptyWhenSuppressed) {
    using enum ColourLayer;
    struct Row {
        ColourLayer layer;
        Colour colour;
        const char* plain;
    };
    // Index 0 is a colour of its own and must not be mistaken for the default colour, which has
    // the separate codes 39 and 49. The layer decides between 38 and 48 for indexed and RGB
    // colours.
    const Row rows[] = {
        {foreground, Colour::default_colour(), "\x1b[39m"},
        {background, Colour::default_colour(), "\x1b[49m"},
        {foreground, Colour::indexed(14), "\x1b[38;5;14m"},
        {foreground, Colour::indexed(0), "\x1b[38;5;0m"},
        {background, Colour::indexed(255), "\x1b[48;5;255m"},
        {background, Colour::indexed(237), "\x1b[48;5;237m"},
        {background, Colour::rgb(30, 31, 46), "\x1b[48;2;30;31;46m"},
        {foreground, Colour::rgb(0, 0, 255), "\x1b[38;2;0;0;255m"},
    };
    for (const Row& row : rows) {
        // Skipping the first byte, ESC, keeps the trace message from acting on the terminal that
        // shows it.
        SCOPED_TRACE(row.plain + 1);
        EXPECT_EQ(colour_sequence(row.layer, row.colour, false).view(), row.plain);
        // Suppression leaves the same parameterless sequence for either layer and whatever the
        // colour.
        EXPECT_EQ(colour_sequence(row.layer, row.colour, true).view(), "\x1b[m");
    }
}

// NO_COLOR is decided once, when the terminal is made; the writer then
// writes every colour command accordingly.
TEST(NoColour, OnlyANonEmptyUtf8ValueSuppressesColours) {
    struct Row {
        const char* name;
        std::optional<std::string_view> value;
        ColourUse expected;
    };
    // An absent value and an empty one are separate rows because std::optional tells them apart,
    // though both leave colours on.
    const Row rows[] = {
        {"set to 1", "1", ColourUse::suppressed},     {"set to a word", "yes", ColourUse::suppressed},
        {"set but empty", "", ColourUse::colours},    {"not valid UTF-8", "\xff", ColourUse::colours},
        {"absent", std::nullopt, ColourUse::colours},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(colour_use_for(row.value), row.expected);
    }
}

TEST(NoColour, SuppressedWriterWritesEmptyColourCommandsOnly) {
    for (const ColourUse use : {ColourUse::colours, ColourUse::suppressed}) {
        std::string written;
        TerminalWriter writer(string_sink(written), use);
        ASSERT_TRUE(set_foreground(writer, Colour::indexed(14)).has_value());
        ASSERT_TRUE(set_background(writer, Colour::default_colour()).has_value());
        ASSERT_TRUE(set_attribute(writer, TextAttribute::bold).has_value());
        ASSERT_TRUE(flush(writer).has_value());
        // Bold is the control here: it is no colour, so its sequence stays the same in both modes
        // while the two colour commands shrink to an empty SGR.
        EXPECT_EQ(written, use == ColourUse::suppressed ? "\x1b[m\x1b[m\x1b[1m" : "\x1b[38;5;14m\x1b[49m\x1b[1m");
    }
}

// The writer: one write per frame, whole buffers, errors passed on.

TEST(TerminalWriter, FrameLeavesInOneWriteAtTheFlush) {
    std::vector<std::string> writes;
    // Each call of the sink adds one element, so comparing the whole vector at the end checks the
    // number of writes as well as their bytes.
    TerminalWriter writer([&writes](std::string_view bytes) -> Result<std::size_t> {
        writes.emplace_back(bytes);
        return bytes.size();
    });
    ASSERT_TRUE(move_cursor(writer, 0, 0).has_value());
    ASSERT_TRUE(clear(writer, ClearKind::current_line).has_value());
    ASSERT_TRUE(write_text(writer, "hello").has_value());
    EXPECT_TRUE(writes.empty());
    ASSERT_TRUE(flush(writer).has_value());
    EXPECT_EQ(writes, std::vector<std::string>{"\x1b[1;1H\x1b[2Khello"});
}

TEST(TerminalWriter, ShortWritesAreContinuedAndZeroIsAnError) {
    std::string written;
    // This sink takes one byte per call, so "frame" needs five calls. A writer that resent from
    // the start would give "fffff", and one that gave up after the first call would give "f".
    TerminalWriter one_byte_at_a_time([&written](std::string_view bytes) -> Result<std::size_t> {
        written += bytes.front();
        return 1;
    });
    ASSERT_TRUE(write_text(one_byte_at_a_time, "frame").has_value());
    ASSERT_TRUE(flush(one_byte_at_a_time).has_value());
    EXPECT_EQ(written, "frame");

    int calls = 0;
    // A sink that accepts nothing makes no progress, so retrying it could go on forever. The call
    // count of 1 shows that the writer gives up at the first zero.
    TerminalWriter stuck([&calls](std::string_view) -> Result<std::size_t> {
        ++calls;
        return 0;
    });
    ASSERT_TRUE(write_text(stuck, "frame").has_value());
    auto flushed = flush(stuck);
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error(), Error::plain("failed to write whole buffer"));
    EXPECT_EQ(calls, 1);
}

TEST(TerminalWriter, FailedFlushDropsTheFrame) {
    bool failing = true;
    std::string written;
    // The sink fails only while the flag is set, so the same writer can be tried again after the
    // error.
    TerminalWriter writer([&](std::string_view bytes) -> Result<std::size_t> {
        if (failing) return std::unexpected(Error::system("write to terminal", EIO));
        written.append(bytes);
        return bytes.size();
    });
    ASSERT_TRUE(write_text(writer, "old").has_value());
    auto flushed = flush(writer);
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error(), Error::system("write to terminal", EIO));
    failing = false;
    ASSERT_TRUE(write_text(writer, "new").has_value());
    ASSERT_TRUE(flush(writer).has_value());
    // Had the failed bytes stayed in the buffer, this would read "oldnew", with part of a stale
    // frame in front of the new one.
    EXPECT_EQ(written, "new");
}

TEST(TerminalWriter, FullBufferIsWrittenBeforeMoreIsAppended) {
    std::vector<std::size_t> write_sizes;
    TerminalWriter writer([&write_sizes](std::string_view bytes) -> Result<std::size_t> {
        write_sizes.push_back(bytes.size());
        return bytes.size();
    });
    // Two bytes of room are left. This text fits and stays buffered, but the three bytes of "abc"
    // would go one past the capacity, so the buffer is written out first and "abc" starts it anew.
    const std::string almost_full(TerminalWriter::capacity - 2, 'x');
    ASSERT_TRUE(write_text(writer, almost_full).has_value());
    EXPECT_TRUE(write_sizes.empty());
    ASSERT_TRUE(write_text(writer, "abc").has_value());
    EXPECT_EQ(write_sizes, std::vector<std::size_t>{almost_full.size()});
    EXPECT_EQ(writer.pending(), "abc");
    const std::string huge(TerminalWriter::capacity * 2, 'y');
    ASSERT_TRUE(write_text(writer, huge).has_value());
    // The waiting three bytes go out before the huge text, which keeps the order of the stream.
    // The huge text can never fit the buffer, so it is passed on in a single write and nothing is
    // left pending.
    EXPECT_EQ(write_sizes, (std::vector<std::size_t>{almost_full.size(), 3, huge.size()}));
    EXPECT_EQ(writer.pending(), "");
}

// A terminal inherited in non-blocking mode with a slow reader: the writer
// waits until it takes more instead of failing with EAGAIN.
TEST(TerminalWriter, NonBlockingDescriptorIsWaitedOn) {
    int ends[2];
    // O_NONBLOCK applies to both ends, so the reader has to poll as well: a read from the empty
    // pipe would fail at once.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const UniqueFd reading(ends[0]);
    const UniqueFd writing(ends[1]);
    // Four times what the pipe holds, read slowly on the other side.
    const std::string frame(4 * 65536, 'x');
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        while (received.size() < frame.size()) {
            pollfd entry{reading.get(), POLLIN, 0};
            // After ten seconds without data the thread ends, so a writer that stopped early makes
            // the test fail instead of hanging in the join below.
            if (::poll(&entry, 1, 10'000) <= 0) return;
            const ssize_t count = ::read(reading.get(), buffer, sizeof buffer);
            // A failed read returns -1, which would turn into a huge length if it were cast and
            // appended.
            if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    TerminalWriter writer(writing.get());
    // Both results are kept and checked only after the join. An ASSERT that left the test here
    // would destroy a thread that is still joinable, which ends the whole process.
    const auto written = write_text(writer, frame);
    const auto flushed = flush(writer);
    reader.join();
    EXPECT_EQ(written, Result<void>{});
    EXPECT_EQ(flushed, Result<void>{});
    // The reader thread is the one that fills `received`, so its size may be looked at only once
    // the thread has been joined.
    EXPECT_EQ(received.size(), frame.size());
}

}  // namespace
}  // namespace tarsel::terminal
