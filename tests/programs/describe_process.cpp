// Test program: prints, one per line, what a child started by tarsel
// inherits: each open descriptor with its target, whether SIGPIPE is
// ignored, the numbers of all ignored signals, and whether any signal is
// blocked.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return 1;
    const int own = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0) target[length] = '\0';
        std::printf("fd %d %s\n", fd, target);
    }
    closedir(directory);
    struct sigaction pipe_action {};
    sigaction(SIGPIPE, nullptr, &pipe_action);
    std::printf("sigpipe %s\n", pipe_action.sa_handler == SIG_IGN ? "ignored" : "default");
    std::printf("ignored");
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction action {};
        if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            std::printf(" %d", signal_number);
    }
    std::printf("\n");
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    bool any = false;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        if (sigismember(&blocked, signal_number) == 1) any = true;
    std::printf("blocked %s\n", any ? "some" : "none");
    return 0;
}
