// Whole-process benchmark: the real bar, the floor loop (the least system
// work that shows the same frames), the required floor (the floor loop doing
// also the work the bar may not leave out) and the posix_spawnp reference
// loop, each on its own pseudo-terminal against the compiled stand-ins, run
// at the same time for several rounds (load on the machine then hits all
// alike and the ratios hold); then each one's time to its first frame,
// started alone; then the system calls per refresh of the bar and its
// children, counted by strace; then the supervisor's pass with 1, 4 and 16
// outputs.
//
//   tarsel_whole_process TARSEL FLOOR REQUIRED REFERENCE STANDINS_DIR [ROUNDS [SECONDS]]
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

    void read_output() {
        char chunk[65536];
        const ssize_t count = read(master(), chunk, sizeof chunk);
        if (count <= 0) return;
        tail_.append(chunk, static_cast<std::size_t>(count));
        std::size_t at = 0;
        while ((at = tail_.find(frame_mark, at)) != std::string::npos) {
            if (frames_++ == 0) first_frame_ = Clock::now() - process_.started();
            at += frame_mark.size();
        }
        // Keep only what could be the start of a mark cut by the read.
        if (tail_.size() > frame_mark.size()) tail_.erase(0, tail_.size() - (frame_mark.size() - 1));
    }

    Sample sample() const { return {own_cpu_ns(pid()), sum_over_threads(pid(), "io", "syscw:"), frames_}; }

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

void print_row(const char* name, const Figures& f) {
    std::printf("| %-9s | %8.1f | %6.2f | %7.0f | %7.0f | %7.2f |\n", name, f.cpu_us_per_refresh, f.writes_per_frame,
                f.peak_rss_kib, f.private_dirty_kib, f.first_frame_ms);
}

void print_ratios(const char* measured, const char* against, const std::vector<double>& ratios) {
    std::printf("CPU ratio %s/%s per round:", measured, against);
    for (double r : ratios) std::printf(" %.3f", r);
    std::printf("\nmedian ratio %.3f, spread %.3f-%.3f\n\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
}

void bar_rounds(const std::string& tarsel, const std::string& floor, const std::string& required,
                const std::string& reference, const std::string& standins, int rounds, int seconds) {
    std::vector<double> floor_ratios, required_ratios, reference_ratios, required_floor_ratios, twin_ratios;
    std::vector<Figures> bars, floors, requireds, references;
    for (int round = 0; round < rounds; ++round) {
        const auto environment = environment_with(standins, {});
        PtyRun bar({tarsel, "--bar", "--monitor", "DP-1"}, environment);
        PtyRun least({floor}, environment);
        PtyRun least_required({required}, environment);
        PtyRun loop({reference}, environment);
        // A second floor loop in the same rounds: its ratio to the first is
        // what the machine alone makes of two identical programs, the
        // resolution against which tarsel's ratios are read.
        PtyRun twin({floor}, environment);
        // Start-up and the first refreshes are left out of the per-refresh
        // figures.
        const std::vector<PtyRun*> all{&bar, &least, &least_required, &loop, &twin};
        pump(all, Clock::now() + 1s);
        const Sample bar_from = bar.sample(), floor_from = least.sample(), required_from = least_required.sample(),
                     loop_from = loop.sample(), twin_from = twin.sample();
        pump(all, Clock::now() + std::chrono::seconds(seconds));
        const Sample bar_to = bar.sample(), floor_to = least.sample(), required_to = least_required.sample(),
                     loop_to = loop.sample(), twin_to = twin.sample();
        bars.push_back(figures(bar, bar_from, bar_to));
        floors.push_back(figures(least, floor_from, floor_to));
        requireds.push_back(figures(least_required, required_from, required_to));
        references.push_back(figures(loop, loop_from, loop_to));
        const Figures twin_figures = figures(twin, twin_from, twin_to);
        bar.stop();
        least.stop();
        least_required.stop();
        loop.stop();
        twin.stop();
        if (bars.back().cpu_us_per_refresh <= 0 || floors.back().cpu_us_per_refresh <= 0 ||
            requireds.back().cpu_us_per_refresh <= 0 || references.back().cpu_us_per_refresh <= 0 ||
            twin_figures.cpu_us_per_refresh <= 0) {
            std::fprintf(stderr, "round %d: no frames seen\n", round + 1);
            std::exit(1);
        }
        floor_ratios.push_back(bars.back().cpu_us_per_refresh / floors.back().cpu_us_per_refresh);
        required_ratios.push_back(bars.back().cpu_us_per_refresh / requireds.back().cpu_us_per_refresh);
        reference_ratios.push_back(bars.back().cpu_us_per_refresh / references.back().cpu_us_per_refresh);
        required_floor_ratios.push_back(requireds.back().cpu_us_per_refresh / floors.back().cpu_us_per_refresh);
        twin_ratios.push_back(twin_figures.cpu_us_per_refresh / floors.back().cpu_us_per_refresh);
    }
    std::printf(
        "Bar, floor loop, required floor, reference loop and a second floor loop, %d concurrent rounds of %d s "
        "(medians of the rounds):\n\n",
        rounds, seconds);
    std::printf("| program   | CPU µs/refresh | writes/frame | peak RSS KiB | Private_Dirty KiB | first frame ms |\n");
    std::printf("|-----------|---------:|-------:|--------:|--------:|--------:|\n");
    auto median_of = [](const std::vector<Figures>& all, double Figures::*member) {
        std::vector<double> values;
        for (const Figures& f : all) values.push_back(f.*member);
        return median(values);
    };
    for (auto [name, all] : {std::pair{"tarsel", &bars}, std::pair{"floor", &floors}, std::pair{"required", &requireds},
                             std::pair{"reference", &references}}) {
        Figures m;
        m.cpu_us_per_refresh = median_of(*all, &Figures::cpu_us_per_refresh);
        m.writes_per_frame = median_of(*all, &Figures::writes_per_frame);
        m.peak_rss_kib = median_of(*all, &Figures::peak_rss_kib);
        m.private_dirty_kib = median_of(*all, &Figures::private_dirty_kib);
        m.first_frame_ms = median_of(*all, &Figures::first_frame_ms);
        print_row(name, m);
    }
    std::printf("\n");
    print_ratios("tarsel", "floor", floor_ratios);
    print_ratios("tarsel", "required", required_ratios);
    print_ratios("tarsel", "reference", reference_ratios);
    // Of tarsel's ratio to the floor, this much is work the bar may not
    // leave out; the ratio to the required floor is what its own way adds.
    std::printf("What the work the bar must do costs the floor loop:\n");
    print_ratios("required", "floor", required_floor_ratios);
    std::printf("The machine's own spread, the same program twice:\n");
    print_ratios("floor", "floor", twin_ratios);
}

// Time from exec to the first frame, each program started alone (run side
// by side they would share the CPUs and each slow the other's start), in
// alternating order so that a warm cache favours neither.
void start_up_rounds(const std::string& tarsel, const std::string& floor, const std::string& standins, int starts) {
    std::vector<double> bar_ms, loop_ms;
    auto first_frame_ms = [&](std::vector<std::string> argv) {
        PtyRun run(std::move(argv), environment_with(standins, {}));
        const auto give_up = Clock::now() + 10s;
        while (!run.first_frame() && Clock::now() < give_up) pump({&run}, Clock::now() + 1ms);
        if (!run.first_frame()) {
            std::fprintf(stderr, "start-up: no first frame\n");
            run.stop();
            std::exit(1);
        }
        return std::chrono::duration<double, std::milli>(*run.first_frame()).count();
    };
    for (int start = 0; start < starts; ++start) {
        if (start % 2 == 0) {
            bar_ms.push_back(first_frame_ms({tarsel, "--bar", "--monitor", "DP-1"}));
            loop_ms.push_back(first_frame_ms({floor}));
        } else {
            loop_ms.push_back(first_frame_ms({floor}));
            bar_ms.push_back(first_frame_ms({tarsel, "--bar", "--monitor", "DP-1"}));
        }
    }
    std::printf("Time from exec to the first frame, %d starts each, alone:\n\n", starts);
    std::printf("| program   | median ms | fastest ms | slowest ms |\n|-----------|--------:|--------:|--------:|\n");
    for (auto [name, all] : {std::pair{"tarsel", &bar_ms}, std::pair{"floor", &loop_ms}})
        std::printf("| %-9s | %7.2f | %7.2f | %7.2f |\n", name, median(*all),
                    *std::min_element(all->begin(), all->end()), *std::max_element(all->begin(), all->end()));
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
void system_calls(const char* name, std::vector<std::string> argv, const std::string& standins, int seconds) {
    PtyRun run(std::move(argv), environment_with(standins, {}));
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
    pump({&run}, Clock::now() + std::chrono::seconds(seconds));
    kill(tracer, SIGINT);
    int status = 0;
    waitpid(tracer, &status, 0);
    run.stop();
    const std::uint64_t calls = strace_calls(summary, "total");
    const std::uint64_t starts = strace_calls(summary, "execve");
    std::filesystem::remove(summary);
    if (calls == 0 || starts < 3) {
        std::printf("| %-9s | (no count: is strace installed?) |\n", name);
        return;
    }
    std::printf("| %-9s | %8.1f |\n", name, static_cast<double>(calls) / (static_cast<double>(starts) / 3.0));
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
    const std::string tarsel = argv[1], floor = argv[2], required = argv[3], reference = argv[4], standins = argv[5];
    bar_rounds(tarsel, floor, required, reference, standins, rounds, seconds);
    start_up_rounds(tarsel, floor, standins, 21);
    std::printf("System calls per refresh, the program and its children (strace -f -c, %d s):\n\n", seconds);
    std::printf("| program   | calls/refresh |\n|-----------|---------:|\n");
    system_calls("tarsel", {tarsel, "--bar", "--monitor", "DP-1"}, standins, seconds);
    system_calls("floor", {floor}, standins, seconds);
    system_calls("required", {required}, standins, seconds);
    std::printf("\n");
    if (supervisor) supervisor_passes(tarsel, standins);
    return 0;
}
