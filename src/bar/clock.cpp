#include "bar/clock.hpp"

#include <array>

#include "base/text.hpp"
#include "process/process.hpp"

namespace tarsel::bar {

std::string read_clock() {
    static const std::array<std::string, 1> arguments{"+%H:%M:%S"};
    const auto output = process::run("date", arguments, process::capture_output);
    if (!output || !output->status.success() || !text::is_valid_utf8(output->standard_output)) return clock_fallback;
    // Whatever date printed is shown, whatever its length; only the
    // surrounding white space (its line feed) goes.
    return std::string(text::trim_white_space(output->standard_output));
}

}  // namespace tarsel::bar
