/* Compiled stand-in for `date +%H:%M:%S`: a fixed time, so that the
 * benchmark driver can count frames by finding it in the output. */
#include <unistd.h>

int main(void) {
    static const char line[] = "12:34:56\n";
    return write(STDOUT_FILENO, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1;
}
