/* Compiled stand-in for `hyprctl` in the benchmarks: answers "-j monitors"
 * and "-j workspaces" with fixed realistic answers in one write, and
 * accepts "dispatch ..." doing nothing. A shell stand-in would cost the
 * machine more than the program being measured.
 *   TARSEL_BENCH_MONITORS    outputs in the answers (default 2)
 *   TARSEL_BENCH_WORKSPACES  workspaces in the answer (default 10)
 *   TARSEL_BENCH_PASS_LOG    if set, each monitors query appends one byte */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "answers.h"

static int setting(const char* name, int fallback) {
    const char* value = getenv(name);
    return value != NULL && atoi(value) > 0 ? atoi(value) : fallback;
}

int main(int argc, char** argv) {
    static char answer[1 << 20];
    if (argc == 3 && strcmp(argv[1], "-j") == 0) {
        const int monitors = setting("TARSEL_BENCH_MONITORS", 2);
        size_t length = 0;
        if (strcmp(argv[2], "monitors") == 0) {
            const char* log = getenv("TARSEL_BENCH_PASS_LOG");
            if (log != NULL) {
                const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    (void)!write(fd, "p", 1);
                    close(fd);
                }
            }
            length = bench_monitors_answer(answer, sizeof answer, monitors);
        } else if (strcmp(argv[2], "workspaces") == 0) {
            length = bench_workspaces_answer(answer, sizeof answer, monitors, setting("TARSEL_BENCH_WORKSPACES", 10));
        } else {
            return 1;
        }
        return write(STDOUT_FILENO, answer, length) == (ssize_t)length ? 0 : 1;
    }
    return argc >= 2 && strcmp(argv[1], "dispatch") == 0 ? 0 : 1;
}
