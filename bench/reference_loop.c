/* The least a bar of this design can cost: every 250 ms start
 * `hyprctl -j monitors`, `hyprctl -j workspaces` and `date +%H:%M:%S` with
 * posix_spawnp, read what they print, write one frame, sleep. No decoding,
 * no input, no theme: the whole-process benchmark compares the real bar's
 * own CPU time with this loop's. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static char answer[1 << 20];

/* Runs the command with its standard output on a pipe; returns the number
 * of bytes read, or -1. */
static ssize_t run(char* const argv[]) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    pid_t pid;
    const int failed = posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    ssize_t total = 0;
    if (failed == 0) {
        for (;;) {
            const ssize_t count = read(ends[0], answer + total, sizeof answer - (size_t)total);
            if (count <= 0) break;
            total += count;
        }
        int status;
        waitpid(pid, &status, 0);
    }
    close(ends[0]);
    return failed == 0 ? total : -1;
}

int main(void) {
    char* monitors[] = {"hyprctl", "-j", "monitors", NULL};
    char* workspaces[] = {"hyprctl", "-j", "workspaces", NULL};
    char* clock[] = {"date", "+%H:%M:%S", NULL};
    char frame[256];
    for (;;) {
        run(monitors);
        run(workspaces);
        const ssize_t length = run(clock);
        size_t used = 0;
        memcpy(frame, "\r\x1b[0m 1  2  3 ", 14);
        used = 14;
        if (length > 1 && (size_t)length < sizeof frame - used) {
            memcpy(frame + used, answer, (size_t)length - 1);
            used += (size_t)length - 1;
        }
        (void)!write(STDOUT_FILENO, frame, used);
        const struct timespec pause = {0, 250 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
}
