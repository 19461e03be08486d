#pragma once

#include "base/error.hpp"
#include "process/process.hpp"

namespace tarsel::panels {

// Hands the child to a detached thread that waits for it, so that a closed
// menu panel leaves no defunct process behind while the bar goes on. The
// only error is a thread that cannot be created, which ends the bar.
Result<void> reap_in_background(process::ChildProcess child);

}  // namespace tarsel::panels
