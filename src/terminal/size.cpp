#include "terminal/size.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <string>

#include "base/unique_fd.hpp"
#include "process/process.hpp"

namespace tarsel::terminal {

namespace {

// `tput cols` or `tput lines`: the number formed by the ASCII digits of its
// output, everything else ignored. Not started, 0, or too large for a
// terminal coordinate gives no value.
std::optional<std::uint16_t> tput_value(const std::string& capability) {
    const std::array<std::string, 1> arguments{capability};
    auto output = process::run("tput", arguments, process::capture_output);
    if (!output) return std::nullopt;
    std::uint32_t value = 0;
    for (const char byte : output->standard_output) {
        if (byte < '0' || byte > '9') continue;
        value = value * 10 + static_cast<std::uint32_t>(byte - '0');
        if (value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<TerminalSize> terminal_size(int controlling, int output) {
    winsize window{};
    // A size of 0 x 0 is what the terminal says; it is passed on as is.
    if (controlling >= 0 && ::ioctl(controlling, TIOCGWINSZ, &window) == 0)
        return TerminalSize{window.ws_col, window.ws_row};
    if (::ioctl(output, TIOCGWINSZ, &window) == 0) return TerminalSize{window.ws_col, window.ws_row};
    const int ioctl_error = errno;

    // Both are always asked, as a terminal-less process would ask them.
    const auto columns = tput_value("cols");
    const auto rows = tput_value("lines");
    if (columns && rows) return TerminalSize{*columns, *rows};
    return std::unexpected(Error::system("get terminal size", ioctl_error));
}

}  // namespace tarsel::terminal
