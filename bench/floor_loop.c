/* The least system work that shows the bar's frames: every 250 ms run
 * `hyprctl -j monitors`, `hyprctl -j workspaces` and `date +%H:%M:%S` with
 * vfork and execve, each with its standard output on a pipe2(O_CLOEXEC)
 * pipe read to its end, reap it, write the frame in one write, and wait in
 * ppoll on the terminal, as a bar watching for clicks must. Nothing is done
 * that could be left out: the programs are looked up on PATH once, the
 * terminal's width is asked once, the answers are not decoded. The frame is
 * byte for byte the one tarsel draws for the benchmark stand-ins' answers
 * (workspaces 1, 3, 5, 7 and 9 on DP-1, the first one active), with the
 * clock centred as tarsel centres it. The whole-process benchmark compares
 * tarsel's own CPU time with this loop's.
 *
 * Built with TARSEL_FLOOR_REQUIRED_WORK it is the required floor: the same
 * loop doing, besides, what the bar may not leave out (required_work.h):
 * the terminal's size at every refresh, the look for a changed theme once a
 * second, and reading the two answers. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifdef TARSEL_FLOOR_REQUIRED_WORK
#include "required_work.h"
#endif

extern char** environ;

static char answer[1 << 20];

/* Fills `found` with the first PATH entry holding an executable `name`;
 * 0 when there is none. */
static int find_program(const char* name, char found[PATH_MAX]) {
    const char* path = getenv("PATH");
    if (path == NULL) return 0;
    const size_t name_length = strlen(name);
    for (const char* entry = path; *entry != '\0';) {
        const char* end = strchr(entry, ':');
        const size_t length = end ? (size_t)(end - entry) : strlen(entry);
        if (length + name_length + 2 <= PATH_MAX) {
            memcpy(found, entry, length);
            found[length] = '/';
            memcpy(found + length + 1, name, name_length + 1);
            if (access(found, X_OK) == 0) return 1;
        }
        if (end == NULL) break;
        entry = end + 1;
    }
    return 0;
}

/* Runs the program with its standard output on a pipe; the number of bytes
 * it printed, or -1. */
static ssize_t run(const char* program, char* const argv[]) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    const pid_t pid = vfork();
    if (pid == 0) {
        /* dup2 leaves the copy without close-on-exec. */
        if (dup2(ends[1], STDOUT_FILENO) < 0) _exit(127);
        execve(program, argv, environ);
        _exit(127);
    }
    close(ends[1]);
    ssize_t total = 0;
    if (pid > 0) {
        for (;;) {
            const ssize_t count = read(ends[0], answer + total, sizeof answer - (size_t)total);
            if (count <= 0) break;
            total += count;
        }
        int status;
        waitpid(pid, &status, 0);
    }
    close(ends[0]);
    return pid > 0 ? total : -1;
}

static size_t append(char* frame, size_t used, const char* bytes, size_t length) {
    memcpy(frame + used, bytes, length);
    return used + length;
}

int main(void) {
    static char hyprctl[PATH_MAX], date[PATH_MAX];
    if (!find_program("hyprctl", hyprctl) || !find_program("date", date)) return 1;
    char* monitors[] = {"hyprctl", "-j", "monitors", NULL};
    char* workspaces[] = {"hyprctl", "-j", "workspaces", NULL};
    char* clock[] = {"date", "+%H:%M:%S", NULL};
    struct winsize size = {0};
    ioctl(STDOUT_FILENO, TIOCGWINSZ, &size);
    int columns = size.ws_col > 0 ? size.ws_col : 80;
    static const char workspace_buttons[] =
        "\x1b[1;1H\x1b[0m\x1b[2K\x1b[48;5;237m\x1b[38;5;14m\x1b[1m 1 \x1b[22m\x1b[49m"
        "\x1b[38;5;7m 3 \x1b[38;5;7m 5 \x1b[38;5;7m 7 \x1b[38;5;7m 9 ";
    static const char power[] = " \xe2\x8f\xbb power \x1b[0m";
    char frame[512];
    struct pollfd terminal = {STDIN_FILENO, POLLIN, 0};
    const struct timespec interval = {0, 250 * 1000 * 1000};
    for (;;) {
#ifdef TARSEL_FLOOR_REQUIRED_WORK
        required_theme_look();
        /* The bar's frames show workspaces 1, 3, 5, 7 and 9 of DP-1: an
         * answer read otherwise means the loop measures something else. */
        const ssize_t monitors_length = run(hyprctl, monitors);
        if (monitors_length <= 0 ||
            required_active_workspace(answer, (size_t)monitors_length, sizeof answer, "DP-1") != 1)
            return 3;
        const ssize_t workspaces_length = run(hyprctl, workspaces);
        if (workspaces_length <= 0 ||
            required_output_workspaces(answer, (size_t)workspaces_length, sizeof answer, "DP-1") != 5)
            return 3;
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) columns = size.ws_col;
#else
        run(hyprctl, monitors);
        run(hyprctl, workspaces);
#endif
        ssize_t length = run(date, clock);
        if (length > 0 && answer[length - 1] == '\n') --length;
        if (length < 0 || length > 64) length = 0;
        size_t used = append(frame, 0, workspace_buttons, sizeof workspace_buttons - 1);
        used += (size_t)snprintf(frame + used, sizeof frame - used, "\x1b[1;%dH\x1b[38;5;15m\x1b[1m",
                                 (columns - (int)length) / 2 + 1);
        used = append(frame, used, answer, (size_t)length);
        used += (size_t)snprintf(frame + used, sizeof frame - used, "\x1b[22m\x1b[1;%dH\x1b[38;5;14m", columns - 8);
        used = append(frame, used, power, sizeof power - 1);
        (void)!write(STDOUT_FILENO, frame, used);
        /* Input would be read here; the benchmark sends none. */
        if (ppoll(&terminal, 1, &interval, NULL) > 0) (void)!read(STDIN_FILENO, answer, sizeof answer);
    }
}
