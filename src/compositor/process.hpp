#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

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
Result<CommandOutput> run_captured(const std::string& program, Arguments arguments);
// The same for callers that drop standard error: it goes to /dev/null, and
// no second pipe is made and watched for it (`standard_error` stays empty).
Result<CommandOutput> run_for_output(const std::string& program, Arguments arguments);
// Run to the end with stdin inherited, stdout and stderr on /dev/null.
Result<WaitStatus> run_quiet(const std::string& program, Arguments arguments);
// Start with all three streams on /dev/null and return at once.
Result<ChildProcess> start_background(const std::string& program, Arguments arguments);

// Ended (its status), still running (nullopt), or an error.
Result<std::optional<WaitStatus>> try_wait_child(ChildProcess& child);
Result<WaitStatus> wait_child(ChildProcess& child);
// SIGKILL, unless the child was already reaped (then nothing is sent).
Result<void> kill_child(ChildProcess& child);

}  // namespace tarsel::compositor
