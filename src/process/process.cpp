#include "process/process.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace tarsel::process {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    return *this;
}

namespace {

// A failure to make what a child needs: of kind resources_exhausted when the
// system ran short of processes, memory or descriptors, which passes, and
// a plain system error otherwise.
Error start_failure(std::string what, int code) {
    switch (code) {
        case EAGAIN:
        case ENOMEM:
        case EMFILE:
        case ENFILE: return Error::resources(std::move(what), code);
        default: return Error::system(std::move(what), code);
    }
}

// waitpid, retried when a signal interrupts it: the status, or nothing when
// `options` holds WNOHANG and the child is still running.
Result<std::optional<WaitStatus>> wait_pid(pid_t pid, int options) {
    int word = 0;
    for (;;) {
        const pid_t result = ::waitpid(pid, &word, options);
        if (result > 0) return WaitStatus{word};
        if (result == 0) return std::nullopt;
        if (errno != EINTR) return std::unexpected(Error::system("wait for child", errno));
    }
}

Result<WaitStatus> wait_until_ended(pid_t pid) {
    const std::optional<WaitStatus> status = TARSEL_TRY(wait_pid(pid, 0));
    return *status;
}

// --- Signal state ---------------------------------------------------------

// Bit n-1 stands for signal n: the signals ignore_signal set to be ignored,
// which every child puts back at its default before it execs.
constexpr std::uint64_t signal_bit(int signal_number) { return std::uint64_t{1} << (signal_number - 1); }
std::atomic<std::uint64_t> signals_to_reset{0};

// Runs in the vfork child. Signals left out of the set are either at their
// default or ignored by whoever started this process, and exec keeps both,
// as it should.
void reset_signal_dispositions(std::uint64_t signals) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signals != 0; ++signal_number, signals >>= 1) {
        if ((signals & 1) != 0) ::sigaction(signal_number, &default_action, nullptr);
    }
}

// --- Streams --------------------------------------------------------------

// Which end of the null device a child's stream is.
enum class StreamDirection { child_reads, child_writes };

// The null device, opened once for reading and once for writing and kept
// for the life of the process (close-on-exec, so only the children it is
// handed to see it): a bar starts three children four times a second, and
// opening and closing it for each of them was a fair share of its work.
// Only starts use it, and the caller holds the start lock, which guards the
// two descriptors: a lock of their own would be taken twice a start more.
Result<int> null_device(StreamDirection direction) {
    static std::array<int, 2> descriptors{-1, -1};
    int& fd = descriptors[direction == StreamDirection::child_reads ? 0 : 1];
    if (fd < 0) {
        // A failure is not kept: the next start tries again.
        fd = ::open("/dev/null", (direction == StreamDirection::child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (fd < 0) return std::unexpected(start_failure("open /dev/null", errno));
    }
    return fd;
}

// What a child's standard streams are made of: the descriptors it gets as
// 0, 1 and 2 (-1: inherited), the parent's copies of the pipes' writing
// ends (closed once the child has started, so that the reader sees the end
// when the child closes its own), and the reading ends the parent keeps.
struct ChildStreams {
    std::array<int, 3> child_ends{-1, -1, -1};
    std::array<UniqueFd, 3> writing_ends;
    UniqueFd output;
    UniqueFd error;
};

// Called under the start lock, which guards the null device.
Result<ChildStreams> make_streams(const Streams& settings) {
    ChildStreams streams;
    const std::array<StreamSetting, 3> wanted{settings.input, settings.output, settings.error};
    for (int stream = 0; stream < 3; ++stream) {
        switch (wanted[stream]) {
            case StreamSetting::inherit: break;
            case StreamSetting::null: {
                streams.child_ends[stream] =
                    TARSEL_TRY(null_device(stream == 0 ? StreamDirection::child_reads : StreamDirection::child_writes));
                break;
            }
            case StreamSetting::pipe: {
                // Only the child's output streams are ever piped.
                if (stream == 0) return std::unexpected(Error::system("create pipe", EINVAL));
                int ends[2];
                if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(start_failure("create pipe", errno));
                (stream == 1 ? streams.output : streams.error).reset(ends[0]);
                streams.writing_ends[stream].reset(ends[1]);
                streams.child_ends[stream] = ends[1];
                break;
            }
        }
    }
    return streams;
}

// --- Argument vector and search -------------------------------------------

// The program name first, then the arguments, then the null that ends it;
// the pointers point into the caller's strings, which outlive the start.
// The vector is the caller's, kept from one start to the next.
void fill_argument_vector(std::vector<char*>& argv, const std::string& program, Arguments arguments) {
    argv.clear();
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
}

// The files execve is tried on, in order, for one program name and one
// PATH: each ended by a null byte, the list by an empty one. A name with a
// slash is the one file; otherwise every PATH entry joined with the name
// (an empty entry is the working directory), as execvp searches, but
// without its fallback of running through /bin/sh a file the kernel cannot
// execute. Built by the parent, so that the child only walks it.
struct SearchList {
    std::string program;
    std::string path;
    bool searched = false;
    std::string files;
};

// The C library's default search path when PATH is unset.
constexpr std::string_view default_search_path = "/bin:/usr/bin";

Result<void> build_search_list(SearchList& list, const std::string& program, std::string_view path) {
    list.program = program;
    list.path = path;
    list.files.clear();
    // The list is cut at null bytes: a name holding one would be read as two.
    if (program.find('\0') != std::string::npos) return std::unexpected(Error::system("start " + program, EINVAL));
    list.searched = program.find('/') == std::string::npos;
    if (!list.searched) {
        list.files.append(program).push_back('\0');
        return {};
    }
    if (program.empty()) return std::unexpected(Error::system("start " + program, ENOENT));
    if (program.size() > NAME_MAX) return std::unexpected(Error::system("start " + program, ENAMETOOLONG));
    for (std::size_t at = 0;;) {
        const std::size_t end = std::min(path.find(':', at), path.size());
        const std::string_view directory = path.substr(at, end - at);
        if (directory.size() <= PATH_MAX) {
            list.files.append(directory);
            if (!directory.empty()) list.files.push_back('/');
            list.files.append(program).push_back('\0');
        }
        if (end == path.size()) break;
        at = end + 1;
    }
    return {};
}

// The search list for the program under the current PATH. The lists of the
// last few programs are kept (a bar starts the same three four times a
// second) and used again while PATH is what it was when they were made.
// The caller holds the start lock, which guards them.
Result<const SearchList*> search_list(const std::string& program) {
    constexpr std::size_t kept_lists = 8;
    static std::array<SearchList, kept_lists> lists;
    static std::size_t next_replaced = 0;
    const char* path_value = std::getenv("PATH");
    const std::string_view path = path_value != nullptr ? std::string_view(path_value) : default_search_path;
    for (const SearchList& list : lists)
        if (!list.files.empty() && list.program == program && list.path == path) return &list;
    SearchList& list = lists[next_replaced];
    next_replaced = (next_replaced + 1) % kept_lists;
    if (auto built = build_search_list(list, program, path); !built) {
        list.files.clear();
        return std::unexpected(built.error());
    }
    return &list;
}

// --- Start ----------------------------------------------------------------

// Everything the child needs between the fork and the exec, prepared by the
// parent, so that the child only makes system calls: no allocation, no lock,
// nothing that is not async-signal-safe.
struct ExecPlan {
    // The files to try, as a SearchList holds them.
    const char* files;
    // Whether the files come from a PATH search, where a missing file sends
    // the search on to the next.
    bool searched;
    char* const* argv;
    std::array<int, 3> streams;  // -1: inherited
    std::uint64_t signals_to_reset;
    // The parent's pid when the child is to die with it, 0 otherwise.
    pid_t parent_to_follow;
    // Written by the child when it cannot exec; the parent reads it once the
    // child has exec'd or exited (vfork shares the memory until then).
    volatile int* exec_error;
};

// Tries the plan's files in turn. In a search, a file that is there but may
// not be executed is remembered and the search goes on; any error other
// than "not there" ends it. Returns the error number to report.
int exec_files(const ExecPlan& plan) {
    bool denied = false;
    int last_error = ENOENT;
    for (const char* file = plan.files; *file != '\0'; file += std::strlen(file) + 1) {
        ::execve(file, plan.argv, environ);
        if (!plan.searched) return errno;
        switch (errno) {
            case EACCES: denied = true; break;
            case ENOENT:
            case ENOTDIR:
            case ESTALE:
            case ENODEV:
            case ETIMEDOUT: last_error = errno; break;
            default: return errno;
        }
    }
    return denied ? EACCES : last_error;
}

[[noreturn]] void fail_in_child(const ExecPlan& plan, int error) {
    *plan.exec_error = error;
    ::_exit(127);
}

// Runs in the vfork child, on the parent's stack and memory. Only
// async-signal-safe calls.
[[noreturn]] void become_child(const ExecPlan& plan) {
    // The signals the parent ignores on purpose go back to their default.
    reset_signal_dispositions(plan.signals_to_reset);
    if (plan.parent_to_follow != 0) {
        // SIGKILL, not SIGTERM: a panel must go even when kitty is busy, as
        // when the supervisor stops one itself. The parent may have died
        // before the request was made, and then nobody would send it: the
        // child would already belong to another process.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan, errno);
        if (::getppid() != plan.parent_to_follow) ::_exit(127);
    }
    for (int stream = 0; stream < 3; ++stream) {
        const int source = plan.streams[stream];
        if (source < 0) continue;
        // dup2 onto 0..2 clears close-on-exec on the copy only; a descriptor
        // that already is the stream keeps its flag, so it is cleared here.
        const int done = source == stream ? ::fcntl(stream, F_SETFD, 0) : ::dup2(source, stream);
        if (done < 0) fail_in_child(plan, errno);
    }
    // Whatever the parent blocks, the program starts with nothing blocked.
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
    fail_in_child(plan, exec_files(plan));
}

// Kept apart and out of line so that the frame vfork returns into twice
// holds nothing but the plan: no local of the caller can be clobbered.
[[gnu::noinline]] pid_t vfork_child(const ExecPlan& plan) {
    const pid_t pid = ::vfork();
    if (pid == 0) become_child(plan);
    return pid;
}

// vfork, not posix_spawnp: the child borrows this process's memory until it
// execs, with no stack to map and no attribute objects to fill. Returns the
// pid of a child that has become the program; a child that could not has
// been reaped. The caller's errno is left as it was.
Result<pid_t> start(const std::string& program, ExecPlan& plan) {
    const int saved_errno = errno;
    volatile int exec_error = 0;
    plan.exec_error = &exec_error;
    plan.signals_to_reset = signals_to_reset.load(std::memory_order_acquire);
    const pid_t pid = vfork_child(plan);
    const int fork_error = errno;
    errno = saved_errno;
    if (pid < 0) return std::unexpected(start_failure("start " + program, fork_error));
    if (exec_error != 0) {
        // The child never became the program; it has exited and is reaped
        // here, so a failed start leaves nothing behind.
        const int start_error = exec_error;
        (void)wait_pid(pid, 0);
        errno = saved_errno;
        return std::unexpected(start_failure("start " + program, start_error));
    }
    return pid;
}

struct StartedChild {
    pid_t pid = -1;
    UniqueFd output;
    UniqueFd error;
};

Result<StartedChild> start_child(const std::string& program, Arguments arguments, const Streams& settings,
                                 Lifetime lifetime) {
    // Starts take turns: the search lists, the argument vector and the null
    // device are kept from one start to the next (static, not per thread:
    // per-thread storage would be set up and written in every thread, the
    // main one included).
    static std::mutex starting;
    const std::lock_guard lock(starting);
    const SearchList* files = TARSEL_TRY(search_list(program));
    ChildStreams streams = TARSEL_TRY(make_streams(settings));
    static std::vector<char*> argv;
    fill_argument_vector(argv, program, arguments);
    ExecPlan plan{};
    plan.files = files->files.c_str();
    plan.searched = files->searched;
    plan.argv = argv.data();
    plan.streams = streams.child_ends;
    plan.parent_to_follow = lifetime == Lifetime::ends_with_parent ? ::getpid() : 0;
    const pid_t pid = TARSEL_TRY(start(program, plan));
    return StartedChild{pid, std::move(streams.output), std::move(streams.error)};
}

// --- Reading --------------------------------------------------------------

// A read is offered all the spare capacity of the buffer, and the buffer
// grows (by at least this) only when less than a useful read's worth is
// spare. Both kept well under a page: a short output (the clock's few bytes)
// stays in a small block, and the read that finds the end of an output uses
// the room the last one left instead of doubling the buffer first. Every
// larger block means more heap pages that stay written.
constexpr std::size_t read_growth = 1024;
constexpr std::size_t least_spare_read = 128;

// One read from a pipe onto the end of `bytes`, straight into its storage.
// The pipe is closed at its end. More than `limit` bytes is an error.
Result<void> read_once(UniqueFd& fd, std::string& bytes, std::size_t limit) {
    const std::size_t used = bytes.size();
    const std::size_t spare = bytes.capacity() - used;
    const std::size_t room = spare >= least_spare_read ? spare : read_growth;
    ssize_t count = 0;
    bytes.resize_and_overwrite(used + room, [&](char* data, std::size_t) {
        count = ::read(fd.get(), data + used, room);
        return used + static_cast<std::size_t>(std::max<ssize_t>(count, 0));
    });
    if (count == 0) {
        fd.reset();
        bytes.reserve(bytes.size() + capture_padding);
        return {};
    }
    if (count < 0 && errno != EINTR) return std::unexpected(Error::system("read child output", errno));
    if (bytes.size() > limit)
        return std::unexpected(Error::plain("read child output: more than " + std::to_string(limit) + " bytes"));
    return {};
}

// Reads the piped streams to their end or to the deadline, whichever comes
// first; each wait is bounded by the time left. poll skips a stream already
// at its end (a negative descriptor).
Result<void> read_streams_until(StartedChild& child, CommandOutput& output, std::size_t limit,
                                std::chrono::steady_clock::time_point deadline) {
    while (child.output || child.error) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(Error::system("read child output", ETIMEDOUT));
        std::array<pollfd, 2> watched{pollfd{child.output ? child.output.get() : -1, POLLIN, 0},
                                      pollfd{child.error ? child.error.get() : -1, POLLIN, 0}};
        const int timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::system("read child output", errno));
        }
        if (watched[0].revents != 0) TARSEL_TRY(read_once(child.output, output.standard_output, limit));
        if (watched[1].revents != 0) TARSEL_TRY(read_once(child.error, output.standard_error, limit));
    }
    return {};
}

// Reads the piped streams to their end. With both piped they are read at
// once, so a child filling one of them never blocks while the other is
// being read; a single pipe is just read until its end. The descriptors
// stay in blocking mode: a pipe that poll reports readable (or hung up)
// gives its bytes or its end without waiting.
Result<void> read_streams(StartedChild& child, CommandOutput& output, std::size_t limit) {
    while (child.output && child.error) {
        std::array<pollfd, 2> watched{pollfd{child.output.get(), POLLIN, 0}, pollfd{child.error.get(), POLLIN, 0}};
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::system("read child output", errno));
        }
        if (watched[0].revents != 0) TARSEL_TRY(read_once(child.output, output.standard_output, limit));
        if (watched[1].revents != 0) TARSEL_TRY(read_once(child.error, output.standard_error, limit));
    }
    while (child.output) TARSEL_TRY(read_once(child.output, output.standard_output, limit));
    while (child.error) TARSEL_TRY(read_once(child.error, output.standard_error, limit));
    return {};
}

}  // namespace

Result<void> run(const std::string& program, Arguments arguments, const Streams& streams, CommandOutput& output) {
    output.standard_output.clear();
    output.standard_error.clear();
    StartedChild started = TARSEL_TRY(start_child(program, arguments, streams, Lifetime::independent));
    auto read = streams.time_limit ? read_streams_until(started, output, streams.capture_limit,
                                                        std::chrono::steady_clock::now() + *streams.time_limit)
                                   : read_streams(started, output, streams.capture_limit);
    // The child is reaped whatever happened to the pipes. One that was
    // refused may be writing on: it is killed first, and closing the pipes
    // makes any other child still writing end with EPIPE instead of blocking.
    if (!read) ::kill(started.pid, SIGKILL);
    started.output.reset();
    started.error.reset();
    auto status = wait_until_ended(started.pid);
    if (!read) return std::unexpected(read.error());
    if (!status) return std::unexpected(status.error());
    output.status = *status;
    return {};
}

Result<CommandOutput> run(const std::string& program, Arguments arguments, const Streams& streams) {
    CommandOutput output;
    TARSEL_TRY(run(program, arguments, streams, output));
    return output;
}

Result<ChildProcess> start_background(const std::string& program, Arguments arguments, Lifetime lifetime) {
    const StartedChild started = TARSEL_TRY(start_child(program, arguments, {}, lifetime));
    return ChildProcess(started.pid);
}

Result<std::optional<WaitStatus>> try_wait_child(ChildProcess& child) {
    if (child.status()) return child.status();
    const std::optional<WaitStatus> status = TARSEL_TRY(wait_pid(child.pid(), WNOHANG));
    if (status) child.set_status(*status);
    return status;
}

Result<WaitStatus> wait_child(ChildProcess& child) {
    if (child.status()) return *child.status();
    const WaitStatus status = TARSEL_TRY(wait_until_ended(child.pid()));
    child.set_status(status);
    return status;
}

Result<void> kill_child(ChildProcess& child) {
    // A reaped pid may already belong to another process: never signal it.
    if (child.status()) return {};
    if (::kill(child.pid(), SIGKILL) != 0) return std::unexpected(Error::system("kill child", errno));
    return {};
}

Result<void> ignore_signal(int signal_number) {
    if (signal_number < 1 || signal_number > 64) return std::unexpected(Error::system("sigaction", EINVAL));
    // Remembered before it is set, so that no child starts between the two
    // with the signal ignored but not put back.
    signals_to_reset.fetch_or(signal_bit(signal_number), std::memory_order_acq_rel);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(signal_number, &ignore, nullptr) != 0) return std::unexpected(Error::system("sigaction", errno));
    return {};
}

}  // namespace tarsel::process
