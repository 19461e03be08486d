#include "bar/clock.hpp"

#include <array>

#include "base/text.hpp"
#include "process/process.hpp"

namespace tarsel::bar {

std::string read_clock(int null_device) {
    static const std::array<std::string, 1> arguments{"+%H:%M:%S"};
    process::Streams streams = process::capture_output;
    streams.null_device = null_device;
    const auto output = process::run("date", arguments, streams);
    if (!output || !output->status.success() || !text::is_valid_utf8(output->standard_output)) return clock_fallback;
    // Whatever date printed is shown, whatever its length; only the
    // surrounding white space (its line feed) goes.
    return std::string(text::trim_white_space(output->standard_output));
}

}  // namespace tarsel::bar
