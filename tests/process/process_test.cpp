#include "process/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/processes.hpp"
#include "support/standins.hpp"

namespace tarsel::process {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScopedEnvironment;
using testing::StandIns;

const std::vector<std::string> no_arguments;

// The error of a program that could not be started: a system error whose
// step says so.
Error not_started(const std::string& program, int code) {
    Error error = Error::system("start " + program, code);
    error.step = FailedStep::start;
    return error;
}

class ProcessTest : public ::testing::Test {
protected:
    ProcessTest() : path_("PATH", standins_.path_value()) {}
    ~ProcessTest() override { EXPECT_THAT(testing::defunct_children(), ::testing::IsEmpty()); }

    StandIns standins_;
    ScopedEnvironment path_;
};

TEST_F(ProcessTest, MissingProgramIsErrorTwoEverywhere) {
    const std::string program = "tarsel-no-such-program";

    const auto captured = run(program, no_arguments, capture_output_and_error);
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error(), not_started(program, ENOENT));

    const auto quiet = run(program, no_arguments, keep_input_drop_output);
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error(), not_started(program, ENOENT));

    const auto background = start_background(program, no_arguments);
    ASSERT_FALSE(background);
    EXPECT_EQ(background.error(), not_started(program, ENOENT));
}

// A name holding a null byte names no file: it is refused, not cut short
// at the null (which would run "date") nor split in two.
TEST_F(ProcessTest, NameWithANullByteIsRefused) {
    const std::string program("date\0date", 9);
    const auto output = run(program, no_arguments, capture_output_and_error);
    ASSERT_FALSE(output) << "ran: " << output->standard_output;
    EXPECT_EQ(output.error(), not_started(program, EINVAL));
}

// Writes a file with the given mode into a fresh folder of the stand-ins'
// scratch space and returns the folder.
std::filesystem::path folder_with_file(const StandIns& standins, const std::string& folder, const std::string& name,
                                       const std::string& contents, std::filesystem::perms mode) {
    const auto directory = standins.file(folder);
    std::filesystem::create_directories(directory);
    const auto path = directory / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    ::close(fd);
    std::filesystem::permissions(path, mode);
    return directory;
}

// The search goes through PATH the way posix_spawnp does: a file that may
// not be executed is passed over for a later one of the same name, and is
// reported (EACCES) only when nothing else is found; a file the kernel cannot
// execute is reported (ENOEXEC), never run through a shell instead.
TEST_F(ProcessTest, PathSearchSkipsDeniedFilesAndHasNoShellFallback) {
    using std::filesystem::perms;
    const auto denied = folder_with_file(standins_, "denied", "tool", "#!/bin/sh\necho denied\n", perms::owner_read);
    const auto allowed = folder_with_file(standins_, "allowed", "tool", "#!/bin/sh\necho allowed\n", perms::owner_all);
    // No "#!" line: execvp would hand it to /bin/sh, which would print.
    const auto script = folder_with_file(standins_, "script", "tool", "echo through a shell\n", perms::owner_all);
    const std::string base = standins_.path_value();
    {
        ScopedEnvironment path("PATH", denied.string() + ":" + allowed.string() + ":" + base);
        const auto output = run("tool", no_arguments, capture_output_and_error);
        ASSERT_TRUE(output);
        EXPECT_EQ(output->standard_output, "allowed\n");
    }
    {
        ScopedEnvironment path("PATH", denied.string() + ":" + base);
        const auto output = run("tool", no_arguments, capture_output_and_error);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error(), not_started("tool", EACCES));
    }
    {
        ScopedEnvironment path("PATH", script.string() + ":" + allowed.string() + ":" + base);
        const auto output = run("tool", no_arguments, capture_output_and_error);
        ASSERT_FALSE(output) << "ran: " << output->standard_output;
        EXPECT_EQ(output.error(), not_started("tool", ENOEXEC));
    }
}

// What find_program names is the file a start runs: the first executable
// regular file along PATH, passing over one that may not be executed; a
// name with a slash is that file; an empty PATH entry is the working
// folder; and with PATH unset, the C library's /bin:/usr/bin.
TEST_F(ProcessTest, FindProgramSearchesAsAStartDoes) {
    using std::filesystem::perms;
    const auto denied = folder_with_file(standins_, "denied", "tool", "#!/bin/sh\n", perms::owner_read);
    const auto allowed = folder_with_file(standins_, "allowed", "tool", "#!/bin/sh\n", perms::owner_all);
    const std::string allowed_tool = (allowed / "tool").string();
    struct Row {
        const char* name;
        std::optional<std::string> path;
        std::string program;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"denied passed over", denied.string() + ":" + allowed.string(), "tool", allowed_tool},
        {"only denied", denied.string(), "tool", std::nullopt},
        {"not there", allowed.string(), "other", std::nullopt},
        {"empty entry is the working folder", denied.string() + ":", "tool", "tool"},
        {"a slash: the file itself", denied.string(), allowed_tool, allowed_tool},
        {"a slash to nothing", allowed.string(), allowed.string() + "/other", std::nullopt},
        {"PATH unset", std::nullopt, "sh", "/bin/sh"},
        {"PATH empty: the working folder only", "", "sh", std::nullopt},
    };
    const auto working_folder = std::filesystem::current_path();
    std::filesystem::current_path(allowed);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            const ScopedEnvironment path("PATH", row.path);
            EXPECT_EQ(find_program(row.program), row.expected);
        }
        // Another process's PATH, as the doctor reads the compositor's:
        // this process's own plays no part.
        const ScopedEnvironment own_path("PATH", denied.string());
        EXPECT_EQ(find_program(row.program, row.path), row.expected);
    }
    std::filesystem::current_path(working_folder);
}

int handler_calls = 0;
void count_call(int) { ++handler_calls; }

// Starting a child leaves the caller as it was: its errno, its handlers and
// its signal mask; and the child starts with the caller's caught signal at
// its default and nothing blocked.
TEST_F(ProcessTest, StartsLeaveTheCallersErrnoHandlersAndMaskAlone) {
    struct sigaction counting {};
    counting.sa_handler = count_call;
    sigemptyset(&counting.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &previous), 0);
    ASSERT_EQ(::sigaction(SIGUSR1, &counting, nullptr), 0);
    sigset_t block_usr2;
    sigemptyset(&block_usr2);
    sigaddset(&block_usr2, SIGUSR2);
    sigset_t old_mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block_usr2, &old_mask), 0);

    errno = EDOM;
    const auto started = run(TARSEL_DESCRIBE_PROCESS, no_arguments, capture_output_and_error);
    const int errno_after_start = errno;
    errno = ERANGE;
    const auto missing = run("tarsel-no-such-program", no_arguments, capture_output_and_error);
    const int errno_after_failure = errno;

    sigset_t mask_after;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
    struct sigaction handler_after {};
    ::sigaction(SIGUSR1, nullptr, &handler_after);
    handler_calls = 0;
    ::raise(SIGUSR1);
    const int calls = handler_calls;

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_TRUE(started);
    EXPECT_THAT(started->standard_output, HasSubstr("blocked none\n"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(errno_after_start, EDOM);
    EXPECT_EQ(errno_after_failure, ERANGE);
    EXPECT_EQ(sigismember(&mask_after, SIGUSR2), 1) << "the caller's mask changed";
    EXPECT_NE(handler_after.sa_handler, SIG_DFL) << "the caller's handler was reset";
    EXPECT_EQ(calls, 1);
}

TEST_F(ProcessTest, CapturedRunKeepsStreamsApartAndArgumentsWhole) {
    standins_.add("talk", "printf 'out:%s|' \"$@\"; printf 'err' >&2; exit 3");
    const std::vector<std::string> arguments{"two words", "", "$HOME", "*"};
    const auto output = run("talk", arguments, capture_output_and_error);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->standard_output, "out:two words|out:|out:$HOME|out:*|");
    EXPECT_EQ(output->standard_error, "err");
    EXPECT_FALSE(output->status.success());
    EXPECT_TRUE(WIFEXITED(output->status.word));
    EXPECT_EQ(WEXITSTATUS(output->status.word), 3);
    EXPECT_THAT(standins_.calls("talk"), ElementsAre(arguments));
}

TEST_F(ProcessTest, OutputRunCapturesStandardOutputOnlyAndTheStatus) {
    standins_.add("talk", "printf 'out:%s|' \"$@\"; printf 'err' >&2; exit 3");
    const std::vector<std::string> arguments{"two words", ""};
    const auto output = run("talk", arguments, capture_output);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->standard_output, "out:two words|out:|");
    EXPECT_EQ(output->standard_error, "");
    EXPECT_EQ(WEXITSTATUS(output->status.word), 3);
    const auto missing = run("tarsel-no-such-program", no_arguments, capture_output);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), not_started("tarsel-no-such-program", ENOENT));
}

TEST_F(ProcessTest, DeathBySignalIsAFailedStatus) {
    standins_.add("die", "kill -9 $$");
    const auto output = run("die", no_arguments, capture_output_and_error);
    ASSERT_TRUE(output);
    EXPECT_FALSE(output->status.success());
    EXPECT_TRUE(WIFSIGNALED(output->status.word));
    EXPECT_EQ(WTERMSIG(output->status.word), SIGKILL);
}

TEST_F(ProcessTest, CapturesMoreThanAPipeHoldsOnBothStreams) {
    // About 1 MiB to each stream, alternating, far beyond a 64 KiB pipe: a
    // reader that drained one stream at a time would deadlock here.
    standins_.add("flood",
                  "line=0123456789012345678901234567890123456789012345678901234567890123\n"
                  "i=0; while [ $i -lt 16384 ]; do echo \"$line\"; echo \"$line\" >&2; i=$((i+1)); done");
    const auto output = run("flood", no_arguments, capture_output_and_error);
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->status.success());
    EXPECT_EQ(output->standard_output.size(), 16384u * 65);
    EXPECT_EQ(output->standard_error.size(), 16384u * 65);
}

// What a child sees: only descriptors 0, 1 and 2, SIGPIPE at its default
// even though this process ignores it (as the program does), and no blocked
// signal.
TEST_F(ProcessTest, ChildrenInheritOnlyTheirStreamsAndDefaultSignals) {
    struct sigaction previous {};
    ::sigaction(SIGPIPE, nullptr, &previous);
    ASSERT_TRUE(ignore_signal(SIGPIPE));
    sigset_t block_winch;
    sigemptyset(&block_winch);
    sigaddset(&block_winch, SIGWINCH);
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &block_winch, &old_mask);

    const auto output = run(TARSEL_DESCRIBE_PROCESS, no_arguments, capture_output_and_error);

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_TRUE(output);
    std::vector<std::string> lines;
    std::string line;
    for (char c : output->standard_output) {
        if (c == '\n') {
            lines.push_back(line.substr(0, line.find(' ', 3)));  // "fd N" without the target
            line.clear();
        } else {
            line += c;
        }
    }
    // Descriptors this test process itself inherited without close-on-exec
    // (from whatever started it) are not the library's doing.
    std::erase_if(lines, [](const std::string& entry) {
        if (!entry.starts_with("fd ")) return false;
        const int fd = std::stoi(entry.substr(3));
        const int flags = ::fcntl(fd, F_GETFD);
        return fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0;
    });
    EXPECT_THAT(lines, ElementsAre("fd 0", "fd 1", "fd 2", "sigpipe", "ignored", "blocked"));
    EXPECT_THAT(output->standard_output, HasSubstr("fd 0 /dev/null\n"));
    EXPECT_THAT(output->standard_output, HasSubstr("sigpipe default\n"));
    EXPECT_THAT(output->standard_output, HasSubstr("blocked none\n"));
}

// Where a child's descriptors 0, 1 and 2 point, as it sees them. The listing
// runs in a command substitution so that its own redirection does not show.
void add_stream_reporter(StandIns& standins, int status) {
    standins.add("report-streams",
                 "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); printf '%s\\n' \"$streams\" > '" +
                     standins.file("streams").string() + "'; echo should not be seen; echo nor this >&2; exit " +
                     std::to_string(status));
}

TEST_F(ProcessTest, BackgroundChildStreamsAreTheNullDevice) {
    add_stream_reporter(standins_, 0);
    auto child = start_background("report-streams", no_arguments);
    ASSERT_TRUE(child);
    const auto status = wait_child(*child);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_EQ(testing::read_file(standins_.file("streams")), "/dev/null\n/dev/null\n/dev/null\n");
}

// A quiet run keeps the caller's standard input but drops all output: the
// real `hyprctl dispatch` prints "ok", which must never land in the bar line.
TEST_F(ProcessTest, QuietRunKeepsStandardInputAndDropsOutput) {
    add_stream_reporter(standins_, 4);
    // Our own standard input becomes a pipe for the test, so that "kept"
    // cannot be mistaken for "the null device".
    int input_pipe[2];
    ASSERT_EQ(::pipe2(input_pipe, O_CLOEXEC), 0);
    const int saved_input = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved_input, 0);
    ASSERT_EQ(::dup2(input_pipe[0], 0), 0);
    const std::string own_input = std::filesystem::read_symlink("/proc/self/fd/0").string();

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto status = run("report-streams", no_arguments, keep_input_drop_output);
    const std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();

    ::dup2(saved_input, 0);
    ::close(saved_input);
    ::close(input_pipe[0]);
    ::close(input_pipe[1]);
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(status->status.word), 4);
    EXPECT_EQ(testing::read_file(standins_.file("streams")), own_input + "\n/dev/null\n/dev/null\n");
    EXPECT_EQ(printed, "");
}

TEST_F(ProcessTest, ChildHandleLifecycle) {
    standins_.add("linger", "exec sleep 30");
    auto child = start_background("linger", no_arguments);
    ASSERT_TRUE(child);

    const auto running = try_wait_child(*child);
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value());

    ASSERT_TRUE(kill_child(*child));
    const auto status = wait_child(*child);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(status->word));
    EXPECT_EQ(WTERMSIG(status->word), SIGKILL);

    // Reaped: the stored status answers, and no signal is sent to a pid that
    // may already belong to another process.
    const auto again = try_wait_child(*child);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->has_value());
    EXPECT_EQ(**again, *status);
    EXPECT_TRUE(kill_child(*child));
    EXPECT_EQ(wait_child(*child), status);
}

TEST_F(ProcessTest, TryWaitReapsAnEndedChild) {
    standins_.add("brief", "exit 0");
    auto child = start_background("brief", no_arguments);
    ASSERT_TRUE(child);
    std::optional<WaitStatus> ended;
    for (int attempt = 0; attempt < 500 && !ended; ++attempt) {
        const auto polled = try_wait_child(*child);
        ASSERT_TRUE(polled);
        ended = *polled;
        if (!ended) ::usleep(10'000);
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->success());
    EXPECT_TRUE(kill_child(*child));  // already reaped: nothing sent, success
}

// No handle can be made by hand: only a start makes one, so none holds a
// pid that kill and waitpid would read as a group of processes.
static_assert(!std::is_constructible_v<ChildProcess, pid_t>, "a handle must come from a start");
static_assert(!std::is_move_assignable_v<ChildProcess>,
              "an assignment over a handle would drop its child, running and unreaped");

// Runs `body` as the first process of a PID namespace of its own and gives
// back what it wrote, or nothing when no namespace could be made (root may
// make one; another user only through a user namespace of its own, where
// the system allows that). Inside, kill(-1) reaches only the namespace's
// processes and waitpid only the body's own children, so a check whose
// fault would signal every process the user may signal breaks nothing
// outside. The body runs in a forked copy of this process: it reports in
// its text, not through assertions.
std::optional<std::string> in_own_pid_namespace(const std::function<std::string()>& body) {
    constexpr int no_namespace = 3;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t outer = ::fork();
    if (outer == 0) {
        ::close(report[0]);
        if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) ::_exit(no_namespace);
        // The namespace's first process is the next child, not this one.
        const pid_t inner = ::fork();
        if (inner == 0) {
            if (::getpid() != 1) ::_exit(no_namespace);
            const std::string text = body();
            (void)!::write(report[1], text.data(), text.size());
            ::_exit(0);
        }
        int word = 0;
        if (inner < 0 || ::waitpid(inner, &word, 0) != inner) ::_exit(no_namespace);
        ::_exit(WIFEXITED(word) ? WEXITSTATUS(word) : 1);
    }
    ::close(report[1]);
    std::string text;
    std::array<char, 4096> chunk{};
    for (ssize_t count; (count = ::read(report[0], chunk.data(), chunk.size())) > 0;)
        text.append(chunk.data(), static_cast<std::size_t>(count));
    ::close(report[0]);
    int word = 0;
    if (outer < 0 || ::waitpid(outer, &word, 0) != outer) return std::nullopt;
    if (WIFEXITED(word) && WEXITSTATUS(word) == no_namespace) return std::nullopt;
    if (!WIFEXITED(word) || WEXITSTATUS(word) != 0) text += "(the body did not end normally)\n";
    return text;
}

// A moved-from handle holds no process, and all three calls refuse it and
// touch nothing: its pid -1 would be every process the user may signal to
// kill, and any child to waitpid. A sibling child and the handle moved to
// stand for everything else: both must be running still, and not reaped.
// Were the refusal to break, this would kill everything it could reach, so
// it runs only inside a PID namespace of its own.
TEST_F(ProcessTest, MovedFromHandleTouchesNoOtherProcess) {
    standins_.add("linger", "exec sleep 30");
    const auto report = in_own_pid_namespace([] {
        // The error's text, or "done" when the call went ahead.
        const auto refusal = [](const auto& result) {
            return (result ? std::string("done") : describe(result.error())) + "\n";
        };
        auto sibling = start_background("linger", no_arguments);
        auto started = start_background("linger", no_arguments);
        if (!sibling || !started) return std::string("could not start\n");
        ChildProcess moved_to(std::move(*started));
        ChildProcess& moved_from = *started;
        // One statement each: the order of the operands of + is not fixed.
        std::string text = refusal(kill_child(moved_from));
        text += refusal(try_wait_child(moved_from));
        text += refusal(wait_child(moved_from));
        text += moved_from.status() ? "status\n" : "no status\n";
        for (ChildProcess* child : {&*sibling, &moved_to}) {
            const auto running = try_wait_child(*child);
            text += !running ? describe(running.error()) + "\n" : running->has_value() ? "ended\n" : "running\n";
            (void)kill_child(*child);
            (void)wait_child(*child);
        }
        return text;
    });
    if (!report)
        GTEST_SKIP() << "no PID namespace of its own could be made, and outside one a fault would reach "
                        "every process this user may signal";
    EXPECT_EQ(*report,
              "kill child: the handle holds no process\n"
              "wait for child: the handle holds no process\n"
              "wait for child: the handle holds no process\n"
              "no status\n"
              "running\n"
              "running\n");
}

// Only what this program set goes back to its default in a child; a signal
// it was itself started with ignored (as under nohup) stays ignored, as exec
// keeps it.
TEST_F(ProcessTest, SignalsSetHereGoBackToDefaultAndInheritedIgnoredOnesStay) {
    struct sigaction old_urgent {};
    ::sigaction(SIGURG, nullptr, &old_urgent);
    ASSERT_TRUE(ignore_signal(SIGURG));
    const auto old_hangup = ::signal(SIGHUP, SIG_IGN);

    const auto output = run(TARSEL_DESCRIBE_PROCESS, no_arguments, capture_output);

    ::signal(SIGHUP, old_hangup);
    ::sigaction(SIGURG, &old_urgent, nullptr);
    ASSERT_TRUE(output);
    const std::string& text = output->standard_output;
    const std::size_t line = text.find("\nignored");
    ASSERT_NE(line, std::string::npos) << text;
    std::vector<int> ignored;
    std::istringstream numbers(text.substr(line + 8, text.find('\n', line + 1) - line - 8));
    for (int number = 0; numbers >> number;) ignored.push_back(number);
    EXPECT_THAT(ignored, ::testing::Contains(SIGHUP));
    EXPECT_THAT(ignored, ::testing::Not(::testing::Contains(SIGURG)));
}

TEST_F(ProcessTest, ARunReplacesTheOutputItIsGiven) {
    standins_.add("say", "printf '%s' \"$1\"; printf 'complaint' >&2");
    CommandOutput output;
    const std::vector<std::string> first{"a first answer longer than the second"};
    ASSERT_TRUE(run("say", first, capture_output_and_error, output));
    EXPECT_EQ(output.standard_error, "complaint");

    const std::vector<std::string> second{"short"};
    ASSERT_TRUE(run("say", second, capture_output, output));
    EXPECT_EQ(output.standard_output, "short");
    EXPECT_EQ(output.standard_error, "") << "standard error was not piped this time";
}

// Output is read into buffers sized to it, not to a fixed block per read:
// a few bytes stay in a small buffer, and the read that finds the end of an
// answer does not double a buffer that already holds all of it.
TEST_F(ProcessTest, OutputIsReadIntoBuffersSizedToIt) {
    standins_.add("say", "printf '%s' \"$1\"");
    const std::vector<std::string> clock{"12:34:56\n"};
    const auto short_output = run("say", clock, capture_output);
    ASSERT_TRUE(short_output);
    EXPECT_EQ(short_output->standard_output, "12:34:56\n");
    EXPECT_LT(short_output->standard_output.capacity(), 2048u);

    const std::string answer(2544, 'a');
    testing::write_file(standins_.file("answer"), answer);
    standins_.add("print", "cat \"$1\"");
    const std::vector<std::string> answer_file{standins_.file("answer").string()};
    const auto long_output = run("print", answer_file, capture_output);
    ASSERT_TRUE(long_output);
    EXPECT_EQ(long_output->standard_output, answer);
    EXPECT_LE(long_output->standard_output.capacity(), 4096u);
}

// A child that writes more than the limit is refused, whether it would stop
// on its own or never: it is killed and reaped (the fixture checks that no
// child is left defunct), and the run is an error.
TEST_F(ProcessTest, OutputOverTheCaptureLimitIsRefused) {
    constexpr std::size_t limit = 100'000;  // more than a pipe holds
    testing::write_file(standins_.file("at-limit"), std::string(limit, 'x'));
    testing::write_file(standins_.file("over-limit"), std::string(limit + 1, 'x'));
    standins_.add("print", "cat \"$1\"");
    standins_.add("endless", "while :; do echo endless; done");
    Streams streams = capture_output_and_error;
    streams.capture_limit = limit;

    const std::vector<std::string> at_limit{standins_.file("at-limit").string()};
    const auto accepted = run("print", at_limit, streams);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->standard_output.size(), limit);

    const Error refused = Error::plain("read from child output: more than 100000 bytes");
    const std::vector<std::string> over_limit{standins_.file("over-limit").string()};
    EXPECT_EQ(run("print", over_limit, streams), std::unexpected(refused));
    streams.error = StreamSetting::null;
    EXPECT_EQ(run("endless", no_arguments, streams), std::unexpected(refused));
}

// A time limit covers a child's whole life: its output, its end and the
// wait for it. A child that ends in time is read as usual, even one that
// closes its streams well before it ends. One still running at the limit
// is killed and reaped, and the run times out, whether it holds its piped
// streams open, has closed them and lingers on, or had none piped: the
// call returns soon after the limit and leaves no child behind.
TEST_F(ProcessTest, ChildOverItsTimeLimitIsKilledAndTheRunTimesOut) {
    standins_.add("quick", "echo out; echo error >&2");
    standins_.add("closes-then-ends", "echo out; exec >&- 2>&-; sleep 0.2; exit 3");
    standins_.add("holds-streams", "echo out; echo error >&2; exec sleep 30");
    standins_.add("closes-streams", "echo out; exec >&- 2>&-; exec sleep 30");
    Streams streams = capture_output_and_error;
    streams.time_limit = std::chrono::seconds(10);

    const auto in_time = run("quick", no_arguments, streams);
    ASSERT_TRUE(in_time);
    EXPECT_EQ(in_time->standard_output, "out\n");
    EXPECT_EQ(in_time->standard_error, "error\n");

    const auto started = std::chrono::steady_clock::now();
    const auto closed_early = run("closes-then-ends", no_arguments, streams);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "the end was not seen at once";
    ASSERT_TRUE(closed_early) << describe(closed_early.error());
    EXPECT_EQ(closed_early->standard_output, "out\n");
    EXPECT_EQ(WEXITSTATUS(closed_early->status.word), 3);

    constexpr StreamSetting null = StreamSetting::null;
    constexpr StreamSetting piped = StreamSetting::pipe;
    const Error while_reading = Error::system("read from child output", ETIMEDOUT);
    const Error while_waiting = Error::system("wait for child", ETIMEDOUT);
    struct Row {
        const char* name;
        const char* program;
        StreamSetting output;
        StreamSetting error;
        Error expected;
    };
    const Row rows[] = {
        {"both streams held open", "holds-streams", piped, piped, while_reading},
        {"standard error alone held open", "holds-streams", null, piped, while_reading},
        {"streams closed, lingering", "closes-streams", piped, piped, while_waiting},
        {"nothing piped", "holds-streams", null, null, while_waiting},
    };
    constexpr auto limit = std::chrono::milliseconds(300);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Streams limited{null, row.output, row.error, streams.capture_limit, limit};
        const auto row_started = std::chrono::steady_clock::now();
        const auto ran = run(row.program, no_arguments, limited);
        EXPECT_EQ(ran ? std::string("ran to its end") : describe(ran.error()), describe(row.expected));
        const auto taken = std::chrono::steady_clock::now() - row_started;
        EXPECT_GE(taken, limit);
        EXPECT_LT(taken, limit + std::chrono::seconds(10)) << "the run waited for the child instead of killing it";
        EXPECT_THAT(testing::children_of(::getpid()), ::testing::IsEmpty()) << "a child was left";
    }
}

// Out of descriptors, a start fails as a lack of resources, which callers
// try again later, and not as a missing program or a failed command:
// whichever descriptor it could not make. With every stream inherited it
// makes none, and starts.
TEST_F(ProcessTest, StartWithoutFreeDescriptorsIsAResourceError) {
    standins_.add("say", "echo said");
    const Streams only_a_pipe{StreamSetting::inherit, StreamSetting::pipe, StreamSetting::inherit};
    const Streams all_inherited{StreamSetting::inherit, StreamSetting::inherit, StreamSetting::inherit};
    std::optional<Result<CommandOutput>> own_device, pipe, nothing_to_make;
    {
        const testing::WithoutFreeDescriptors no_descriptors;
        ASSERT_TRUE(no_descriptors.lowered());
        own_device = run("say", no_arguments, capture_output);
        pipe = run("say", no_arguments, only_a_pipe);
        nothing_to_make = run("say", no_arguments, all_inherited);
    }
    ASSERT_FALSE(*own_device);
    EXPECT_EQ(own_device->error(), Error::resources("open /dev/null", EMFILE));
    ASSERT_FALSE(*pipe);
    EXPECT_EQ(pipe->error(), Error::resources("create pipe", EMFILE));
    EXPECT_TRUE(*nothing_to_make) << describe(nothing_to_make->error());
    const auto again = run("say", no_arguments, capture_output);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->standard_output, "said\n");
}

bool has_ended(pid_t pid) {
    const auto state = testing::process_state(pid);
    return !state || state->state == 'Z';
}

// A child started to end with its parent is killed when the parent dies,
// even by SIGKILL, which no handler sees; one started independent runs on.
TEST_F(ProcessTest, ChildEndingWithItsParentDiesWithItEvenBySigkill) {
    // Written directly, not as a logging stand-in: the logging runs a
    // command substitution, whose subshell a kill at the wrong moment would
    // leave behind as a further orphan.
    const std::string linger = (folder_with_file(standins_, "lingering", "linger", "#!/bin/sh\nexec sleep 60\n",
                                                 std::filesystem::perms::owner_all) /
                                "linger")
                                   .string();
    // The orphans come back to this process, to be collected here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        auto bound = start_background(linger, no_arguments, Lifetime::ends_with_parent);
        auto independent = start_background(linger, no_arguments, Lifetime::independent);
        const std::array<pid_t, 2> pids{bound ? bound->pid() : -1, independent ? independent->pid() : -1};
        (void)!::write(report[1], pids.data(), sizeof pids);
        for (;;) ::pause();
    }
    ::close(report[1]);
    std::array<pid_t, 2> pids{};
    const bool reported = ::read(report[0], pids.data(), sizeof pids) == static_cast<ssize_t>(sizeof pids);
    ::close(report[0]);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);

    ASSERT_TRUE(reported);
    ASSERT_GT(pids[0], 0);
    ASSERT_GT(pids[1], 0);
    EXPECT_TRUE(testing::eventually([&] { return has_ended(pids[0]); }));
    EXPECT_FALSE(has_ended(pids[1]));
    // Both are children of this process now, so their pids cannot have been
    // reused; the first is only still running if the test failed.
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace tarsel::process
