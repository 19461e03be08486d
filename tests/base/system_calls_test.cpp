#include "base/system_calls.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"

namespace tarsel::sys {
namespace {

using namespace std::chrono_literals;

std::atomic<int> interruptions{0};
void count_interruption(int) { ++interruptions; }

// The scheduling state of one thread of this process ('S': asleep in a
// system call), from /proc.
char thread_state(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end_of_name = line.rfind(')');
    return end_of_name == std::string::npos || end_of_name + 2 >= line.size() ? '?' : line[end_of_name + 2];
}

// Interrupts the thread that makes it once that thread sleeps in a system
// call: SIGUSR1 goes to a handler installed without SA_RESTART, so the
// kernel ends the call with EINTR instead of making it again itself. Then
// `release` runs, which is to let the call finish if it is made again.
class Interrupter {
public:
    // `asleep_for`: how long the call under test has been asleep when the
    // signal comes.
    explicit Interrupter(std::function<void()> release, std::chrono::milliseconds asleep_for = 20ms) {
        struct sigaction counting {};
        counting.sa_handler = count_interruption;
        sigemptyset(&counting.sa_mask);
        ::sigaction(SIGUSR1, &counting, &previous_);
        interruptions = 0;
        helper_ =
            std::thread([target = ::pthread_self(), thread = ::gettid(), release = std::move(release), asleep_for] {
                const auto give_up = std::chrono::steady_clock::now() + 5s;
                while (thread_state(thread) != 'S' && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(1ms);
                // Asleep, but not yet for long enough to be sure it is the call
                // under test and not a step on the way to it.
                std::this_thread::sleep_for(asleep_for);
                ::pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(20ms);
                release();
            });
    }
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;
    ~Interrupter() {
        helper_.join();
        ::sigaction(SIGUSR1, &previous_, nullptr);
    }

private:
    struct sigaction previous_ {};
    std::thread helper_;
};

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
    Pipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read_end.reset(ends[0]);
        write_end.reset(ends[1]);
    }
    void put(char byte) const { EXPECT_EQ(::write(write_end.get(), &byte, 1), 1); }
};

// Each blocking call is interrupted by a signal whose handler ran; the
// wrapper makes it again, and it then returns what it was waiting for
// rather than the interruption.
TEST(SystemCalls, AnInterruptedCallIsMadeAgain) {
    {
        SCOPED_TRACE("read");
        const Pipe pipe;
        std::optional<Result<std::size_t>> count;
        char byte = 0;
        {
            const Interrupter interrupter([&] { pipe.put('x'); });
            count = read(pipe.read_end.get(), std::span(&byte, 1), "from the pipe");
        }
        EXPECT_EQ(interruptions, 1);
        ASSERT_TRUE(*count);
        EXPECT_EQ(**count, 1u);
        EXPECT_EQ(byte, 'x');
    }
    {
        SCOPED_TRACE("write");
        const Pipe pipe;
        // Filled until it takes no more, then made blocking again.
        ::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'a');
        std::size_t filled = 0;
        for (ssize_t put = 0; (put = ::write(pipe.write_end.get(), block.data(), block.size())) > 0;)
            filled += static_cast<std::size_t>(put);
        ::fcntl(pipe.write_end.get(), F_SETFL, 0);
        std::optional<Result<std::size_t>> count;
        {
            const Interrupter interrupter([&] {
                std::string drained(filled, '\0');
                EXPECT_GT(::read(pipe.read_end.get(), drained.data(), drained.size()), 0);
            });
            count = write(pipe.write_end.get(), "b", "to the pipe");
        }
        EXPECT_EQ(interruptions, 1);
        ASSERT_TRUE(*count);
        EXPECT_EQ(**count, 1u);
    }
    {
        SCOPED_TRACE("poll without a deadline");
        const Pipe pipe;
        pollfd entry{pipe.read_end.get(), POLLIN, 0};
        std::optional<Result<int>> ready;
        {
            const Interrupter interrupter([&] { pipe.put('x'); });
            ready = poll(std::span(&entry, 1), std::nullopt, "for the pipe");
        }
        EXPECT_EQ(interruptions, 1);
        ASSERT_TRUE(*ready);
        EXPECT_EQ(**ready, 1);
        EXPECT_TRUE(entry.revents & POLLIN);
    }
    {
        SCOPED_TRACE("waitpid");
        const Pipe go;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char byte = 0;
            ::_exit(::read(go.read_end.get(), &byte, 1) == 1 ? 7 : 1);
        }
        std::optional<Result<std::optional<int>>> word;
        {
            const Interrupter interrupter([&] { go.put('x'); });
            word = waitpid(child, 0, "for the child");
        }
        EXPECT_EQ(interruptions, 1);
        ASSERT_TRUE(*word);
        ASSERT_TRUE(**word);
        EXPECT_TRUE(WIFEXITED(***word));
        EXPECT_EQ(WEXITSTATUS(***word), 7);
    }
    {
        SCOPED_TRACE("sigtimedwait");
        sigset_t awaited;
        sigemptyset(&awaited);
        sigaddset(&awaited, SIGUSR2);
        sigset_t before;
        ::pthread_sigmask(SIG_BLOCK, &awaited, &before);
        std::optional<Result<std::optional<int>>> taken;
        {
            const Interrupter interrupter([target = ::pthread_self()] { ::pthread_kill(target, SIGUSR2); });
            taken = sigtimedwait(awaited, Clock::now() + 10s, "for the signal");
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        EXPECT_EQ(interruptions, 1);
        ASSERT_TRUE(*taken);
        EXPECT_EQ(**taken, std::optional<int>(SIGUSR2));
    }
}

// A wait with a deadline that is interrupted goes on to the deadline and no
// further: it neither fails, nor reports the time as up early, nor starts
// its whole time again (interrupted late, it would then end 800 ms late).
TEST(SystemCalls, AnInterruptedWaitKeepsItsDeadline) {
    const Pipe pipe;
    pollfd entry{pipe.read_end.get(), POLLIN, 0};
    sigset_t awaited;
    sigemptyset(&awaited);
    sigaddset(&awaited, SIGUSR2);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &awaited, &before);
    for (const bool signal_wait : {false, true}) {
        SCOPED_TRACE(signal_wait ? "sigtimedwait" : "poll");
        const auto start = Clock::now();
        const auto deadline = start + 1s;
        bool timed_out = false;
        {
            const Interrupter interrupter([] {}, 800ms);
            if (signal_wait) {
                const auto taken = sigtimedwait(awaited, deadline, "for the signal");
                ASSERT_TRUE(taken);
                timed_out = !*taken;
            } else {
                const auto ready = poll(std::span(&entry, 1), deadline, "for the pipe");
                ASSERT_TRUE(ready);
                timed_out = *ready == 0;
            }
        }
        EXPECT_EQ(interruptions, 1);
        EXPECT_TRUE(timed_out);
        EXPECT_GE(Clock::now(), deadline);
        EXPECT_LT(Clock::now(), deadline + 500ms) << "the wait started its time again";
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A failure names the call, then what the caller was doing, and keeps the
// system's error number.
TEST(SystemCalls, AFailureNamesTheCallAndWhatItWasFor) {
    const Pipe pipe;
    const int closed = ::dup(pipe.read_end.get());
    ::close(closed);
    char byte = 0;
    termios attributes{};
    struct Row {
        const char* call;
        std::function<Result<void>()> make;
        Error expected;
    };
    const auto as_void = [](auto result) -> Result<void> {
        if (!result) return std::unexpected(result.error());
        return {};
    };
    const Row rows[] = {
        {"read", [&] { return as_void(read(closed, std::span(&byte, 1), "from terminal")); },
         Error::system("read from terminal", EBADF)},
        {"write", [&] { return as_void(write(closed, "x", "to terminal")); },
         Error::system("write to terminal", EBADF)},
        {"waitpid", [&] { return as_void(waitpid(::getpid(), WNOHANG, "for child")); },
         Error::system("waitpid for child", ECHILD)},
        {"tcsetattr", [&] { return tcsetattr(pipe.read_end.get(), attributes, "on terminal"); },
         Error::system("tcsetattr on terminal", ENOTTY)},
        {"without a purpose", [&] { return as_void(read(closed, std::span(&byte, 1), "")); },
         Error::system("read", EBADF)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        const Result<void> result = row.make();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), row.expected);
    }
}

}  // namespace
}  // namespace tarsel::sys
