#include "compositor/process.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace tarsel::compositor {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    return *this;
}

namespace {

struct StreamSettings {
    StreamSetting input;
    StreamSetting output;
    StreamSetting error;
};

// Which end of the null device a child's stream is.
enum class StreamDirection { child_reads, child_writes };

// The parent's side of a started child: its pid and the reading ends of the
// pipes that were asked for.
struct StartedChild {
    pid_t pid = -1;
    UniqueFd output;
    UniqueFd error;
};

// The null device, opened once for reading and once for writing and kept
// for the life of the process (close-on-exec, so only the children it is
// handed to see it): a bar starts three children four times a second, and
// opening and closing it for each of them was a fair share of its work.
Result<int> null_device(StreamDirection direction) {
    static std::mutex opening;
    static std::array<int, 2> descriptors{-1, -1};
    const std::lock_guard lock(opening);
    int& fd = descriptors[direction == StreamDirection::child_reads ? 0 : 1];
    if (fd < 0) {
        // A failure is not kept: the next start tries again.
        fd = ::open("/dev/null", (direction == StreamDirection::child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (fd < 0) return std::unexpected(Error::system("open /dev/null", errno));
    }
    return fd;
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error::system("create pipe", errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Everything the child needs between the fork and the exec, prepared by the
// parent, so that the child only makes system calls: no allocation, no lock,
// nothing that is not async-signal-safe.
struct ExecPlan {
    const char* program;
    char* const* argv;
    const char* search_path;  // null when the program name holds a slash
    std::array<int, 3> streams;  // -1: inherited
    // Written by the child when it cannot exec; the parent reads it once the
    // child has exec'd or exited (vfork shares the memory until then).
    volatile int* exec_error;
};

// The search of execvp, without its fallback of running a file the kernel
// cannot execute through /bin/sh: each PATH entry in turn (an empty one is
// the working directory); a file that is there but may not be executed is
// remembered and the search goes on, any error other than "not there" ends
// it. Returns the error number to report.
int exec_through_path(const ExecPlan& plan) {
    if (plan.search_path == nullptr) {
        ::execve(plan.program, plan.argv, environ);
        return errno;
    }
    const std::size_t name_length = std::strlen(plan.program);
    if (name_length == 0) return ENOENT;
    if (name_length > NAME_MAX) return ENAMETOOLONG;
    char candidate[PATH_MAX + NAME_MAX + 2];
    bool denied = false;
    int last_error = ENOENT;
    for (const char* entry = plan.search_path;;) {
        const char* entry_end = std::strchr(entry, ':');
        if (entry_end == nullptr) entry_end = entry + std::strlen(entry);
        const std::size_t directory_length = static_cast<std::size_t>(entry_end - entry);
        if (directory_length <= PATH_MAX) {
            std::size_t used = 0;
            if (directory_length > 0) {
                std::memcpy(candidate, entry, directory_length);
                used = directory_length;
                candidate[used++] = '/';
            }
            std::memcpy(candidate + used, plan.program, name_length + 1);
            ::execve(candidate, plan.argv, environ);
            switch (errno) {
                case EACCES:
                    denied = true;
                    break;
                case ENOENT:
                case ENOTDIR:
                case ESTALE:
                case ENODEV:
                case ETIMEDOUT:
                    last_error = errno;
                    break;
                default:
                    return errno;
            }
        }
        if (*entry_end == '\0') break;
        entry = entry_end + 1;
    }
    return denied ? EACCES : last_error;
}

// Runs in the vfork child, on the parent's stack and memory, with every
// signal blocked. Only async-signal-safe calls.
[[noreturn]] void become_child(const ExecPlan& plan) {
    // A handler of the parent must never run here, in the parent's memory:
    // caught signals go back to their default before anything is unblocked.
    // SIGPIPE, which the program ignores, goes back to its default too, so
    // children behave as if started from a shell; other ignored signals stay
    // ignored, as exec would keep them.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        const bool caught = (current.sa_flags & SA_SIGINFO) != 0 ||
                            (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        if (!caught && !(signal_number == SIGPIPE && current.sa_handler == SIG_IGN)) continue;
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(signal_number, &default_action, nullptr);
    }
    for (int stream = 0; stream < 3; ++stream) {
        const int source = plan.streams[stream];
        if (source < 0) continue;
        // dup2 onto 0..2 clears close-on-exec on the copy only; a descriptor
        // that already is the stream keeps its flag, so it is cleared here.
        const int done = source == stream ? ::fcntl(stream, F_SETFD, 0) : ::dup2(source, stream);
        if (done < 0) {
            *plan.exec_error = errno;
            ::_exit(127);
        }
    }
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
    *plan.exec_error = exec_through_path(plan);
    ::_exit(127);
}

// Kept apart and out of line so that the frame vfork returns into twice
// holds nothing but the plan: no local of the caller can be clobbered.
[[gnu::noinline]] pid_t vfork_child(const ExecPlan& plan) {
    const pid_t pid = ::vfork();
    if (pid == 0) become_child(plan);
    return pid;
}

Result<StartedChild> start_child(const std::string& program, Arguments arguments,
                                                      StreamSettings settings) {
    StartedChild started;
    ExecPlan plan{};
    plan.streams = {-1, -1, -1};
    // The parent's copies of the pipes' writing ends, closed when they go out
    // of scope at the end of this function; the null device stays open.
    std::array<UniqueFd, 3> pipe_ends;
    const std::array<StreamSetting, 3> wanted{settings.input, settings.output, settings.error};
    for (int stream = 0; stream < 3; ++stream) {
        switch (wanted[stream]) {
            case StreamSetting::inherit:
                break;
            case StreamSetting::null: {
                auto null_fd = null_device(stream == 0 ? StreamDirection::child_reads : StreamDirection::child_writes);
                if (!null_fd) return std::unexpected(null_fd.error());
                plan.streams[stream] = *null_fd;
                break;
            }
            case StreamSetting::pipe: {
                auto pipe = make_pipe();
                if (!pipe) return std::unexpected(pipe.error());
                // Only the child's output streams are ever piped here.
                pipe_ends[stream] = std::move(pipe->write_end);
                plan.streams[stream] = pipe_ends[stream].get();
                (stream == 1 ? started.output : started.error) = std::move(pipe->read_end);
                break;
            }
        }
    }

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    plan.program = program.c_str();
    plan.argv = argv.data();
    if (program.find('/') == std::string::npos) {
        // The default search path of the C library when PATH is unset.
        const char* path = std::getenv("PATH");
        plan.search_path = path != nullptr ? path : "/bin:/usr/bin";
    }
    volatile int exec_error = 0;
    plan.exec_error = &exec_error;

    // vfork, not posix_spawnp: the child borrows this process's memory until
    // it execs, with no stack to map and no attribute objects to fill. Every
    // signal stays blocked across the fork so that no handler runs in the
    // child; the child unblocks them itself once it has reset the handlers.
    const int saved_errno = errno;
    sigset_t all_signals;
    sigset_t previous_mask;
    sigfillset(&all_signals);
    if (const int failed = ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous_mask); failed != 0)
        return std::unexpected(Error::system("start " + program, failed));
    const pid_t pid = vfork_child(plan);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    errno = saved_errno;
    if (pid < 0) return std::unexpected(Error::system("start " + program, fork_error));
    if (exec_error != 0) {
        // The child never became the program; it has exited and is reaped
        // here, so a failed start leaves nothing behind.
        const int start_error = exec_error;
        int word = 0;
        while (::waitpid(pid, &word, 0) < 0 && errno == EINTR) {
        }
        errno = saved_errno;
        return std::unexpected(Error::system("start " + program, start_error));
    }
    started.pid = pid;
    return started;
}

Result<WaitStatus> wait_pid(pid_t pid) {
    int word = 0;
    while (::waitpid(pid, &word, 0) < 0) {
        if (errno != EINTR) return std::unexpected(Error::system("wait for child", errno));
    }
    return WaitStatus{word};
}

// Reads one pipe to its end.
Result<void> read_to_end(UniqueFd& fd, std::string& bytes) {
    std::array<char, 65536> chunk;
    for (;;) {
        const ssize_t count = ::read(fd.get(), chunk.data(), chunk.size());
        if (count > 0) {
            bytes.append(chunk.data(), static_cast<std::size_t>(count));
        } else if (count == 0) {
            fd.reset();
            return {};
        } else if (errno != EINTR) {
            return std::unexpected(Error::system("read child output", errno));
        }
    }
}

// Reads both pipes to their end at once, so a child filling one of them
// never blocks while the other is being read. The descriptors stay in
// blocking mode: each is read once per readiness report, and a pipe that
// poll reports readable (or hung up) gives its bytes or its end without
// waiting.
Result<void> drain(UniqueFd& output, UniqueFd& error, std::string& output_bytes,
                                        std::string& error_bytes) {
    std::array<char, 65536> chunk;
    while (output || error) {
        std::array<pollfd, 2> watched{pollfd{output.get(), POLLIN, 0}, pollfd{error.get(), POLLIN, 0}};
        // poll ignores entries with a negative descriptor.
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::system("read child output", errno));
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            UniqueFd& fd = i == 0 ? output : error;
            std::string& bytes = i == 0 ? output_bytes : error_bytes;
            const ssize_t count = ::read(fd.get(), chunk.data(), chunk.size());
            if (count > 0) {
                bytes.append(chunk.data(), static_cast<std::size_t>(count));
            } else if (count == 0) {
                fd.reset();
            } else if (errno != EINTR) {
                return std::unexpected(Error::system("read child output", errno));
            }
        }
    }
    return {};
}

}  // namespace

Result<CommandOutput> run_captured(const std::string& program, Arguments arguments) {
    auto started = start_child(program, arguments, {StreamSetting::null, StreamSetting::pipe, StreamSetting::pipe});
    if (!started) return std::unexpected(started.error());
    CommandOutput result;
    auto drained = drain(started->output, started->error, result.standard_output, result.standard_error);
    // The child is reaped whatever happened to the pipes; closing them first
    // lets a child still writing end with EPIPE instead of blocking.
    started->output.reset();
    started->error.reset();
    auto status = wait_pid(started->pid);
    if (!drained) return std::unexpected(drained.error());
    if (!status) return std::unexpected(status.error());
    result.status = *status;
    return result;
}

Result<CommandOutput> run_for_output(const std::string& program, Arguments arguments) {
    auto started = start_child(program, arguments, {StreamSetting::null, StreamSetting::pipe, StreamSetting::null});
    if (!started) return std::unexpected(started.error());
    CommandOutput result;
    auto read = read_to_end(started->output, result.standard_output);
    started->output.reset();
    auto status = wait_pid(started->pid);
    if (!read) return std::unexpected(read.error());
    if (!status) return std::unexpected(status.error());
    result.status = *status;
    return result;
}

Result<WaitStatus> run_quiet(const std::string& program, Arguments arguments) {
    auto started = start_child(program, arguments, {StreamSetting::inherit, StreamSetting::null, StreamSetting::null});
    if (!started) return std::unexpected(started.error());
    return wait_pid(started->pid);
}

Result<ChildProcess> start_background(const std::string& program, Arguments arguments) {
    auto started = start_child(program, arguments, {StreamSetting::null, StreamSetting::null, StreamSetting::null});
    if (!started) return std::unexpected(started.error());
    return ChildProcess(started->pid);
}

Result<std::optional<WaitStatus>> try_wait_child(ChildProcess& child) {
    if (child.status()) return child.status();
    int word = 0;
    pid_t result;
    do {
        result = ::waitpid(child.pid(), &word, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return std::unexpected(Error::system("wait for child", errno));
    if (result == 0) return std::optional<WaitStatus>{};
    child.set_status(WaitStatus{word});
    return child.status();
}

Result<WaitStatus> wait_child(ChildProcess& child) {
    if (child.status()) return *child.status();
    auto status = wait_pid(child.pid());
    if (!status) return std::unexpected(status.error());
    child.set_status(*status);
    return *status;
}

Result<void> kill_child(ChildProcess& child) {
    // A reaped pid may already belong to another process: never signal it.
    if (child.status()) return {};
    if (::kill(child.pid(), SIGKILL) != 0) return std::unexpected(Error::system("kill child", errno));
    return {};
}

}  // namespace tarsel::compositor
