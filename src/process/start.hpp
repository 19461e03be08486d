#pragma once

// Inside the process layer: what starting a child hands to capturing its
// output and to the child's handle.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "process/process.hpp"

namespace tarsel::process {

// A child that has become the program, with the reading ends of the streams
// it was given as pipes.
struct StartedChild {
    pid_t pid = -1;
    UniqueFd output;
    UniqueFd error;
};

Result<StartedChild> start_child(const std::string& program, Arguments arguments, const Streams& settings,
                                 Lifetime lifetime);

// The child's status once it has ended, waiting as long as it takes.
Result<WaitStatus> wait_until_ended(pid_t pid);

// The signals ignore_signal set to be ignored, bit n-1 for signal n: each
// child puts them back at their default before it execs.
std::uint64_t signals_to_reset();

}  // namespace tarsel::process
