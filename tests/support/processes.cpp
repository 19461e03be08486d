/*
 * Polls for conditions and reads process facts from /proc. One stat line is parsed per process;
 * the child listing applies that parser to each numeric entry, and the zombie listing reads the
 * state of this process's children once more. The descriptor guard lowers a process-wide limit for
 * its lifetime.
 */
#include "support/processes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace tarsel::testing {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Checked once more, so that a condition met during the last sleep still counts.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::optional<ProcessState> process_state(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so
    // the fields are read after the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    ProcessState result;
    fields >> result.state >> result.parent;
    // utime and stime are fields 14 and 15 of the line; state was field 3.
    std::string skipped;
    // Fields 3 and 4 are already read; skipping the nine from 5 to 13 leaves utime next.
    for (int field = 5; field <= 13; ++field) fields >> skipped;
    long user = 0;
    long system = 0;
    fields >> user >> system;
    result.cpu_ticks = user + system;
    return result;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        const auto state = process_state(pid);
        // A process may end between the listing and this read; it is then left out.
        if (state && state->parent == parent) children.push_back(pid);
    }
    return children;
}

std::vector<pid_t> defunct_children() {
    std::vector<pid_t> zombies;
    for (const pid_t child : children_of(::getpid())) {
        const auto state = process_state(child);
        if (state && state->state == 'Z') zombies.push_back(child);
    }
    return zombies;
}

std::size_t open_descriptor_count() {
    // Includes the descriptor the iteration itself holds open, so compare two counts rather than
    // rely on one.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

WithoutFreeDescriptors::WithoutFreeDescriptors() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest_free < 0) return;
    ::close(lowest_free);
    rlimit lowered = saved_;
    // The limit is one above the highest number allowed: with 0 to 5 open, lowest_free is 6, and a
    // limit of 6 leaves no number to hand out. Descriptors already open keep working.
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

WithoutFreeDescriptors::~WithoutFreeDescriptors() {
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
}

}  // namespace tarsel::testing
