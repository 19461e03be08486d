#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace tarsel::process {

// What one of a child's standard streams is connected to.
enum class StreamSetting { inherit, null, pipe };

// Where a child's three standard streams go. Only the output streams may be
// piped; what is piped is captured until the child closes it.
struct Streams {
    StreamSetting input = StreamSetting::null;
    StreamSetting output = StreamSetting::null;
    StreamSetting error = StreamSetting::null;
    // Most bytes taken from each piped stream. A child that writes more is
    // refused: it is killed and reaped, and the run is an error.
    std::size_t capture_limit = std::numeric_limits<std::size_t>::max();
    // Most time the child may take from its start to its end: writing to
    // its piped streams, closing them and exiting all count. One that takes
    // longer is killed (SIGKILL) and reaped, and the run is an error with
    // the code ETIMEDOUT, even when it has closed its streams and only lingers
    // on. Nothing: no limit.
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
};

// Input from the null device, standard output captured, standard error
// dropped: for programs whose answer is their output.
inline constexpr Streams capture_output{StreamSetting::null, StreamSetting::pipe, StreamSetting::null};
// Input from the null device, standard output and error captured apart.
inline constexpr Streams capture_output_and_error{StreamSetting::null, StreamSetting::pipe, StreamSetting::pipe};
// Input kept from this process, all output dropped.
inline constexpr Streams keep_input_drop_output{StreamSetting::inherit, StreamSetting::null, StreamSetting::null};

// The status word waitpid reports for a reaped child; success only for a
// normal exit with code 0.
struct WaitStatus {
    int word = 0;
    bool success() const { return word == 0; }
    bool operator==(const WaitStatus&) const = default;
};

// Everything a finished child wrote to its piped streams, raw. (`stdout` and
// `stderr` are macros in C, hence the longer names.)
struct CommandOutput {
    WaitStatus status;
    std::string standard_output;
    std::string standard_error;
};

// Whether a background child outlives the thread that started it.
enum class Lifetime {
    independent,
    // Killed (SIGKILL) by the kernel when the starting thread ends, however
    // it ends, even by SIGKILL.
    ends_with_parent,
};

using Arguments = std::span<const std::string>;

// Handle of a child started in the background. Exactly one holder: it moves
// but does not copy. Dropping it neither kills nor reaps the child.
//
// Only a start makes one, so every handle names a process this one started
// and has not yet let go of: no handle can be made from a pid by hand, and
// so none can hold 0 or a negative pid, which kill and waitpid read as a
// whole group of processes. The one handle without a process is a moved-from
// one (pid -1), and the calls below refuse it.
//
// It is move-constructed only, never move-assigned: an assignment over a
// handle would drop the child it held, running and never reaped, and no
// holder needs to put one child in another's place.
class ChildProcess {
public:
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess() = default;

    pid_t pid() const { return pid_; }
    // Present once the child has been reaped.
    const std::optional<WaitStatus>& status() const { return status_; }

private:
    // A handle is made by a start and marked reaped by a wait, nowhere else.
    friend Result<ChildProcess> start_background(const std::string& program, Arguments arguments, Lifetime lifetime);
    friend Result<std::optional<WaitStatus>> try_wait_child(ChildProcess& child);
    friend Result<WaitStatus> wait_child(ChildProcess& child);
    explicit ChildProcess(pid_t pid) : pid_(pid) {}

    pid_t pid_;
    std::optional<WaitStatus> status_;
};

// Runs the program to its end with the given streams. The bytes of the piped
// streams replace what `output` held. Errors whose cause is a lack of
// resources (processes, memory, descriptors) are of kind
// ErrorKind::resources_exhausted.
Result<void> run(const std::string& program, Arguments arguments, const Streams& streams, CommandOutput& output);
Result<CommandOutput> run(const std::string& program, Arguments arguments, const Streams& streams);

// The file a start of `program` runs, found as a start finds it: a name
// with a slash is that file; any other is looked for in each folder of PATH
// in turn (an empty entry is the working folder; /bin:/usr/bin when PATH is
// unset), and the first regular file this process may execute is the one.
// Nothing when there is none.
std::optional<std::string> find_program(const std::string& program);
// The same search in another process's PATH (`search_path`, nothing when
// that process has none), as a child of that process would be found.
std::optional<std::string> find_program(const std::string& program, std::optional<std::string_view> search_path);

// Starts with all three streams on the null device and returns at once.
Result<ChildProcess> start_background(const std::string& program, Arguments arguments,
                                      Lifetime lifetime = Lifetime::independent);

// Ended (its status), still running (nullopt), or an error.
//
// A moved-from handle holds no process, and the three refuse it, touching
// nothing, with the error "kill child: the handle holds no process" (or
// "wait for child: ..."): its pid -1 would be every process the user may
// signal to kill, and any child at all to waitpid.
Result<std::optional<WaitStatus>> try_wait_child(ChildProcess& child);
Result<WaitStatus> wait_child(ChildProcess& child);
// SIGKILL, unless the child was already reaped (then nothing is sent).
Result<void> kill_child(ChildProcess& child);

// Ignores a signal in this process and remembers it: every child started
// afterwards puts it back at its default before it execs, so children start
// as from a shell. Only the signals named here are reset: a signal ignored
// by whoever started this process stays ignored in its children too, as
// exec keeps it.
//
// The program installs no signal handler, and must not: a vfork child runs
// in this process's memory until it execs, and a handler running there
// would run on the parent's data. A signal a mode waits for is blocked and
// read from a signal descriptor instead (the terminal's, in the bar and the
// menu, and the supervisor's), or taken with sigtimedwait (the supervisor,
// when it could make no descriptor).
Result<void> ignore_signal(int signal_number);

}  // namespace tarsel::process
