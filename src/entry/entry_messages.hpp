#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace tarsel::entry {

// `tarsel --help`: the three forms, the entry's own requests and where the
// manual is.
std::string_view help_text();

// `tarsel --version`: "tarsel VERSION\n", the version the build was
// configured with.
std::string version_text();

// A bar given a name the compositor did not list when it started, most
// likely typed by hand: "tarsel: no output named NAME (outputs: A, B)\n".
std::string missing_output_message(std::string_view output_name, const std::vector<std::string>& listed_outputs);

// A second supervisor of the same session; `pid` 0 when it is not known.
std::string already_running_message(pid_t pid);

}  // namespace tarsel::entry
