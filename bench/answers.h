/* Realistic `hyprctl -j monitors` and `hyprctl -j workspaces` answers, with
 * every member the real program prints, for the benchmarks. Plain C so that
 * the compiled stand-ins and the C++ micro-benchmarks print and decode the
 * very same bytes. Outputs are named DP-1, DP-2, ...; workspaces are spread
 * over the outputs in turn. */
#ifndef TARSEL_BENCH_ANSWERS_H
#define TARSEL_BENCH_ANSWERS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

/* Formats both JSON answers into a buffer the caller owns. Each builder sets up a cursor on its
   own stack, opens an array, appends one object per output or workspace, closes the array and
   returns the running length, so no state outlives a call and the builders can run in either
   order. Their answers describe the same desktop only when both get the same monitor count and
   there are at least as many workspaces as monitors. */
struct bench_text {
    char* bytes;
    size_t capacity;
    /* Bytes the whole text needs so far, without the terminating NUL. It keeps growing after the
       buffer is full, so it can exceed capacity. */
    size_t length;
};

static void bench_append(struct bench_text* text, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    /* A full buffer gives a room of 0, with which vsnprintf stores nothing but still reports the
       length it wanted; the plain subtraction would wrap round to a huge size. */
    const size_t room = text->length < text->capacity ? text->capacity - text->length : 0;
    const int written = vsnprintf(text->bytes + text->length, room, format, arguments);
    va_end(arguments);
    /* An encoding error returns a negative number, which must not be added to the unsigned length. */
    if (written > 0) text->length += (size_t)written;
}

/* Workspace `index` (0-based) has id index + 1 and lives on output
 * index % monitors; each output's active workspace is its first one. */
static size_t bench_monitors_answer(char* out, size_t capacity, int monitors) {
    struct bench_text text = {out, capacity, 0};
    bench_append(&text, "[");
    for (int m = 0; m < monitors; ++m) {
        /* The second output (m = 1) gets id 1, name DP-2, active workspace 2 and x 2560, which is
           its 3840 pixel width divided by the scale of 1.50. Only the first is focused. The comma
           goes before each object but the first, so none trails. */
        bench_append(&text,
                     "%s{\n"
                     "    \"id\": %d,\n"
                     "    \"name\": \"DP-%d\",\n"
                     "    \"description\": \"Dell Inc. DELL U2720Q 8LXMZ%03d (DP-%d)\",\n"
                     "    \"make\": \"Dell Inc.\",\n"
                     "    \"model\": \"DELL U2720Q\",\n"
                     "    \"serial\": \"8LXMZ%03d\",\n"
                     "    \"width\": 3840,\n"
                     "    \"height\": 2160,\n"
                     "    \"physicalWidth\": 600,\n"
                     "    \"physicalHeight\": 340,\n"
                     "    \"refreshRate\": 59.99700,\n"
                     "    \"x\": %d,\n"
                     "    \"y\": 0,\n"
                     "    \"activeWorkspace\": {\n"
                     "        \"id\": %d,\n"
                     "        \"name\": \"%d\"\n"
                     "    },\n"
                     "    \"specialWorkspace\": {\n"
                     "        \"id\": 0,\n"
                     "        \"name\": \"\"\n"
                     "    },\n"
                     "    \"reserved\": [0, 0, 0, 0],\n"
                     "    \"scale\": 1.50,\n"
                     "    \"transform\": 0,\n"
                     "    \"focused\": %s,\n"
                     "    \"dpmsStatus\": true,\n"
                     "    \"vrr\": false,\n"
                     "    \"solitary\": \"0\",\n"
                     "    \"activelyTearing\": false,\n"
                     "    \"directScanoutTo\": \"0\",\n"
                     "    \"disabled\": false,\n"
                     "    \"currentFormat\": \"XRGB8888\",\n"
                     "    \"mirrorOf\": \"none\",\n"
                     "    \"availableModes\": [\"3840x2160@60.00Hz\",\"3840x2160@59.94Hz\",\"3840x2160@30.00Hz\","
                     "\"2560x1440@59.95Hz\",\"1920x1080@60.00Hz\",\"1920x1080@59.94Hz\",\"1280x720@60.00Hz\","
                     "\"1024x768@60.00Hz\",\"800x600@60.32Hz\",\"640x480@59.94Hz\"]\n"
                     "}",
                     m == 0 ? "" : ",", m, m + 1, m, m + 1, m, m * 2560, m + 1, m + 1, m == 0 ? "true" : "false");
    }
    bench_append(&text, "]\n");
    /* A result of capacity or more means the text was cut short. */
    return text.length;
}

static size_t bench_workspaces_answer(char* out, size_t capacity, int monitors, int workspaces) {
    struct bench_text text = {out, capacity, 0};
    bench_append(&text, "[");
    for (int w = 0; w < workspaces; ++w) {
        /* The monitor count must not be 0 here. With 2 monitors, w = 4 gives workspace 5 on DP-1
           with monitorID 0 and 4 % 4 + 1 = 1 window. */
        const int monitor = w % monitors;
        bench_append(&text,
                     "%s{\n"
                     "    \"id\": %d,\n"
                     "    \"name\": \"%d\",\n"
                     "    \"monitor\": \"DP-%d\",\n"
                     "    \"monitorID\": %d,\n"
                     "    \"windows\": %d,\n"
                     "    \"hasfullscreen\": false,\n"
                     "    \"lastwindow\": \"0x55d1c0a4%04x\",\n"
                     "    \"lastwindowtitle\": \"~/src/tarsel — nvim src/bar/bar_loop.cpp\",\n"
                     "    \"ispersistent\": false\n"
                     "}",
                     w == 0 ? "" : ",", w + 1, w + 1, monitor + 1, monitor, w % 4 + 1, w);
    }
    bench_append(&text, "]\n");
    return text.length;
}

#endif
