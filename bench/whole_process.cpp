// Whole-process benchmark: the real bar, the floor loop (the least system
// work that shows the same frames), the required floor (the floor loop doing
// also the work the bar may not leave out) and the posix_spawnp reference
// loop, each on its own pseudo-terminal against the compiled stand-ins, run
// at the same time for several rounds (load on the machine then hits all
// alike and the ratios hold); then each one's time to its first frame,
// started alone; then the system calls per refresh of the bar and its
// children, counted by strace; then the supervisor's pass with 1, 4 and 16
// outputs; last the cost guard, each of the bar's limits marked pass or
// FAIL. The exit status is 1 when a limit is exceeded.
//
//   tarsel_whole_process TARSEL FLOOR REQUIRED REFERENCE STANDINS_DIR [ROUNDS [SECONDS]] [--no-supervisor]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/pty/pty_process.hpp"

namespace {

using tarsel::testing::PtyOptions;
using tarsel::testing::PtyProcess;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every frame holds the stand-in date's time once: counting it counts frames.
constexpr std::string_view frame_mark = "12:34:56";

// The first number of a per-thread file after `key` ("" for the first
// number of the file), summed over the process's live threads. Per-thread
// files count the thread's own work only; the process-wide /proc/PID/io
// also adds what reaped children wrote.
std::uint64_t sum_over_threads(pid_t pid, const std::string& file, const std::string& key) {
    std::uint64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = opendir(tasks.c_str());
    if (directory == nullptr) return 0;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/" + file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(key, 0) != 0) continue;
            total += std::strtoull(line.c_str() + key.size(), nullptr, 10);
            break;
        }
    }
    closedir(directory);
    return total;
}

// Own CPU time of every thread of the process, children excluded.
std::uint64_t own_cpu_ns(pid_t pid) { return sum_over_threads(pid, "schedstat", ""); }

// One "Key: value" number from a /proc file (kB for memory lines).
std::uint64_t proc_value(pid_t pid, const std::string& file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    }
    return 0;
}

struct Sample {
    std::uint64_t cpu_ns = 0;
    std::uint64_t writes = 0;
    std::uint64_t frames = 0;
};

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A program on its own pseudo-terminal of one row of 160 columns, with
// standard error on it too and nothing in its environment but `environment`;
// its output read as it comes (not kept) and its frames counted.
class PtyRun {
public:
    PtyRun(std::vector<std::string> argv, const Environment& environment)
        : process_(options(std::move(argv), environment)) {}

    // Ends the whole session: the supervisor's panels go with it.
    void stop() { process_.stop(); }

    int master() const { return process_.master(); }
    pid_t pid() const { return process_.pid(); }
    std::uint64_t frames() const { return frames_; }
    std::optional<Clock::duration> first_frame() const { return first_frame_; }

    // Whether any bytes came.
    bool read_output() {
        char chunk[65536];
        const ssize_t count = read(master(), chunk, sizeof chunk);
        if (count <= 0) return false;
        tail_.append(chunk, static_cast<std::size_t>(count));
        std::size_t at = 0;
        while ((at = tail_.find(frame_mark, at)) != std::string::npos) {
            if (frames_++ == 0) first_frame_ = Clock::now() - process_.started();
            at += frame_mark.size();
        }
        // Keep only what could be the start of a mark cut by the read.
        if (tail_.size() > frame_mark.size()) tail_.erase(0, tail_.size() - (frame_mark.size() - 1));
        return true;
    }

    // Reads what the program has written so far, so that a sample counts
    // the frame of every write it counts.
    void drain() {
        pollfd watched{master(), POLLIN, 0};
        while (poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) && read_output()) {
        }
    }

    Sample sample() {
        drain();
        return {own_cpu_ns(pid()), sum_over_threads(pid(), "io", "syscw:"), frames_};
    }

private:
    static PtyOptions options(std::vector<std::string> argv, const Environment& environment) {
        PtyOptions options;
        options.program = argv.front();
        options.arguments.assign(std::make_move_iterator(argv.begin() + 1), std::make_move_iterator(argv.end()));
        options.clear_environment = true;
        options.environment = environment;
        options.columns = 160;
        options.rows = 1;
        options.error_on_terminal = true;
        return options;
    }

    PtyProcess process_;
    std::string tail_;
    std::uint64_t frames_ = 0;
    std::optional<Clock::duration> first_frame_;
};

// Reads both terminals until the deadline, so neither program ever blocks
// on a full terminal.
void pump(std::vector<PtyRun*> runs, Clock::time_point until) {
    while (Clock::now() < until) {
        std::vector<pollfd> watched;
        for (PtyRun* run : runs) watched.push_back({run->master(), POLLIN, 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (poll(watched.data(), watched.size(), static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (watched[i].revents & POLLIN) runs[i]->read_output();
    }
}

struct Figures {
    double cpu_us_per_refresh = 0;
    double writes_per_frame = 0;
    double peak_rss_kib = 0;
    double private_dirty_kib = 0;
    double first_frame_ms = 0;
};

Figures figures(const PtyRun& run, const Sample& from, const Sample& to) {
    Figures f;
    const double frames = static_cast<double>(to.frames - from.frames);
    f.cpu_us_per_refresh = frames > 0 ? static_cast<double>(to.cpu_ns - from.cpu_ns) / 1000.0 / frames : 0;
    f.writes_per_frame = frames > 0 ? static_cast<double>(to.writes - from.writes) / frames : 0;
    f.peak_rss_kib = static_cast<double>(proc_value(run.pid(), "status", "VmHWM:"));
    f.private_dirty_kib = static_cast<double>(proc_value(run.pid(), "smaps_rollup", "Private_Dirty:"));
    f.first_frame_ms = run.first_frame() ? std::chrono::duration<double, std::milli>(*run.first_frame()).count() : -1;
    return f;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Environment environment_with(const std::string& standins, Environment extra) {
    const char* home = std::getenv("TMPDIR");
    Environment environment{{"PATH", standins},
                            {"TERM", "xterm-256color"},
                            {"LANG", "C.UTF-8"},
                            // An empty home: the default theme, no files read.
                            {"HOME", std::string(home ? home : "/tmp") + "/tarsel-bench-home"},
                            {"XDG_CONFIG_HOME", "/nonexistent-tarsel-bench"}};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

// One program measured: its name in the tables, and its command line.
struct Program {
    std::string name;
    std::vector<std::string> argv;
};

// The figures of every round, in the order of the programs.
using RoundFigures = std::vector<std::vector<Figures>>;

std::size_t index_of(const std::vector<Program>& programs, const std::string& name) {
    const auto found = std::find_if(programs.begin(), programs.end(), [&](const Program& p) { return p.name == name; });
    if (found == programs.end()) {
        std::fprintf(stderr, "no program named %s\n", name.c_str());
        std::exit(2);
    }
    return static_cast<std::size_t>(found - programs.begin());
}

// One figure of one program, over the rounds.
std::vector<double> over_rounds(const RoundFigures& rounds, std::size_t program, double Figures::*member) {
    std::vector<double> values;
    for (const std::vector<Figures>& round : rounds) values.push_back(round[program].*member);
    return values;
}

// The CPU per refresh of one program over another's, round by round.
std::vector<double> cpu_ratios(const std::vector<Program>& programs, const RoundFigures& rounds,
                               const std::string& measured, const std::string& against) {
    const std::size_t top = index_of(programs, measured), bottom = index_of(programs, against);
    std::vector<double> ratios;
    for (const std::vector<Figures>& round : rounds)
        ratios.push_back(round[top].cpu_us_per_refresh / round[bottom].cpu_us_per_refresh);
    return ratios;
}

void print_ratios(const std::string& measured, const std::string& against, const std::vector<double>& ratios) {
    std::printf("CPU ratio %s/%s per round:", measured.c_str(), against.c_str());
    for (double r : ratios) std::printf(" %.3f", r);
    std::printf("\nmedian ratio %.3f, spread %.3f-%.3f\n\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
}

// All programs at once for each round; the figures of every round.
RoundFigures concurrent_rounds(const std::vector<Program>& programs, const std::string& standins, int rounds,
                               int seconds) {
    RoundFigures all;
    for (int round = 0; round < rounds; ++round) {
        const auto environment = environment_with(standins, {});
        // Every program refreshes every 250 ms from its own start. Started
        // together, their bursts would overlap and each would pay for the
        // others' cold caches, the first started most; so they start a
        // fifth of the period apart, in an order that turns each round.
        std::vector<std::unique_ptr<PtyRun>> runs(programs.size());
        std::vector<PtyRun*> pumped;
        const auto gap = 250ms / programs.size();
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            const std::size_t i = (turn + static_cast<std::size_t>(round)) % programs.size();
            runs[i] = std::make_unique<PtyRun>(programs[i].argv, environment);
            pumped.push_back(runs[i].get());
            pump(pumped, Clock::now() + gap);
        }
        // Start-up and the first refreshes are left out of the per-refresh
        // figures.
        pump(pumped, Clock::now() + 1s);
        std::vector<Sample> from;
        for (const auto& run : runs) from.push_back(run->sample());
        pump(pumped, Clock::now() + std::chrono::seconds(seconds));
        std::vector<Figures> figures_of_round;
        for (std::size_t i = 0; i < runs.size(); ++i)
            figures_of_round.push_back(figures(*runs[i], from[i], runs[i]->sample()));
        for (const auto& run : runs) run->stop();
        for (std::size_t i = 0; i < programs.size(); ++i) {
            if (figures_of_round[i].cpu_us_per_refresh > 0) continue;
            std::fprintf(stderr, "round %d: no frames seen from %s\n", round + 1, programs[i].name.c_str());
            std::exit(1);
        }
        all.push_back(std::move(figures_of_round));
    }
    return all;
}

void print_rounds(const std::vector<Program>& programs, const RoundFigures& rounds, int seconds) {
    std::printf("%zu programs, %zu concurrent rounds of %d s (medians of the rounds):\n\n", programs.size(),
                rounds.size(), seconds);
    std::printf("| program   | CPU µs/refresh | writes/frame | peak RSS KiB | Private_Dirty KiB | first frame ms |\n");
    std::printf("|-----------|---------:|-------:|--------:|--------:|--------:|\n");
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const auto m = [&](double Figures::*member) { return median(over_rounds(rounds, i, member)); };
        std::printf("| %-9s | %8.1f | %6.2f | %7.0f | %7.0f | %7.2f |\n", programs[i].name.c_str(),
                    m(&Figures::cpu_us_per_refresh), m(&Figures::writes_per_frame), m(&Figures::peak_rss_kib),
                    m(&Figures::private_dirty_kib), m(&Figures::first_frame_ms));
    }
    std::printf("\n");
    struct Ratio {
        std::string measured, against;
        const char* heading;
    };
    const Ratio ratios[] = {
        {"tarsel", "floor", nullptr},
        {"tarsel", "required", nullptr},
        {"tarsel", "reference", nullptr},
        // Of tarsel's ratio to the floor, this much is work the bar may not
        // leave out; the ratio to the required floor is what its own way
        // adds.
        {"required", "floor", "What the work the bar must do costs the floor loop:"},
        {"floor 2", "floor", "The machine's own spread, the same program twice:"},
    };
    for (const Ratio& ratio : ratios) {
        if (ratio.heading != nullptr) std::printf("%s\n", ratio.heading);
        print_ratios(ratio.measured, ratio.against, cpu_ratios(programs, rounds, ratio.measured, ratio.against));
    }
}

// Time from exec to the first frame, each program started alone (run side
// by side they would share the CPUs and each slow the other's start), in
// turns whose order rotates so that a warm cache favours none.
void start_up_rounds(const std::vector<Program>& programs, const std::string& standins, int starts) {
    std::vector<std::vector<double>> ms(programs.size());
    auto first_frame_ms = [&](const Program& program) {
        PtyRun run(program.argv, environment_with(standins, {}));
        const auto give_up = Clock::now() + 10s;
        while (!run.first_frame() && Clock::now() < give_up) pump({&run}, Clock::now() + 1ms);
        if (!run.first_frame()) {
            std::fprintf(stderr, "start-up: no first frame from %s\n", program.name.c_str());
            run.stop();
            std::exit(1);
        }
        return std::chrono::duration<double, std::milli>(*run.first_frame()).count();
    };
    for (int start = 0; start < starts; ++start)
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            const std::size_t i = (turn + static_cast<std::size_t>(start)) % programs.size();
            ms[i].push_back(first_frame_ms(programs[i]));
        }
    std::printf("Time from exec to the first frame, %d starts each, alone:\n\n", starts);
    std::printf("| program   | median ms | fastest ms | slowest ms |\n|-----------|--------:|--------:|--------:|\n");
    for (std::size_t i = 0; i < programs.size(); ++i)
        std::printf("| %-9s | %7.2f | %7.2f | %7.2f |\n", programs[i].name.c_str(), median(ms[i]),
                    *std::min_element(ms[i].begin(), ms[i].end()), *std::max_element(ms[i].begin(), ms[i].end()));
    std::printf("\n");
}

// The number of calls on the line of an `strace -c` summary that ends with
// `name` ("total" for the sum).
std::uint64_t strace_calls(const std::string& summary, const std::string& name) {
    std::ifstream in(summary);
    std::string line;
    while (std::getline(in, line)) {
        // "100.00    0.001234           5       260        12 total": the
        // fourth field is the calls, the last the name.
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.size() >= 5 && words.back() == name) return std::strtoull(words[3].c_str(), nullptr, 10);
    }
    return 0;
}

// System calls per refresh of a running program and of every child it
// starts, from `strace -f -c` attached after the start-up, for the program
// alone (strace slows what it traces, so no CPU time is taken here). Both
// programs measured start three children per refresh, so the refreshes
// traced are the execve calls over three, which cuts no refresh in half at
// the edges as counting frames would.
std::optional<double> system_calls(const Program& program, const std::string& standins, int seconds) {
    PtyRun run(program.argv, environment_with(standins, {}));
    pump({&run}, Clock::now() + 1s);
    const std::string summary =
        std::filesystem::temp_directory_path() / ("tarsel-bench-strace-" + std::to_string(getpid()));
    const pid_t tracer = fork();
    if (tracer == 0) {
        const std::string pid = std::to_string(run.pid());
        const int null_device = open("/dev/null", O_WRONLY);
        dup2(null_device, STDERR_FILENO);
        execlp("strace", "strace", "-f", "-c", "-o", summary.c_str(), "-p", pid.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // A failed fork's -1 would send the signal to every process.
    if (tracer < 0) return std::nullopt;
    pump({&run}, Clock::now() + std::chrono::seconds(seconds));
    kill(tracer, SIGINT);
    int status = 0;
    waitpid(tracer, &status, 0);
    run.stop();
    const std::uint64_t calls = strace_calls(summary, "total");
    const std::uint64_t starts = strace_calls(summary, "execve");
    std::filesystem::remove(summary);
    if (calls == 0 || starts < 3) {
        std::printf("| %-9s | (no count: is strace installed?) |\n", program.name.c_str());
        return std::nullopt;
    }
    const double per_refresh = static_cast<double>(calls) / (static_cast<double>(starts) / 3.0);
    std::printf("| %-9s | %8.1f |\n", program.name.c_str(), per_refresh);
    return per_refresh;
}

std::uint64_t file_size(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Own CPU per supervisor pass, counted between the second and the fifth
// `hyprctl -j monitors` (the first pass also starts every panel).
void supervisor_passes(const std::string& tarsel, const std::string& standins) {
    std::printf("Supervisor, own CPU per pass (steady passes, panels running):\n\n");
    std::printf("| outputs | CPU µs/pass |\n|--------:|---------:|\n");
    for (int outputs : {1, 4, 16}) {
        const std::string log = std::filesystem::temp_directory_path() /
                                ("tarsel-bench-passes-" + std::to_string(getpid()) + "-" + std::to_string(outputs));
        std::filesystem::remove(log);
        PtyRun supervisor({tarsel}, environment_with(standins, {{"TARSEL_BENCH_MONITORS", std::to_string(outputs)},
                                                                {"TARSEL_BENCH_PASS_LOG", log}}));
        auto wait_for_passes = [&](std::uint64_t passes) {
            const auto give_up = Clock::now() + 30s;
            while (file_size(log) < passes && Clock::now() < give_up) pump({&supervisor}, Clock::now() + 5ms);
            return file_size(log) >= passes;
        };
        if (!wait_for_passes(2)) {
            std::fprintf(stderr, "supervisor: no second pass\n");
            supervisor.stop();
            std::exit(1);
        }
        const std::uint64_t from = own_cpu_ns(supervisor.pid());
        if (!wait_for_passes(5)) {
            std::fprintf(stderr, "supervisor: passes stopped\n");
            supervisor.stop();
            std::exit(1);
        }
        const std::uint64_t to = own_cpu_ns(supervisor.pid());
        supervisor.stop();
        std::filesystem::remove(log);
        std::printf("| %7d | %8.1f |\n", outputs, static_cast<double>(to - from) / 1000.0 / 3);
    }
    std::printf("\n");
}

// The limits the bar is held to, each printed with what was measured and
// marked. A limit that could not be measured (strace missing, or its
// summary unreadable) fails: a guard that was not looked at holds nothing.
struct Guard {
    const char* what;
    std::optional<double> measured;
    double limit;
    const char* format;
};

bool print_guard(const std::vector<Guard>& guards) {
    std::printf("Cost guard, tarsel:\n\n| limit | measured | at most | verdict |\n|---|--------:|--------:|---|\n");
    bool passed = true;
    for (const Guard& guard : guards) {
        char measured[32] = "-", limit[32];
        if (guard.measured) std::snprintf(measured, sizeof measured, guard.format, *guard.measured);
        std::snprintf(limit, sizeof limit, guard.format, guard.limit);
        const bool held = guard.measured && *guard.measured <= guard.limit;
        const char* verdict = held ? "pass" : guard.measured ? "FAIL" : "FAIL (not measured)";
        passed = passed && held;
        std::printf("| %s | %s | %s | %s |\n", guard.what, measured, limit, verdict);
    }
    std::printf("\n");
    return passed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: %s TARSEL FLOOR REQUIRED REFERENCE STANDINS_DIR [ROUNDS [SECONDS]] [--no-supervisor]\n",
                     argv[0]);
        return 2;
    }
    int rounds = argc > 6 ? std::atoi(argv[6]) : 5;
    int seconds = argc > 7 ? std::atoi(argv[7]) : 4;
    const bool supervisor = !(argc > 8 && std::string(argv[8]) == "--no-supervisor");
    if (rounds < 1) rounds = 1;
    if (seconds < 1) seconds = 1;
    const std::string home = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/tarsel-bench-home";
    std::filesystem::create_directories(home);
    const std::string tarsel = argv[1], standins = argv[5];
    const std::vector<Program> programs{
        {"tarsel", {tarsel, "--bar", "--monitor", "DP-1"}},
        {"floor", {argv[2]}},
        {"required", {argv[3]}},
        {"reference", {argv[4]}},
        // A second floor loop in the same rounds: its ratio to the first is
        // what the machine alone makes of two identical programs, the
        // resolution against which tarsel's ratios are read.
        {"floor 2", {argv[2]}},
    };
    const Program& bar = programs[index_of(programs, "tarsel")];

    const RoundFigures figures_of_rounds = concurrent_rounds(programs, standins, rounds, seconds);
    print_rounds(programs, figures_of_rounds, seconds);
    start_up_rounds({bar, programs[index_of(programs, "floor")]}, standins, 21);

    std::printf("System calls per refresh, the program and its children (strace -f -c, %d s):\n\n", seconds);
    std::printf("| program   | calls/refresh |\n|-----------|---------:|\n");
    const std::optional<double> bar_calls = system_calls(bar, standins, seconds);
    for (const char* name : {"floor", "required"}) system_calls(programs[index_of(programs, name)], standins, seconds);
    std::printf("\n");
    if (supervisor) supervisor_passes(tarsel, standins);

    const std::size_t bar_index = index_of(programs, bar.name);
    // The CPU ratio moves with the machine and its load by more than any
    // saving inside the bar is worth, so its limit only catches a real
    // regression; the system calls are counted exactly, and catch a
    // structural one (an extra child or read per refresh) on any machine.
    const bool passed = print_guard({
        {"CPU per refresh / required floor's (median of the rounds)",
         median(cpu_ratios(programs, figures_of_rounds, "tarsel", "required")), 1.35, "%.3f"},
        {"system calls per refresh, with its children", bar_calls, 160, "%.1f"},
        {"writes per frame (median of the rounds)",
         median(over_rounds(figures_of_rounds, bar_index, &Figures::writes_per_frame)), 1.0, "%.2f"},
        {"written memory, Private_Dirty KiB (median of the rounds)",
         median(over_rounds(figures_of_rounds, bar_index, &Figures::private_dirty_kib)), 300, "%.0f"},
    });
    std::printf("cost guard: %s\n", passed ? "pass" : "FAIL");
    return passed ? 0 : 1;
}
