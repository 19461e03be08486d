// Micro-benchmarks of the pure cores a refresh goes through: decoding the
// compositor's answers, the input decoder under mouse motion, the bar line,
// the menu frame and the theme parser.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "answers.h"
#include "bar/layout.hpp"
#include "compositor/records.hpp"
#include "power_menu/frame.hpp"
#include "terminal/input_decoder.hpp"
#include "terminal/writer.hpp"
#include "theme/theme_text.hpp"

namespace {

using namespace tarsel;

// Times each core on input built before the timed loop, so that only the core's own work is
// measured. The two helpers turn the shared C answers into strings for the decode benchmarks; the
// others build a mouse stream, a workspace list or a settings text themselves. Each loop hands its
// result to DoNotOptimize so the compiler cannot drop the work, and a failed check marks the run
// as an error. The BENCHMARK lines register the functions before main starts.
std::string monitors_answer(int monitors) {
    std::string text(1 << 20, '\0');
    // The builder returns the text's length, so the resize cuts off the NUL and the unused rest of
    // the 1 MiB.
    text.resize(bench_monitors_answer(text.data(), text.size(), monitors));
    return text;
}

std::string workspaces_answer(int monitors, int workspaces) {
    std::string text(1 << 20, '\0');
    text.resize(bench_workspaces_answer(text.data(), text.size(), monitors, workspaces));
    return text;
}

// Arguments: monitors, workspaces. Each answer is decoded as a query
// decodes it, with a reader made for it.
void decode_monitors(benchmark::State& state) {
    // One string serves every iteration, so a decode has to leave it fit to be decoded again.
    std::string answer = monitors_answer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto monitors = compositor::decode_monitors_in_place(answer);
        if (monitors.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("wrong decode");
        benchmark::DoNotOptimize(monitors);
    }
    // Iterations times the answer's size lets the library report bytes per second, which makes the
    // small and the large case comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(decode_monitors)->Arg(2)->Arg(16);

void decode_workspaces(benchmark::State& state) {
    std::string answer = workspaces_answer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        auto workspaces = compositor::decode_workspaces_in_place(answer);
        if (workspaces.size() != static_cast<std::size_t>(state.range(1))) state.SkipWithError("wrong decode");
        benchmark::DoNotOptimize(workspaces);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(decode_workspaces)->Args({2, 10})->Args({16, 200});

// What a terminal sends with any-event mouse tracking and SGR reports while
// the pointer sweeps across a wide panel, fed in the 4096-byte reads the
// input source makes.
void input_decoder_mouse_motion(benchmark::State& state) {
    std::string stream;
    // The size is tested before each append, so the stream ends on a whole report. Reports are 10
    // to 12 bytes long, so a 4096-byte chunk can end in the middle of one and the decoder must
    // carry the start over to the next feed.
    for (int step = 0; stream.size() < 256 * 1024; ++step)
        stream += "\x1b[<35;" + std::to_string(step % 400 + 1) + ";" + std::to_string(step % 3 + 1) + "M";
    std::size_t events = 0;
    for (auto _ : state) {
        // A new decoder for each iteration starts without leftover input; its construction is part
        // of the time.
        terminal::InputDecoder decoder;
        for (std::size_t at = 0; at < stream.size(); at += 4096) {
            // Also true when the stream is an exact multiple of 4096: with 8192 bytes, the chunk
            // at 4096 is the last. A shorter final chunk is clamped by substr.
            const bool last = at + 4096 >= stream.size();
            decoder.feed(std::string_view(stream).substr(at, 4096),
                         last ? terminal::InputEnd::all_available : terminal::InputEnd::more_waiting);
            // Takes out every event that is ready before the next chunk is fed.
            while (auto event = decoder.next_event()) {
                ++events;
                benchmark::DoNotOptimize(event);
            }
        }
    }
    if (events == 0) state.SkipWithError("no events decoded");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(input_decoder_mouse_motion);

void draw_bar(benchmark::State& state) {
    std::vector<compositor::Workspace> workspaces;
    for (int id = 1; id <= 10; ++id) workspaces.push_back({id, std::to_string(id), "DP-1"});
    std::string frame;
    terminal::TerminalWriter writer(terminal::string_sink(frame));
    for (auto _ : state) {
        // Without this the string would gather the frames of all iterations, and its growth would
        // be timed too.
        frame.clear();
        auto regions = bar::draw_bar(writer, static_cast<std::uint16_t>(state.range(0)), 3, workspaces, "12:34:56",
                                     terminal::Colour::indexed(237));
        if (!regions) state.SkipWithError("draw failed");
        benchmark::DoNotOptimize(regions);
    }
}
// The argument is narrowed to 16 bits in the call, so it must not exceed 65535.
BENCHMARK(draw_bar)->Arg(80)->Arg(400);

void power_menu_frame(benchmark::State& state) {
    std::string frame;
    terminal::TerminalWriter writer(terminal::string_sink(frame));
    // A message is present, so the timed frame is the one with a message.
    const std::optional<std::string> message = "Failed to suspend: Access denied";
    for (auto _ : state) {
        frame.clear();
        if (!power_menu::draw_power_menu_frame(writer, 40, 12, 2, message, terminal::Colour::indexed(237)))
            state.SkipWithError("draw failed");
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(power_menu_frame);

// A kitty.conf of about 100 KB: the colour settings the theme uses among
// comments and the many other options such a file holds.
void theme_parse(benchmark::State& state) {
    std::string text;
    // Every block sets the same keys again, so the parser meets each setting many times. The last
    // block is finished even when it passes 100 KiB.
    for (int block = 0; text.size() < 100 * 1024; ++block) {
        text += "# Colour scheme, block " + std::to_string(block) + "\n";
        text += "font_family      JetBrains Mono\nfont_size 11.0\ncursor_shape beam\n";
        text += "scrollback_lines 10000\nenable_audio_bell no\nwindow_padding_width 4\n";
        text += "map ctrl+shift+enter new_window_with_cwd\n\n";
        text += "foreground #c0caf5\nbackground #1a1b26\ncursor #c0caf5\n";
        // The value always has six digits, from 100000 to 999999, and decimal digits are valid
        // hex: block 7 sets all sixteen colours to #100007.
        for (int colour = 0; colour < 16; ++colour)
            text += "color" + std::to_string(colour) + "  #" + std::to_string(100000 + block % 900000) + "\n";
    }
    for (auto _ : state) {
        auto colours = theme::parse_theme_text(text);
        if (!colours.background) state.SkipWithError("no background parsed");
        benchmark::DoNotOptimize(colours);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(theme_parse);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
