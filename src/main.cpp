#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "bar/bar_loop.hpp"
#include "base/error.hpp"
#include "check/check.hpp"
#include "entry/entry_messages.hpp"
#include "entry/mode_selection.hpp"
#include "panels/panel_commands.hpp"
#include "power_menu/power_menu.hpp"
#include "process/process.hpp"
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

// Runs a mode with everything it throws caught here, at the entry. Catching
// at all is what makes the stack unwind (an exception nobody catches may
// call std::terminate before any destructor runs), so the mode's terminal
// guard gives the terminal back before the report is written. In practice
// the exception is std::bad_alloc; its report is written without allocating.
template <typename Mode>
int run_catching_exceptions(const Mode& mode) noexcept {
    try {
        return mode();
    } catch (const std::bad_alloc&) {
        std::fputs("Error: out of memory\n", stderr);
    } catch (const std::exception& exception) {
        std::fputs("Error: ", stderr);
        std::fputs(exception.what(), stderr);
        std::fputs("\n", stderr);
    } catch (...) {
        std::fputs("Error: unknown exception\n", stderr);
    }
    return 1;
}

// Signal settings survive exec, so a parent's choices arrive here: a
// SIGCHLD set to be ignored makes the kernel reap children at once and every
// wait for hyprctl or a panel fail with ECHILD, and an inherited mask would
// hold back the signals the modes wait for (SIGWINCH, SIGTERM...).
void reset_inherited_signal_settings() {
    ::signal(SIGCHLD, SIG_DFL);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
}

void print(std::string_view text, FILE* stream) { std::fwrite(text.data(), 1, text.size(), stream); }

// The requests a person types, answered without starting any mode. An
// answer that could not be written is no success.
int answer_request(tarsel::entry::EntryRequest request) {
    int status = 0;
    switch (request) {
        case tarsel::entry::EntryRequest::help: print(tarsel::entry::help_text(), stdout); break;
        case tarsel::entry::EntryRequest::version: print(tarsel::entry::version_text(), stdout); break;
        case tarsel::entry::EntryRequest::check: {
            const tarsel::check::CheckReport report = tarsel::check::run_check();
            print(report.text, stdout);
            status = report.all_ok ? 0 : 1;
            break;
        }
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocks this large are mapped on their own and unmapped when freed. By
    // default glibc raises that bound to the largest such block freed so far,
    // so after one huge compositor answer the bar or supervisor would keep
    // that much heap written for the rest of its life.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    reopen_closed_standard_descriptors();
    // A write to a closed pipe or terminal then fails with EPIPE and ends the
    // mode through its error path instead of killing the process. Children
    // get it back at its default.
    (void)tarsel::process::ignore_signal(SIGPIPE);
    reset_inherited_signal_settings();

    std::vector<std::string_view> arguments(argv, argv + argc);
    if (const auto request = tarsel::entry::select_entry_request(arguments))
        return run_catching_exceptions([&] { return answer_request(*request); });
    const tarsel::entry::ModeChoice choice = tarsel::entry::select_mode(arguments);
    // The panels run this very executable, whatever PATH holds; read now,
    // while the file that started this process is still the one there.
    const tarsel::panels::PanelProgram program = tarsel::panels::running_program();

    return std::visit(
        [&](const auto& mode) -> int {
            using Mode = std::decay_t<decltype(mode)>;
            if constexpr (std::is_same_v<Mode, tarsel::entry::PowerMenuMode>) {
                return run_catching_exceptions([] {
                    auto result = tarsel::power_menu::run_power_menu();
                    return result ? 0 : report(result.error());
                });
            } else if constexpr (std::is_same_v<Mode, tarsel::entry::BarMode>) {
                return run_catching_exceptions([&] {
                    auto result = tarsel::bar::run_bar(mode.output_name, program);
                    if (!result) return report(result.error());
                    // Said after the terminal was given back; the status
                    // stays 0, as for any bar whose output is not listed.
                    if (*result)
                        print(tarsel::entry::missing_output_message(mode.output_name, (*result)->listed_outputs),
                              stderr);
                    return 0;
                });
            } else if constexpr (std::is_same_v<Mode, tarsel::entry::SupervisorMode>) {
                return run_catching_exceptions([&] {
                    const tarsel::supervisor::SupervisorEnd end = tarsel::supervisor::run_supervisor(program);
                    const auto* other = std::get_if<tarsel::supervisor::AlreadyRunning>(&end);
                    // A supervisor that ended with its compositor's session
                    // did what it is for.
                    if (other == nullptr) return 0;
                    print(tarsel::entry::already_running_message(other->pid), stderr);
                    return 1;
                });
            } else {
                // A command line that runs no mode is a failure for whoever
                // started it, hence status 2 rather than 0.
                std::fwrite(tarsel::entry::usage_message.data(), 1, tarsel::entry::usage_message.size(), stderr);
                return 2;
            }
        },
        choice);
}
