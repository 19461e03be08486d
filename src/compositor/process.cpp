#include "compositor/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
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

// The parent's side of a started child: its pid and the reading ends of the
// pipes that were asked for.
struct StartedChild {
    pid_t pid = -1;
    UniqueFd output;
    UniqueFd error;
};

// RAII owners for the spawn attribute and file-action objects. The init
// functions return an error number (not -1 and errno), kept in `status`.
class SpawnAttributes {
public:
    SpawnAttributes() : status_(posix_spawnattr_init(&attributes_)) {}
    ~SpawnAttributes() {
        if (status_ == 0) posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    int status() const { return status_; }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    int status_;
};

class SpawnFileActions {
public:
    SpawnFileActions() : status_(posix_spawn_file_actions_init(&actions_)) {}
    ~SpawnFileActions() {
        if (status_ == 0) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    int status() const { return status_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    int status_;
};

Result<UniqueFd> open_null(int flags) {
    const int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error::system("open /dev/null", errno));
    return UniqueFd(fd);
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

Result<StartedChild> start_child(const std::string& program, Arguments arguments,
                                                      StreamSettings settings) {
    StartedChild started;
    // Descriptors that become the child's streams; the parent closes its
    // copies when they go out of scope at the end of this function.
    std::array<UniqueFd, 3> child_ends;
    const std::array<StreamSetting, 3> wanted{settings.input, settings.output, settings.error};
    for (int stream = 0; stream < 3; ++stream) {
        switch (wanted[stream]) {
            case StreamSetting::inherit:
                break;
            case StreamSetting::null: {
                auto null_fd = open_null(stream == 0 ? O_RDONLY : O_WRONLY);
                if (!null_fd) return std::unexpected(null_fd.error());
                child_ends[stream] = std::move(*null_fd);
                break;
            }
            case StreamSetting::pipe: {
                auto pipe = make_pipe();
                if (!pipe) return std::unexpected(pipe.error());
                // Only the child's output streams are ever piped here.
                child_ends[stream] = std::move(pipe->write_end);
                (stream == 1 ? started.output : started.error) = std::move(pipe->read_end);
                break;
            }
        }
    }

    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (actions.status() != 0) return std::unexpected(Error::system("start " + program, actions.status()));
    if (attributes.status() != 0) return std::unexpected(Error::system("start " + program, attributes.status()));
    for (int stream = 0; stream < 3; ++stream) {
        // dup2 onto 0..2 clears close-on-exec on the copy only, so the child
        // sees exactly its three streams.
        if (!child_ends[stream]) continue;
        if (const int failed = posix_spawn_file_actions_adddup2(actions.get(), child_ends[stream].get(), stream))
            return std::unexpected(Error::system("start " + program, failed));
    }

    // The program ignores SIGPIPE and an ignored signal stays ignored across
    // exec; children get it back at its default, and an empty mask, so they
    // behave as if started from a shell.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    for (const int failed : {posix_spawnattr_setsigdefault(attributes.get(), &defaults),
                             posix_spawnattr_setsigmask(attributes.get(), &empty_mask),
                             posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)})
        if (failed != 0) return std::unexpected(Error::system("start " + program, failed));

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int result = posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (result != 0) return std::unexpected(Error::system("start " + program, result));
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

// Reads both pipes to their end at once, so a child filling one of them
// never blocks while the other is being read.
Result<void> drain(UniqueFd& output, UniqueFd& error, std::string& output_bytes,
                                        std::string& error_bytes) {
    for (UniqueFd* fd : {&output, &error}) {
        const int flags = ::fcntl(fd->get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags | O_NONBLOCK) < 0)
            return std::unexpected(Error::system("read child output", errno));
    }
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
            } else if (errno != EINTR && errno != EAGAIN) {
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

std::string failure_text_from_stderr(std::string_view standard_error) {
    const std::string decoded = text::decode_lossy(standard_error);
    std::string_view rest = decoded;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // A "\r" before the "\n" is White_Space, so trimming removes it too.
        const std::string_view trimmed = text::trim_white_space(line);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return "command failed";
}

Result<void> run_and_report(const std::string& program, Arguments arguments) {
    auto output = run_captured(program, arguments);
    if (!output) return std::unexpected(Error::command(program + ": " + os_error_text(output.error().code)));
    if (output->status.success()) return {};
    return std::unexpected(Error::command(failure_text_from_stderr(output->standard_error)));
}

}  // namespace tarsel::compositor
