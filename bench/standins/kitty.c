/* Compiled stand-in for `kitty` in the supervisor benchmark: a panel that
 * just stays until it is killed. */
#include <unistd.h>

int main(void) {
    for (;;) pause();
}
