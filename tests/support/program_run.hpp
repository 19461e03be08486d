#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarsel::testing {

// A program run to its end without a terminal: standard input on /dev/null,
// standard output and error captured apart, in a new session (so "/dev/tty"
// cannot be opened).
struct ProgramRun {
    int status_word = -1;  // as waitpid reports it; -1 when it could not start
    std::string standard_output;
    std::string standard_error;
};

// Runs the built tarsel with argv[1..] = `arguments`, the environment of this
// process with `environment` set (or, with an empty optional, removed) on
// top. For programs that end by themselves.
ProgramRun run_program(const std::vector<std::string>& arguments,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& environment = {});

}  // namespace tarsel::testing
