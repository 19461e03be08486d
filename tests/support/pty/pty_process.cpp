/*
 * Starts a program on a pseudo-terminal with fork and exec, and lets a test type to it, collect
 * its output and learn how it ended. The child applies the options before exec, while the parent
 * makes its reading ends non-blocking. Output is gathered only while a method calls
 * read_available, which fills output_, error_ and arrivals_, so output() shows what has been read
 * so far. status_ is set once the program has been reaped and keeps it from being killed or waited
 * for again.
 */
#include "support/pty/pty_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tarsel::testing {

PtyProcess::PtyProcess(const PtyOptions& options) : terminal_(options.columns, options.rows) {
    const int slave = terminal_.slave.get();
    ::tcgetattr(slave, &original_);
    int error_pipe[2] = {-1, -1};
    // With standard error on the terminal both ends stay -1, and no pipe is made.
    if (!options.error_on_terminal && ::pipe2(error_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");

    std::vector<std::string> argv_text{"tarsel"};
    argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv_text) argv.push_back(argument.data());
    argv.push_back(nullptr);

    started_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The child: a session of its own with the terminal as its
        // controlling terminal, so that /dev/tty and SIGWINCH work.
        ::setsid();
        // A terminal can become the controlling one only for a session leader that has none yet,
        // so this has to follow setsid.
        if (options.controlling) ::ioctl(slave, TIOCSCTTY, 0);
        // dup2 clears close-on-exec on the copy, so descriptors 0 to 2 survive the exec while the
        // originals close.
        const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(options.input_on_terminal ? slave : null_device, 0);
        ::dup2(options.output_on_terminal ? slave : null_device, 1);
        ::dup2(options.error_on_terminal ? slave : error_pipe[1], 2);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGHUP, options.ignore_hangup ? SIG_IGN : SIG_DFL);
        if (options.stack_limit) {
            // Soft and hard limit are equal, so an unprivileged program cannot raise it again.
            const rlimit limit{*options.stack_limit, *options.stack_limit};
            ::setrlimit(RLIMIT_STACK, &limit);
        }
        if (options.address_space_limit) {
            const rlimit limit{*options.address_space_limit, *options.address_space_limit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // Comes after the SIGPIPE and SIGHUP settings above, so a signal listed here ends up
        // ignored whatever they chose.
        for (const int signal_number : options.ignored_signals) ::signal(signal_number, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal_number : options.blocked_signals) sigaddset(&blocked, signal_number);
        ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
        if (options.clear_environment) ::clearenv();
        for (const auto& [name, value] : options.environment) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // Must follow the dup2 calls, which would otherwise open descriptors 0 to 2 again.
        for (const int fd : options.closed_descriptors) ::close(fd);
        ::execv(options.program.c_str(), argv.data());
        ::_exit(127);
    }
    ::fcntl(terminal_.master.get(), F_SETFL, O_NONBLOCK);
    // The parent gives up its copy of the write end; while it held one, the pipe could never reach
    // end of file.
    if (!options.error_on_terminal) {
        ::close(error_pipe[1]);
        error_pipe_ = error_pipe[0];
        ::fcntl(error_pipe_, F_SETFL, O_NONBLOCK);
    }
}

PtyProcess::~PtyProcess() {
    stop();
    // A plain descriptor, closed by hand; it is -1 when standard error is on the terminal.
    if (error_pipe_ >= 0) ::close(error_pipe_);
}

void PtyProcess::stop() {
    // Once the program is reaped its pid may be given to another process, so no signal may be sent
    // any more.
    if (status_ || pid_ <= 0) return;
    // The program leads its own process group: its children go too.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // The second kill reaches a child that has not got to setsid and so leads no group yet.
    // SIGKILL cannot be caught or ignored, so the blocking wait comes to an end.
    int word = 0;
    ::waitpid(pid_, &word, 0);
    status_ = word;
}

void PtyProcess::send(std::string_view bytes) { terminal_.send(bytes); }

void PtyProcess::read_available(int timeout_ms) {
    // poll skips a negative descriptor and leaves its revents 0, so a missing error pipe needs no
    // case of its own.
    pollfd watched[2] = {{terminal_.master.get(), POLLIN, 0}, {error_pipe_, POLLIN, 0}};
    if (::poll(watched, 2, timeout_ms) <= 0) return;
    char chunk[4096];
    for (int i = 0; i < 2; ++i) {
        if (watched[i].revents == 0 || watched[i].fd < 0) continue;
        for (;;) {
            const ssize_t count = ::read(watched[i].fd, chunk, sizeof chunk);
            // Zero is end of file; a negative count is mostly EAGAIN, meaning that everything
            // there has been read.
            if (count <= 0) break;
            (i == 0 ? output_ : error_).append(chunk, static_cast<std::size_t>(count));
            if (i == 0) arrivals_.emplace_back(output_.size(), std::chrono::steady_clock::now());
        }
    }
}

std::chrono::steady_clock::time_point PtyProcess::arrival_of(std::size_t offset) const {
    // Each entry holds the output size after its read. Reads of 10 and 5 bytes give the ends 10
    // and 15, so offset 9 belongs to the first and offset 10 to the second.
    for (const auto& [end, at] : arrivals_)
        if (offset < end) return at;
    throw std::out_of_range("no output at that offset yet");
}

bool PtyProcess::wait_for_output(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Searches the collected output again from `from`, so a needle split over two reads is
        // still found.
        if (output_.size() > from && output_.find(needle, from) != std::string::npos) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Waits in slices of at most 50 ms: with 5000 ms left it polls for 50, with 20 left for
        // 20.
        read_available(static_cast<int>(std::min<long>(left.count(), 50)));
    }
}

void PtyProcess::read_for(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) read_available(10);
}

std::string PtyProcess::error_output() {
    read_available(0);
    return error_;
}

std::optional<int> PtyProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int word = 0;
        const pid_t result = ::waitpid(pid_, &word, WNOHANG);
        if (result == pid_) {
            status_ = word;
            // What the program wrote just before its end may still sit in the terminal or the
            // pipe, so it is fetched after the reaping.
            read_available(0);
            return status_;
        }
        // Checked after waitpid, so even a zero time-out asks once. The read below keeps the
        // buffers drained; a program blocked on a full terminal would never exit.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        read_available(10);
    }
}

termios PtyProcess::attributes() const {
    // Asks through the slave end, so call this before hang_up().
    termios now{};
    ::tcgetattr(terminal_.slave.get(), &now);
    return now;
}

void PtyProcess::resize(std::uint16_t columns, std::uint16_t rows) { terminal_.resize(columns, rows); }

void PtyProcess::hang_up() {
    // With the test's copy of the terminal side closed too, the program's
    // reads see the terminal go away.
    terminal_.slave.reset();
    terminal_.master.reset();
}

bool same_attributes(const termios& a, const termios& b) {
    // Line speeds are not compared.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace tarsel::testing
