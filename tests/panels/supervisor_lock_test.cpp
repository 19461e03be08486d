#include "panels/supervisor_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarsel::panels {

void PrintTo(const HeldBy& holder, std::ostream* out) { *out << "HeldBy{" << holder.pid << "}"; }

namespace {

struct PathCase {
    const char* name;
    std::optional<std::string_view> runtime_folder;
    std::optional<std::string_view> signature;
    std::optional<std::string> expected;
};

class SupervisorLockPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SupervisorLockPathTest, IsKeyedBySessionInsideTheRuntimeFolder) {
    const auto path = supervisor_lock_path(GetParam().runtime_folder, GetParam().signature);
    ASSERT_EQ(path.has_value(), GetParam().expected.has_value());
    if (!path) return;
    EXPECT_EQ(path->string(), *GetParam().expected);
    // Whatever the signature holds, the file stays in the runtime folder.
    EXPECT_EQ(path->parent_path(), std::filesystem::path(*GetParam().runtime_folder));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SupervisorLockPathTest,
    ::testing::Values(
        PathCase{"Signature", "/run/user/1000", "abc_1700000000_42", "/run/user/1000/tarsel-abc_1700000000_42.lock"},
        PathCase{"NoSignature", "/run/user/1000", std::nullopt, "/run/user/1000/tarsel.lock"},
        PathCase{"EmptySignature", "/run/user/1000", "", "/run/user/1000/tarsel.lock"},
        PathCase{"SlashEscaped", "/run/user/1000", "../../etc/x", "/run/user/1000/tarsel-..%2F..%2Fetc%2Fx.lock"},
        PathCase{"PercentEscaped", "/run/user/1000", "a%2Fb", "/run/user/1000/tarsel-a%252Fb.lock"},
        PathCase{"SpaceAndNonAscii", "/run/user/1000", "a b\xc3\xa9", "/run/user/1000/tarsel-a%20b%C3%A9.lock"},
        PathCase{"NoRuntimeFolder", std::nullopt, "abc", std::nullopt},
        PathCase{"EmptyRuntimeFolder", "", "abc", std::nullopt},
        PathCase{"RelativeRuntimeFolder", "run", "abc", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A process apart from the test holds the lock, as a supervisor is always
// another process than the one that looks at it.
class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            auto taken = take_supervisor_lock(path);
            const char answer = taken && std::holds_alternative<SupervisorLock>(*taken) ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = 'n';
        (void)!::read(ready[0], &answer, 1);
        ::close(ready[0]);
        holds_ = answer == 'y';
    }
    ~LockHolder() { end(); }

    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }
    bool holds() const { return holds_; }

private:
    pid_t pid_ = -1;
    bool holds_ = false;
};

// The holder; a failure to look fails the test.
std::optional<HeldBy> holder_of(const std::filesystem::path& path) {
    auto holder = supervisor_lock_holder(path);
    EXPECT_TRUE(holder) << describe(holder.error());
    return holder ? *holder : std::nullopt;
}

TEST(SupervisorLockTest, SecondTakerLearnsTheHoldersPidUntilTheHolderEnds) {
    testing::TempDir runtime;
    const std::filesystem::path path = runtime / "tarsel-session.lock";
    EXPECT_EQ(holder_of(path), std::nullopt) << "no file, no holder";
    EXPECT_FALSE(std::filesystem::exists(path)) << "looking must not create the file";

    LockHolder holder(path);
    ASSERT_TRUE(holder.holds());
    EXPECT_EQ(testing::read_file(path), std::to_string(holder.pid()) + "\n");
    EXPECT_EQ(holder_of(path), std::optional<HeldBy>(HeldBy{holder.pid()}));
    auto refused = take_supervisor_lock(path);
    ASSERT_TRUE(refused) << describe(refused.error());
    ASSERT_TRUE(std::holds_alternative<HeldBy>(*refused));
    EXPECT_EQ(std::get<HeldBy>(*refused).pid, holder.pid());

    // Killed, not shut down: the kernel drops the lock with the process.
    holder.end();
    EXPECT_EQ(holder_of(path), std::nullopt);
    LockHolder next(path);
    EXPECT_TRUE(next.holds());
    EXPECT_EQ(testing::read_file(path), std::to_string(next.pid()) + "\n");
}

// What another process gets when it tries to take the lock: nothing when it
// took it (and let it go again as it ended), or the holder it was told of.
std::optional<HeldBy> try_in_another_process(const std::filesystem::path& path) {
    int answer[2];
    if (::pipe(answer) != 0) return HeldBy{-1};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        auto taken = take_supervisor_lock(path);
        const pid_t holder = !taken ? -1 : std::holds_alternative<HeldBy>(*taken) ? std::get<HeldBy>(*taken).pid : -2;
        (void)!::write(answer[1], &holder, sizeof holder);
        ::_exit(0);
    }
    ::close(answer[1]);
    pid_t holder = -1;
    const bool read_whole = ::read(answer[0], &holder, sizeof holder) == static_cast<ssize_t>(sizeof holder);
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(read_whole && holder != -1) << "the other process could not try";
    if (holder == -2) return std::nullopt;
    return HeldBy{holder};
}

// A supervisor that looks at its own lock, which opens and closes the lock
// file, or closes any other descriptor of that file, still holds it: the
// lock belongs to the open file that took it, where a process's record lock
// would go with the first close of any descriptor of the file. The other
// process is forked from the holder, so it even shares the holding
// descriptor, and is still refused.
TEST(SupervisorLockTest, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
    testing::TempDir runtime;
    const std::filesystem::path path = runtime / "tarsel-session.lock";
    {
        auto taken = take_supervisor_lock(path);
        ASSERT_TRUE(taken) << describe(taken.error());
        ASSERT_TRUE(std::holds_alternative<SupervisorLock>(*taken));

        EXPECT_EQ(holder_of(path), std::optional<HeldBy>(HeldBy{::getpid()}));
        ::close(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(try_in_another_process(path), std::optional<HeldBy>(HeldBy{::getpid()}));
        EXPECT_EQ(holder_of(path), std::optional<HeldBy>(HeldBy{::getpid()}));
    }
    EXPECT_EQ(holder_of(path), std::nullopt) << "the lock outlived its holder";
    EXPECT_EQ(try_in_another_process(path), std::nullopt);
}

// The holder's pid comes from the line it wrote into the file; a file that
// says nothing usable names no pid, and the lock is still reported held.
TEST(SupervisorLockTest, HolderWithoutAPidLineIsReportedWithPidZero) {
    testing::TempDir runtime;
    const std::filesystem::path path = runtime / "tarsel-session.lock";
    LockHolder holder(path);
    ASSERT_TRUE(holder.holds());
    for (const char* contents : {"", "\n", "12", "12x\n", "-5\n", "0\n", "99999999999999999999\n"}) {
        SCOPED_TRACE(contents);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        const std::string bytes(contents);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        EXPECT_EQ(holder_of(path), std::optional<HeldBy>(HeldBy{0}));
    }
}

TEST(SupervisorLockTest, MissingRuntimeFolderIsAnErrorWithItsCode) {
    testing::TempDir runtime;
    auto taken = take_supervisor_lock(runtime / "gone" / "tarsel.lock");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().code, ENOENT);
}

}  // namespace
}  // namespace tarsel::panels
