#!/usr/bin/env python3
"""What the real-panels stage reads from sway, kitty and grim's pictures.

  look.py outputs            one line per active output: name x y width
                             height (in the layout) scale focused
  look.py panels             one line per live kitty panel: PID, "bar" or
                             "menu", output name, columns, lines
  look.py pixel PPM X Y      the colour of one pixel, as #rrggbb
  look.py text-width         the width in cells of the first line read, its
                             trailing spaces cut
  look.py column-of TEXT     the cell where TEXT starts in the first line
                             read, or -1
  look.py size PPM           the picture's width and height
  look.py box PPM COLOUR TOP the smallest box holding every pixel below row
                             TOP whose colour differs from COLOUR: x0 y0 x1 y1
                             (x1 and y1 excluded), or "none"
  look.py lock PATH          "free" when no process holds a lock on any
                             part of the file PATH (or there is no such
                             file), else "held" and the holder's PID, -1
                             for an open-file-description lock
"""
import fcntl
import glob
import json
import os
import struct
import subprocess
import sys

STAGE = "/tmp/stage"


def outputs():
    answer = json.loads(subprocess.check_output(["swaymsg", "-r", "-t", "get_outputs"]))
    for output in answer:
        if not output.get("active"):
            continue
        rect = output["rect"]
        print(output["name"], rect["x"], rect["y"], rect["width"], rect["height"],
              f"{output['scale']:.2f}", "yes" if output.get("focused") else "no")


def panels():
    for socket in sorted(glob.glob(f"{STAGE}/kitty-*")):
        pid = socket.rsplit("-", 1)[1]
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                arguments = f.read().split(b"\0")
        except OSError:
            continue
        arguments = [a.decode() for a in arguments]
        output = arguments[arguments.index("--output-name") + 1] if "--output-name" in arguments else "?"
        try:
            answer = subprocess.run(["kitty", "@", "--to", f"unix:{socket}", "ls"],
                                    capture_output=True, timeout=5, check=True).stdout
        except (subprocess.SubprocessError, OSError):
            continue  # ending, or not answering yet
        for os_window in json.loads(answer):
            for tab in os_window["tabs"]:
                for window in tab["windows"]:
                    command = window.get("cmdline", [])
                    mode = "bar" if "--bar" in command else "menu" if "--power-menu" in command else "other"
                    print(pid, mode, output, window["columns"], window["lines"])


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, offset = [], 0
    while len(fields) < 4:
        while data[offset:offset + 1].isspace():
            offset += 1
        if data[offset:offset + 1] == b"#":
            offset = data.index(b"\n", offset)
            continue
        end = offset
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[offset:end])
        offset = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise SystemExit(f"look.py: {path} is not an 8-bit PPM")
    return int(fields[1]), int(fields[2]), data[offset + 1:]


def pixel(path, x, y):
    width, _, pixels = read_ppm(path)
    at = (int(y) * width + int(x)) * 3
    print("#%02x%02x%02x" % tuple(pixels[at:at + 3]))


def size(path):
    width, height, _ = read_ppm(path)
    print(width, height)


def box(path, colour, top):
    width, height, pixels = read_ppm(path)
    background = bytes.fromhex(colour.lstrip("#"))
    x0, y0, x1, y1 = width, height, -1, -1
    for y in range(int(top), height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        if row == background * width:
            continue
        for x in range(width):
            if row[x * 3:x * 3 + 3] != background:
                x0, x1 = min(x0, x), max(x1, x)
        y0, y1 = min(y0, y), max(y1, y)
    print("none" if x1 < 0 else f"{x0} {y0} {x1 + 1} {y1 + 1}")


def text_width():
    print(len(sys.stdin.readline().rstrip("\n").rstrip(" ")))


def column_of(text):
    print(sys.stdin.readline().find(text))


def lock(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except FileNotFoundError:
        print("free")
        return
    # struct flock on Linux: l_type, l_whence, l_start, l_len, l_pid. An
    # open-file-description query sees both kinds of lock, and asks with
    # l_pid 0 as it must.
    F_OFD_GETLK = 36
    layout = "hhqqi4x"
    asked = struct.pack(layout, fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
    kind, _, _, _, pid = struct.unpack(layout, fcntl.fcntl(fd, F_OFD_GETLK, asked))
    os.close(fd)
    print("free" if kind == fcntl.F_UNLCK else f"held {pid}")


if __name__ == "__main__":
    command, arguments = sys.argv[1], sys.argv[2:]
    {"outputs": outputs, "panels": panels, "pixel": pixel, "size": size, "box": box,
     "text-width": text_width, "column-of": column_of, "lock": lock}[command](*arguments)
