#pragma once

// Runs a piece of test code in a forked child that owns a pseudo-terminal
// the way a bar panel's process owns kitty's terminal: a new session with the
// terminal as its controlling terminal (so "/dev/tty" is that terminal) and
// on its standard streams. Raw mode and the input source are process-wide
// and set up once, so each check needs a fresh process of its own.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "support/pseudo_terminal.hpp"

namespace tarsel::testing {

// Failures found in the child, sent back as text (empty: all passed).
class ChildChecks {
public:
    void expect(bool condition, std::string_view what) {
        if (!condition) failures_ += std::string(what) + "\n";
    }
    template <typename Actual, typename Expected>
    void expect_eq(const Actual& actual, const Expected& expected, std::string_view what) {
        if (actual == expected) return;
        std::ostringstream text;
        text << what << ": got " << actual << ", expected " << expected;
        expect(false, text.str());
    }
    const std::string& failures() const { return failures_; }

private:
    std::string failures_;
};

struct ChildSetup {
    // Make the terminal the child's controlling terminal ("/dev/tty").
    bool controlling = true;
    // Descriptor 0 / 1 on the terminal, or on "/dev/null".
    bool input_on_terminal = true;
    bool output_on_terminal = true;
};

// The child's side: checks to fill, and a way to tell the test it has got
// to a point where the test should act (write bytes, resize, hang up).
class ChildContext {
public:
    ChildChecks checks;
    explicit ChildContext(int ready_fd) : ready_fd_(ready_fd) {}
    void signal_ready() const {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(ready_fd_, &byte, 1);
    }

private:
    int ready_fd_;
};

class TerminalChild {
public:
    TerminalChild(PseudoTerminal& terminal, ChildSetup setup, const std::function<void(ChildContext&)>& body)
        : terminal_(terminal) {
        int report[2];
        int ready[2];
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(ready[0]);
            run_child(setup, body, report[1], ready[1]);
        }
        ::close(report[1]);
        ::close(ready[1]);
        report_.reset(report[0]);
        ready_.reset(ready[0]);
    }

    ~TerminalChild() {
        if (pid_ > 0 && !finished_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    TerminalChild(const TerminalChild&) = delete;
    TerminalChild& operator=(const TerminalChild&) = delete;

    // Waits until the child called signal_ready(). False on time-out or
    // when the child ended first.
    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        pollfd entry{ready_.get(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char byte = 0;
        return ::read(ready_.get(), &byte, 1) == 1;
    }

    // Waits for the child to end, collecting what it wrote on the terminal.
    // Empty when every check passed and the child ended normally.
    std::string finish() {
        std::string report;
        for (;;) {
            pollfd entries[2] = {{report_.get(), POLLIN, 0}, {terminal_.master.get(), POLLIN, 0}};
            const int count = terminal_.master ? 2 : 1;
            if (::poll(entries, count, 20'000) <= 0) {
                report += "child did not end\n";
                ::kill(pid_, SIGKILL);
                break;
            }
            if (count == 2 && (entries[1].revents & POLLIN)) read_terminal();
            if (entries[0].revents & (POLLIN | POLLHUP)) {
                char buffer[512];
                const ssize_t got = ::read(report_.get(), buffer, sizeof buffer);
                if (got <= 0) break;
                report.append(buffer, static_cast<std::size_t>(got));
            }
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        finished_ = true;
        if (terminal_.master) {
            pollfd entry{terminal_.master.get(), POLLIN, 0};
            while (::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) && read_terminal()) {
            }
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            report += "child ended abnormally, wait status " + std::to_string(status) + "\n";
        return report;
    }

    // Everything the child wrote on the terminal, known after finish().
    const std::string& terminal_output() const { return output_; }

private:
    bool read_terminal() {
        char buffer[512];
        const ssize_t got = ::read(terminal_.master.get(), buffer, sizeof buffer);
        if (got <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    [[noreturn]] void run_child(const ChildSetup& setup, const std::function<void(ChildContext&)>& body,
                                int report_fd, int ready_fd) {
        // A hung check must not hang the test run.
        ::alarm(15);
        ::setsid();
        const int slave = terminal_.slave.get();
        if (setup.controlling) ::ioctl(slave, TIOCSCTTY, 0);
        const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(setup.input_on_terminal ? slave : null_device, STDIN_FILENO);
        ::dup2(setup.output_on_terminal ? slave : null_device, STDOUT_FILENO);
        // The test holds the other end; the child must not keep it open.
        ::close(terminal_.master.release());
        ChildContext context(ready_fd);
        body(context);
        const std::string& failures = context.checks.failures();
        [[maybe_unused]] const ssize_t written = ::write(report_fd, failures.data(), failures.size());
        ::_exit(0);
    }

    PseudoTerminal& terminal_;
    pid_t pid_ = -1;
    bool finished_ = false;
    UniqueFd report_;
    UniqueFd ready_;
    std::string output_;
};

}  // namespace tarsel::testing
