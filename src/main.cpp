#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "bar/bar_loop.hpp"
#include "base/error.hpp"
#include "mode_selection.hpp"
#include "power_menu/power_menu.hpp"
#include "supervisor/supervisor.hpp"

namespace {

// Descriptors 0 to 2 that are closed at start are opened on /dev/null, so
// that terminal writes and child redirections always find them. Opening
// takes the lowest free number, which fills exactly the gaps; these stay
// inheritable, as standard streams should.
void reopen_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// The one place that writes reports. A mode's error arrives here after the
// mode has given the terminal back.
int report(const tarsel::Error& error) {
    const bool fatal = error.kind == tarsel::ErrorKind::fatal_thread;
    const std::string line = (fatal ? "tarsel: " : "Error: ") + tarsel::describe(error) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return fatal ? 101 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    reopen_closed_standard_descriptors();
    // A write to a closed pipe or terminal then fails with EPIPE and ends the
    // mode through its error path instead of killing the process.
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string_view> arguments(argv, argv + argc);
    const tarsel::ModeChoice choice = tarsel::select_mode(arguments);

    return std::visit(
        [](const auto& mode) -> int {
            using Mode = std::decay_t<decltype(mode)>;
            if constexpr (std::is_same_v<Mode, tarsel::PowerMenuMode>) {
                auto result = tarsel::power_menu::run_power_menu();
                return result ? 0 : report(result.error());
            } else if constexpr (std::is_same_v<Mode, tarsel::BarMode>) {
                auto result = tarsel::bar::run_bar(mode.output_name);
                return result ? 0 : report(result.error());
            } else if constexpr (std::is_same_v<Mode, tarsel::SupervisorMode>) {
                tarsel::supervisor::run_supervisor();
            } else {
                // A command line that runs no mode is a failure for whoever
                // started it, hence status 2 rather than 0.
                std::fwrite(tarsel::usage_message.data(), 1, tarsel::usage_message.size(), stderr);
                return 2;
            }
        },
        choice);
}
