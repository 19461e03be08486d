#!/usr/bin/env python3
"""Compares the members of the JSON that a Hyprland binary writes for its
workspaces and monitors with those the socket stand-in answers, by name and
order, and prints one line: how many matched, or what the binary changed
from the stand-in's, as in

  hyprland formats: 0.57.0+ds-1 against the stand-in, workspace: added
  "tiledLayout"; removed "tiledlayout"

(on one line), a nested member named after its object ("activeWorkspace.id").

  formats.py BINARY VERSION SHAPE [--hyprctl PATH]

BINARY is a Hyprland executable; only its bytes are read. VERSION names it
in the line (its Debian package's version). SHAPE is the stand-in's shape
for that release, "0.57" or "legacy", as the stand-in's state file takes it.
The stand-in is hyprland_socket.py beside this file, answering for
../standins/hyprctl (or the files that --socket-standin and
--hyprctl-standin name) on a socket of its own; it is asked through the
hyprctl at PATH when --hyprctl is given, straight on the socket otherwise.

Hyprland writes both answers with std::format, from strings in its
read-only data such as

  {{\\n    "address": "{}",{}\\n    "type": "{}",\\n    "name": "{}", ...

where "{{" and "}}" are a brace and "{}" a value. A "{}" alone after a
member's comma is a slot the code fills with a whole member or nothing; the
binary holds that member as a string of its own, "\\n    \\"id\\": {},", at
the indentation of the line after the slot. Which workspaces get it is the
code's choice, not the strings', so a slot's member may be there or not in
each answer; everywhere else the names and their order must be the
binary's. Values are not compared.

Exit status: 0 when they match, 1 when they differ, 2 when the binary or the
stand-in could not be read as expected.
"""
import argparse
import json
import os
import re
import socket
import subprocess
import sys
import tempfile

# What picks each format out of the binary: members only it has. The
# client format nests a workspace but has no monitorID.
FORMATS = {
    "workspace": (b'"monitorID":', b'"windows":'),
    "monitor": (b'"activeWorkspace":', b'"specialWorkspace":'),
}

# Workspaces of every kind, shown as active and as special workspaces, on
# one output with a special workspace over it and one without.
FIXTURE = [
    ("monitor", "HEADLESS-1", "1", "1", "special:magic"),
    ("monitor", "HEADLESS-2", "name:notes"),
    ("workspace", "1", "1", "HEADLESS-1"),
    ("workspace", "name:notes", "notes", "HEADLESS-2"),
    ("workspace", "special:magic", "magic", "HEADLESS-1"),
]


class Unreadable(Exception):
    pass


def strings_with(data, markers):
    """The distinct NUL-ended strings of DATA that hold every one of MARKERS."""
    found = []
    at = data.find(markers[0])
    while at >= 0:
        start = data.rfind(b"\0", 0, at) + 1
        end = data.find(b"\0", at)
        text = data[start:end]
        if all(marker in text for marker in markers) and text not in found:
            found.append(text)
        at = data.find(markers[0], end)
    return found


def slot_members(data):
    """The member strings that fill slots, by their indentation: the
    strings "\\n", spaces, a member and a trailing comma, and nothing else."""
    by_indent = {}
    for match in re.finditer(rb'\0\n( +)"([A-Za-z_][A-Za-z0-9_]*)": [^\n\0]*,(?=\0)', data):
        by_indent.setdefault(len(match.group(1)), set()).add(match.group(2).decode())
    return by_indent


def parse_format(text, slots):
    """The members of a format string as a list of (name, children, optional):
    children the list of a nested object's members, or None."""
    top = None
    stack = []
    last = None
    for token in re.finditer(r'"([A-Za-z_][A-Za-z0-9_]*)":|\{\{|\}\}|,\{\}\n( *)', text):
        if token.group(0) == "{{":
            if top is None:
                top = []
                stack.append(top)
            elif last is not None:
                children = []
                stack[-1][-1] = (last, children, False)
                stack.append(children)
                last = None
            continue
        if token.group(0) == "}}":
            if stack:
                stack.pop()
            continue
        if not stack:
            continue
        if token.group(1) is not None:
            last = token.group(1)
            stack[-1].append((last, None, False))
            continue
        # A slot: the member string at the next line's indentation fills it.
        indent = len(token.group(2))
        names = slots.get(indent, set())
        if len(names) != 1:
            after = stack[-1][-1][0] if stack[-1] else "the start"
            raise Unreadable(f"the slot after {after} has {len(names)} candidate members at indentation {indent}")
        stack[-1].append((next(iter(names)), None, True))
        last = None
    if not top:
        raise Unreadable("a format with no members")
    return top


def read_formats(binary):
    with open(binary, "rb") as f:
        data = f.read()
    slots = slot_members(data)
    formats = {}
    for kind, markers in FORMATS.items():
        found = strings_with(data, markers)
        if len(found) != 1:
            raise Unreadable(f"{len(found)} {kind} formats in {binary}")
        formats[kind] = parse_format(found[0].decode(errors="replace"), slots)
    return formats


def expected_names(members, pairs, prefix=""):
    """The dotted member names the format gives for the object PAIRS (its
    members as (name, value) pairs), a slot's member where PAIRS has it."""
    present = {name: value for name, value in pairs}
    names = []
    for name, children, optional in members:
        if optional and name not in present:
            continue
        names.append(prefix + name)
        if children is not None:
            value = present.get(name)
            names += expected_names(children, value if isinstance(value, list) else [], f"{prefix}{name}.")
    return names


def actual_names(pairs, prefix=""):
    names = []
    for name, value in pairs:
        names.append(prefix + name)
        # A nested object is a list of pairs; an array is a list of values.
        if isinstance(value, list) and value and all(isinstance(item, tuple) for item in value):
            names += actual_names(value, f"{prefix}{name}.")
    return names


def common_order(first, second):
    """A longest common subsequence of two lists of names."""
    lengths = [[0] * (len(second) + 1) for _ in range(len(first) + 1)]
    for i in range(len(first) - 1, -1, -1):
        for j in range(len(second) - 1, -1, -1):
            lengths[i][j] = (lengths[i + 1][j + 1] + 1 if first[i] == second[j]
                             else max(lengths[i + 1][j], lengths[i][j + 1]))
    i = j = 0
    kept = []
    while i < len(first) and j < len(second):
        if first[i] == second[j]:
            kept.append(first[i])
            i += 1
            j += 1
        elif lengths[i + 1][j] >= lengths[i][j + 1]:
            i += 1
        else:
            j += 1
    return kept


def difference(binary, standin, found):
    """Adds to FOUND how the names BINARY writes differ from those the
    stand-in writes, STANDIN, as changes the binary made to the stand-in's:
    the names only it has ("added"), those only the stand-in has
    ("removed"), those both have in another order ("moved"), and those the
    stand-in repeats."""
    added = [name for name in binary if name not in standin]
    removed = [name for name in standin if name not in binary]
    shared_binary = [name for name in binary if name in standin]
    kept = common_order(shared_binary, [name for name in standin if name in binary])
    moved = list(shared_binary)
    for name in kept:
        moved.remove(name)
    repeated = [name for i, name in enumerate(standin) if name in standin[:i]]
    for what, names in (("added", added), ("removed", removed), ("moved", moved),
                        ("repeated by the stand-in", repeated)):
        for name in names:
            if name not in found.setdefault(what, []):
                found[what].append(name)


def pairs_of(text):
    """The answer TEXT with every object as its list of (name, value) pairs,
    in order, repeated names kept."""
    return json.loads(text, object_pairs_hook=lambda pairs: [tuple(pair) for pair in pairs])


def ask_standin(arguments, shape):
    here = os.path.dirname(os.path.abspath(__file__))
    socket_standin = arguments.socket_standin or os.path.join(here, "hyprland_socket.py")
    hyprctl_standin = arguments.hyprctl_standin or os.path.join(here, "..", "standins", "hyprctl")
    with tempfile.TemporaryDirectory() as folder:
        state = os.path.join(folder, "state")
        with open(state, "w") as f:
            f.writelines("\t".join(line) + "\n" for line in FIXTURE)
            f.write(f"shape\t{shape}\n")
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        environment = {name: value for name, value in os.environ.items() if name != "TARSEL_HYPRCTL_LOG"}
        environment.update(XDG_RUNTIME_DIR=runtime, HYPRLAND_INSTANCE_SIGNATURE="formats",
                           TARSEL_HYPRCTL_STATE=state)
        server = subprocess.Popen([sys.executable, socket_standin, hyprctl_standin], env=environment,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            if server.stdout.readline().strip() != "ready":
                raise Unreadable(f"the socket stand-in did not start: {server.stderr.read().strip()}")
            answers = {}
            for query in ("workspaces", "monitors"):
                if arguments.hyprctl:
                    ran = subprocess.run([arguments.hyprctl, "-j", query], env=environment,
                                         capture_output=True, text=True, timeout=10)
                    answers[query] = ran.stdout
                else:
                    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
                        connection.connect(os.path.join(runtime, "hypr", "formats", ".socket.sock"))
                        connection.sendall(f"j/{query}".encode())
                        answers[query] = b"".join(iter(lambda: connection.recv(65536), b"")).decode()
            return answers
        finally:
            server.kill()
            server.wait()


def compare(arguments):
    formats = read_formats(arguments.binary)
    answers = ask_standin(arguments, arguments.shape)
    differences = []
    for kind, query in (("workspace", "workspaces"), ("monitor", "monitors")):
        try:
            objects = pairs_of(answers[query])
        except ValueError as error:
            raise Unreadable(f"the stand-in's {query} are not JSON ({error}): {answers[query][:80]!r}")
        if not objects:
            raise Unreadable(f"the stand-in answered no {query}")
        found = {}
        for pairs in objects:
            difference(expected_names(formats[kind], pairs), actual_names(pairs), found)
        said = "; ".join(f"{what} " + ", ".join(f'"{name}"' for name in names)
                         for what, names in found.items() if names)
        if said:
            differences.append(f"{kind}: {said}")
    if differences:
        print(f"hyprland formats: {arguments.version} against the stand-in, " + "; ".join(differences))
        return 1
    counts = [len(formats[kind]) for kind in FORMATS]
    nested = sum(len(children) for _, children, _ in formats["monitor"] if children)
    print(f"{counts[0]} and {counts[1]} members, {nested} more nested in the monitor")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("version")
    parser.add_argument("shape", choices=("0.57", "legacy"))
    parser.add_argument("--hyprctl")
    parser.add_argument("--socket-standin")
    parser.add_argument("--hyprctl-standin")
    arguments = parser.parse_args()
    try:
        return compare(arguments)
    except (Unreadable, OSError, subprocess.SubprocessError) as error:
        print(f"hyprland formats: {arguments.version} {error}")
        return 2


if __name__ == "__main__":
    sys.exit(main())
