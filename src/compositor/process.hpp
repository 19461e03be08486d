#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::compositor {

// What one of a child's standard streams is connected to.
enum class StreamSetting { inherit, null, pipe };

// The status word waitpid reports for a reaped child; success only for a
// normal exit with code 0.
struct WaitStatus {
    int word = 0;
    bool success() const { return word == 0; }
    bool operator==(const WaitStatus&) const = default;
};

// A system error from starting, waiting for or signalling a child.
struct ProcessError {
    int code = 0;  // errno
    // The C library's description, then " (os error N)".
    std::string text() const;
    bool operator==(const ProcessError&) const = default;
};

// Everything a finished child wrote, raw. (`stdout` and `stderr` are macros
// in C, hence the longer names.)
struct CommandOutput {
    WaitStatus status;
    std::string standard_output;
    std::string standard_error;
};

// Handle of a child started in the background. Exactly one holder: it moves
// but does not copy. Dropping it neither kills nor reaps the child.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess() = default;

    pid_t pid() const { return pid_; }
    // Present once the child has been reaped.
    const std::optional<WaitStatus>& status() const { return status_; }
    void set_status(WaitStatus status) { status_ = status; }

private:
    pid_t pid_;
    std::optional<WaitStatus> status_;
};

using Arguments = std::span<const std::string>;

// Run to the end with stdin on /dev/null, stdout and stderr captured.
std::expected<CommandOutput, ProcessError> run_captured(const std::string& program, Arguments arguments);
// Run to the end with stdin inherited, stdout and stderr on /dev/null.
std::expected<WaitStatus, ProcessError> run_quiet(const std::string& program, Arguments arguments);
// Start with all three streams on /dev/null and return at once.
std::expected<ChildProcess, ProcessError> start_background(const std::string& program, Arguments arguments);
// Run captured; success, or the one-line failure text the power menu shows.
std::expected<void, std::string> run_and_report(const std::string& program, Arguments arguments);

// Ended (its status), still running (nullopt), or an error.
std::expected<std::optional<WaitStatus>, ProcessError> try_wait_child(ChildProcess& child);
std::expected<WaitStatus, ProcessError> wait_child(ChildProcess& child);
// SIGKILL, unless the child was already reaped (then nothing is sent).
std::expected<void, ProcessError> kill_child(ChildProcess& child);

// The failure text for a child's standard error: its first non-blank line,
// decoded lossily and trimmed of White_Space, or "command failed".
std::string failure_text_from_stderr(std::string_view standard_error);

}  // namespace tarsel::compositor
