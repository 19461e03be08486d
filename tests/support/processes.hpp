#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace tarsel::testing {

using namespace std::chrono_literals;

// Polls `done` every 10 ms until it holds or the time-out passes; its last
// answer. Tests wait on conditions, never on fixed sleeps.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s);

// What /proc/<pid>/stat says of a process.
struct ProcessState {
    char state = '?';  // R, S, Z, ...
    pid_t parent = 0;
    long cpu_ticks = 0;  // user and system time, in clock ticks
};

// Nothing once the process is gone entirely (reaped).
std::optional<ProcessState> process_state(pid_t pid);

// Every process whose parent is `parent`, zombies included.
std::vector<pid_t> children_of(pid_t parent);
// This process's children that are zombies right now.
std::vector<pid_t> defunct_children();
// Number of open descriptors of this process.
std::size_t open_descriptor_count();

// While it lives, this process may open no further descriptor: the soft
// RLIMIT_NOFILE is lowered to the lowest free descriptor number, so the
// next open, pipe or dup fails with EMFILE. The limit is restored when it
// goes, however the test ends. `lowered()` says whether the limit took.
class WithoutFreeDescriptors {
public:
    WithoutFreeDescriptors();
    ~WithoutFreeDescriptors();
    WithoutFreeDescriptors(const WithoutFreeDescriptors&) = delete;
    WithoutFreeDescriptors& operator=(const WithoutFreeDescriptors&) = delete;

    bool lowered() const { return lowered_; }

private:
    rlimit saved_{};
    bool lowered_ = false;
};

}  // namespace tarsel::testing
