#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/pty/pseudo_terminal.hpp"

namespace tarsel::testing {

using namespace std::chrono_literals;

struct PtyOptions {
    // argv[1..]; argv[0] is "tarsel".
    std::vector<std::string> arguments;
    // Variables set (or, with an empty optional, removed) on top of this
    // process's environment, or of an empty one.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    bool clear_environment = false;
    std::uint16_t columns = 80;
    std::uint16_t rows = 24;
    // Any program; argv[0] is still "tarsel".
    std::string program = TARSEL_BINARY;
    // The terminal as the program's controlling terminal ("/dev/tty"), and
    // on its standard input and output; "/dev/null" for a stream that is
    // not on it.
    bool controlling = true;
    bool input_on_terminal = true;
    bool output_on_terminal = true;
    // Standard error on the terminal too, as a terminal emulator starts its
    // programs, instead of on a pipe of its own (error_output() then stays
    // empty).
    bool error_on_terminal = false;
    // Starts the program with SIGHUP ignored, so that closing the terminal
    // shows as failing reads and writes instead of killing it.
    bool ignore_hangup = false;
    // RLIMIT_STACK for the program, which glibc also takes as the size of
    // each new thread's stack: a huge value makes every thread creation fail.
    std::optional<unsigned long long> stack_limit;
    // RLIMIT_AS for the program: allocations beyond it fail (std::bad_alloc).
    std::optional<unsigned long long> address_space_limit;
    // Signal settings a parent may hand down through exec: these signals
    // start ignored, and these start blocked.
    std::vector<int> ignored_signals;
    std::vector<int> blocked_signals;
    // Standard descriptors closed at the start, as a careless parent may
    // leave them.
    std::vector<int> closed_descriptors;
};

// A program (the real binary unless told otherwise) running on a
// pseudo-terminal, in a session of its own: its standard input and output
// are the terminal, its standard error a pipe of its own. The caller keeps
// the terminal side open too, to read the attributes the program leaves
// behind. Destroying it kills the whole session.
class PtyProcess {
public:
    explicit PtyProcess(const PtyOptions& options);
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    void send(std::string_view bytes);
    // Reads what the program wrote until `needle` has appeared after byte
    // `from`, or the time-out passed. True when it appeared.
    bool wait_for_output(std::string_view needle, std::chrono::milliseconds timeout = 5s, std::size_t from = 0);
    // Reads whatever arrives during `duration`.
    void read_for(std::chrono::milliseconds duration);
    const std::string& output() const { return output_; }
    // When the byte at `offset` of output() was read: the test reads as soon
    // as the terminal has bytes, so this is when the program wrote them.
    std::chrono::steady_clock::time_point arrival_of(std::size_t offset) const;
    std::string error_output();

    // The wait status once the program has ended, or nothing after the
    // time-out (the program is then still running).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 5s);
    // Kills the program's whole session, unless the program has already been
    // seen to end, and waits for the program.
    void stop();
    pid_t pid() const { return pid_; }
    // When the program was started: just before the fork.
    std::chrono::steady_clock::time_point started() const { return started_; }
    // The caller's side of the terminal (non-blocking), for callers that read
    // the output themselves instead of keeping it all.
    int master() const { return terminal_.master.get(); }

    // Attributes of the terminal as the program's side sees them.
    termios attributes() const;
    // Attributes the terminal had before the program started.
    const termios& original_attributes() const { return original_; }
    // Changes the window size; the kernel sends SIGWINCH to the program.
    void resize(std::uint16_t columns, std::uint16_t rows);
    // Closes the test's side of the terminal (the program sees end of input).
    void hang_up();

private:
    void read_available(int timeout_ms);

    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_;
    PseudoTerminal terminal_;
    int error_pipe_ = -1;
    std::string output_;
    // Output size after each read, with the time of that read.
    std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> arrivals_;
    std::string error_;
    termios original_{};
    std::optional<int> status_;
};

// Attribute equality over the fields a program may change.
bool same_attributes(const termios& a, const termios& b);

}  // namespace tarsel::testing
