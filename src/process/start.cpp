// Starting a child: the search for the program, the plan of everything the
// child does between the fork and the exec, and the vfork itself.

#include "process/start.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment.hpp"
#include "process/process.hpp"

extern char** environ;

namespace tarsel::process {

namespace {

// A failure to make what a child needs: of kind resources_exhausted when the
// system ran short of processes, memory or descriptors, which passes, and a
// plain system error otherwise.
Error start_failure(std::string what, int code) {
    switch (code) {
        case EAGAIN:
        case ENOMEM:
        case EMFILE:
        case ENFILE: return Error::resources(std::move(what), code);
        default: return Error::system(std::move(what), code);
    }
}

// A program that could not be started: a start failure whose step says so,
// so that callers tell it from a failure after the start by that and not by
// the wording of its text.
Error not_started(const std::string& program, int code) {
    Error error = start_failure("start " + program, code);
    error.step = FailedStep::start;
    return error;
}

// --- Search ----------------------------------------------------------------

// The files execve is tried on, in order, for one program name: each ended
// by a null byte, the list by an empty one. A name with a slash is the one
// file; otherwise every PATH entry joined with the name (an empty entry is
// the working directory), as execvp searches, but without its fallback of
// running through /bin/sh a file the kernel cannot execute. Built by the
// parent, so that the child only walks it.
struct SearchList {
    // Whether the files come from a PATH search, where a missing file sends
    // the search on to the next.
    bool searched = false;
    std::string files;
};

// The C library's default search path when PATH is unset.
constexpr std::string_view default_search_path = "/bin:/usr/bin";

Result<SearchList> search_list(const std::string& program, std::optional<std::string_view> search_path) {
    // The list is cut at null bytes: a name holding one would be read as two.
    if (program.find('\0') != std::string::npos) return std::unexpected(not_started(program, EINVAL));
    SearchList list;
    list.searched = program.find('/') == std::string::npos;
    if (!list.searched) {
        list.files.append(program).push_back('\0');
        return list;
    }
    if (program.empty()) return std::unexpected(not_started(program, ENOENT));
    if (program.size() > NAME_MAX) return std::unexpected(not_started(program, ENAMETOOLONG));
    const std::string_view path = search_path.value_or(default_search_path);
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
    return list;
}

// --- Plan -------------------------------------------------------------------

// /dev/null, for reading and writing, as one child's null streams.
Result<UniqueFd> open_null_device() {
    UniqueFd device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!device) return std::unexpected(start_failure("open /dev/null", errno));
    return device;
}

// What a child's standard streams are made of: the descriptors it gets as
// 0, 1 and 2 (-1: inherited), the parent's copies of the pipes' writing
// ends (closed once the child has started, so that the reader sees the end
// when the child closes its own), and the reading ends the parent keeps.
struct ChildStreams {
    std::array<int, 3> child_ends{-1, -1, -1};
    // Opened for this child alone, for reading and writing, when one of its
    // streams is the null device.
    UniqueFd null_device;
    std::array<UniqueFd, 3> writing_ends;
    UniqueFd output;
    UniqueFd error;
};

Result<ChildStreams> make_streams(const Streams& settings) {
    ChildStreams streams;
    const std::array<StreamSetting, 3> wanted{settings.input, settings.output, settings.error};
    for (int stream = 0; stream < 3; ++stream) {
        switch (wanted[stream]) {
            case StreamSetting::inherit: break;
            case StreamSetting::null: {
                if (!streams.null_device) streams.null_device = TARSEL_TRY(open_null_device());
                streams.child_ends[stream] = streams.null_device.get();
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

// The program name first, then the arguments, then the null that ends it;
// the pointers point into the caller's strings, which outlive the start.
std::vector<char*> argument_vector(const std::string& program, Arguments arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Everything the child needs between the fork and the exec, prepared by the
// parent, so that the child only makes system calls: no allocation, no lock,
// nothing that is not async-signal-safe.
struct ExecPlan {
    // The files to try, as a SearchList holds them.
    const char* files;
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

// --- The vfork child -----------------------------------------------------------

// Signals left out of the set are either at their default or ignored by
// whoever started this process, and exec keeps both, as it should.
void reset_signal_dispositions(std::uint64_t signals) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signals != 0; ++signal_number, signals >>= 1) {
        if ((signals & 1) != 0) ::sigaction(signal_number, &default_action, nullptr);
    }
}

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
        // child would already belong to another process, and must not run.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan, errno);
        if (::getppid() != plan.parent_to_follow) fail_in_child(plan, ESRCH);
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
// execs, which is what lets the parent prepare everything it does. Returns
// the pid of a child that has become the program; a child that could not
// has been reaped. The caller's errno is left as it was.
Result<pid_t> start(const std::string& program, ExecPlan& plan) {
    const int saved_errno = errno;
    volatile int exec_error = 0;
    plan.exec_error = &exec_error;
    const pid_t pid = vfork_child(plan);
    const int fork_error = errno;
    errno = saved_errno;
    if (pid < 0) return std::unexpected(not_started(program, fork_error));
    if (exec_error != 0) {
        // The child never became the program; it has exited and is reaped
        // here, so a failed start leaves nothing behind.
        const int start_error = exec_error;
        (void)wait_until_ended(pid);
        errno = saved_errno;
        return std::unexpected(not_started(program, start_error));
    }
    return pid;
}

}  // namespace

// Nothing is kept from one start to the next: each builds its own search
// list, argument vector and streams, so starts from several threads need
// no lock.
Result<StartedChild> start_child(const std::string& program, Arguments arguments, const Streams& settings,
                                 Lifetime lifetime) {
    const SearchList files = TARSEL_TRY(search_list(program, environment_value("PATH")));
    ChildStreams streams = TARSEL_TRY(make_streams(settings));
    const std::vector<char*> argv = argument_vector(program, arguments);
    ExecPlan plan{};
    plan.files = files.files.c_str();
    plan.searched = files.searched;
    plan.argv = argv.data();
    plan.streams = streams.child_ends;
    plan.signals_to_reset = signals_to_reset();
    plan.parent_to_follow = lifetime == Lifetime::ends_with_parent ? ::getpid() : 0;
    const pid_t pid = TARSEL_TRY(start(program, plan));
    return StartedChild{pid, std::move(streams.output), std::move(streams.error)};
}

Result<ChildProcess> start_background(const std::string& program, Arguments arguments, Lifetime lifetime) {
    const StartedChild started = TARSEL_TRY(start_child(program, arguments, {}, lifetime));
    return ChildProcess(started.pid);
}

std::optional<std::string> find_program(const std::string& program) {
    return find_program(program, environment_value("PATH"));
}

std::optional<std::string> find_program(const std::string& program, std::optional<std::string_view> search_path) {
    const auto list = search_list(program, search_path);
    if (!list) return std::nullopt;
    for (const char* file = list->files.c_str(); *file != '\0'; file += std::strlen(file) + 1) {
        struct stat status {};
        if (::stat(file, &status) == 0 && S_ISREG(status.st_mode) && ::access(file, X_OK) == 0) return file;
    }
    return std::nullopt;
}

}  // namespace tarsel::process
