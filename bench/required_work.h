/* What the bar must do at every refresh beyond the floor loop's system work,
 * for the floor loop built as the required floor (TARSEL_FLOOR_REQUIRED_WORK):
 * ask the terminal's size (done in the loop itself), look for a changed
 * theme file once a second, and read the two answers. Written in C++ for
 * simdjson, called from the C loop. */
#ifndef TARSEL_BENCH_REQUIRED_WORK_H
#define TARSEL_BENCH_REQUIRED_WORK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Once a second at most: tries the theme files the bar tries, in its order,
 * and reads the first one there. */
void required_theme_look(void);

/* Reads a `hyprctl -j monitors` answer, readable `capacity` bytes from
 * `json`: the active workspace id of `output`, or -1 when it is not listed
 * or the answer cannot be read. */
long required_active_workspace(const char* json, size_t length, size_t capacity, const char* output);

/* Reads a `hyprctl -j workspaces` answer: how many workspaces with a
 * positive id `output` has (their ids and names are kept, as the bar keeps
 * them to draw its buttons), or -1 when the answer cannot be read. */
long required_output_workspaces(const char* json, size_t length, size_t capacity, const char* output);

#ifdef __cplusplus
}
#endif

#endif
