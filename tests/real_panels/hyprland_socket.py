#!/usr/bin/env python3
"""A stand-in for the request socket of a Hyprland 0.57 configured in Lua,
for Hyprland's own hyprctl to talk to when the compositor is not Hyprland.

  hyprland_socket.py STANDIN

It listens on $XDG_RUNTIME_DIR/hypr/$HYPRLAND_INSTANCE_SIGNATURE/.socket.sock
and, like the compositor, reads one request per connection, writes the reply
and closes. hyprctl writes a request as FLAGS/COMMAND ARGUMENTS, the flags
being letters such as "j" for JSON: "j/monitors", "/dispatch hl.dsp.exit()".
It prints "ready" once it listens.

  j/monitors, j/workspaces   the state's outputs and workspaces, as STANDIN
                             (tests/standins/hyprctl) prints them from the
                             same state file
  [j]/version, [j]/status    Hyprland 0.57.0's, its configuration in Lua
  /dispatch ARGUMENTS        evaluated as Hyprland does it in Lua, as the
                             chunk `return hl.dispatch(ARGUMENTS)`:
                             hl.dsp.focus({ workspace = N }) switches to N in
                             the state file, hl.dsp.exit() and hl.dsp.no_op()
                             change nothing; each answers "ok". Anything else
                             gets the Lua error the compositor would give,
                             the dispatcher words of a hyprlang configuration
                             (`workspace 3`, `exit`) among them.
  anything else              "unknown request", as the compositor answers

  TARSEL_HYPRCTL_STATE   the state file (see tests/standins/hyprctl), which
                         is to be changed by replacing it; its settings
                         lines (dialect, exit, raw) are for that script's
                         own callers and are not read here. A "shape legacy"
                         line makes STANDIN answer in the older shape
                         (formats.py compares it with Hyprland 0.56's), the
                         version and status staying 0.57's
  TARSEL_HYPRCTL_LOG     each request appends one line: the request as it
                         came, the first line of the reply that is not
                         blank, the command line of the program that ran
                         hyprctl (its words joined by spaces), and the time
                         of the answer in microseconds since the epoch (as
                         bash's EPOCHREALTIME without its point), separated
                         by tabs

Where the answers' members and values come from. Each answer is one of
Hyprland 0.57.0's std::format strings filled in; formats.py checks that the
members, nested ones included, are those strings' and in their order, in
the real-panels stage. A value is "format" where the string settles it,
"code" where it was read from the code that fills the string in, "state"
from the state file, "invented" for a property of an output or a window
that no binary settles, and "unknown" where neither the strings nor the
code as read settle how Hyprland writes it, so that the stand-in's text is
a guess.

  j/workspaces, one object per workspace line:
    address          code: a string the workspace holds, copied as it is,
                     for a numbered workspace its number ("2"); what a
                     named one ("name:NAME" here) and a special one
                     ("special:NAME" here) hold is unknown
    id               format and code: "{}" after the address's comma is a
                     slot, filled with the binary's own string for an "id"
                     member on a line of its own when the workspace's
                     numberedID() has a value, and with nothing when not;
                     which workspaces have one (numbered ones only) rests
                     on a flag that was not followed to where it is set
    type             code: one of two strings, "special" when a virtual
                     test of the workspace (its being special) holds and
                     "normal" otherwise (CCommandFormatter::getWorkspaceData)
    name             state
    monitor          state: the output it is on
    monitorID        state: that output's place among the monitor lines
    windows, hasfullscreen, lastwindowtitle, ispersistent
                     invented (1, false, "kitty", false)
    lastwindow       format "0x{:x}"; the address invented
    tiledLayout      unknown ("dwindle", the default layout's name)
  j/monitors, one object per monitor line:
    id, name         state: its place and name
    description, make, model, serial, width, height, physicalWidth,
    physicalHeight, x, y, transform, focused, dpmsStatus, vrr,
    activelyTearing, disabled, hardwareCursorsInUse
                     invented (width and height from the state when given,
                     the first output focused, outputs side by side)
    refreshRate      format "{:.5f}"; the rate invented
    activeWorkspace, specialWorkspace
                     "address", "id", "type", "name" as a workspace's, at
                     the nested indentation, the slot taking the "id"
                     string made for that indentation; what an output
                     with no special workspace shows there is unknown (an
                     empty address and name, type "special", here)
    reserved         format: four numbers; the numbers invented
    scale            state, written as "{}" writes a number: "1", "1.5";
                     that the code passes a number there is unknown
    solitary, directScanoutTo
                     format "{:x}", hex without "0x"; "0" (none) invented
    solitaryBlockedBy, tearingBlockedBy, directScanoutBlockedBy,
    currentFormat, mirrorOf, availableModes, colorManagementPreset,
    sdrBrightness, sdrSaturation, sdrMinLuminance, sdrMaxLuminance
                     unknown: the code fills a "{}" with text not read here
                     (the reasons' names, "none", the modes' text)
    hardwareDetails  format: its five members; the values invented
"""
import os
import re
import socket
import struct
import subprocess
import sys
import time

VERSION_TEXT = """Hyprland 0.57.0 built from branch  at commit 0aa6745f705f2c4b0a5004eb019ef76e5bbdb426 clean (VERSION: bump to 0.57.0).
Date: Wed Oct 28 10:37:05 2026
Tag: v0.57.0, commits: 7978

no flags were set
"""

VERSION_JSON = """{
    "branch": "",
    "commit": "0aa6745f705f2c4b0a5004eb019ef76e5bbdb426",
    "version": "0.57.0",
    "dirty": false,
    "commit_message": "VERSION: bump to 0.57.0",
    "commit_date": "Wed Oct 28 10:37:05 2026",
    "tag": "v0.57.0",
    "commits": "7978",
    "buildAquamarine": "0.10.0",
    "buildHyprlang": "0.6.8",
    "buildHyprutils": "0.14.3",
    "buildHyprcursor": "0.1.13",
    "buildHyprgraphics": "0.5.1",
    "systemAquamarine": "0.10.0",
    "systemHyprlang": "0.6.8",
    "systemHyprutils": "0.14.3",
    "systemHyprcursor": "0.1.13",
    "systemHyprgraphics": "0.5.1",
    "abiHash": "0aa6745f705f2c4b0a5004eb019ef76e5bbdb426_aq_0.10_hu_0.14_hg_0.5_hc_0.1_hlg_0.6",
    "flags": []
}"""

STATUS_TEXT = "\nconfigProvider: lua\nbackend: drm\n"
STATUS_JSON = '\n{\n    "configProvider": "lua",\n    "backend": "drm"\n}\n'

# What the compositor adds to a failed dispatch whose arguments hold no
# call, in the words of a hyprlang configuration.
OLD_SYNTAX_NOTE = ("\n\n \u2192 Note: dispatch in lua is a shorthand for hl.dispatch(...), "
                   "your syntax might need to be updated.")
# Lua's status for a chunk that does not parse, which the compositor puts
# before the message.
LUA_ERRSYNTAX = 3


def state_path():
    return os.environ["TARSEL_HYPRCTL_STATE"]


# The last answer to each query, and the state file it came from: a bar
# asks four times a second, and the state changes far less often.
answers = {}


def standin_answer(standin, query):
    """STANDIN's JSON for QUERY, from the same state file. Every change of
    the state replaces the file (a new inode), so its identity, time and
    size tell whether an earlier answer still holds."""
    try:
        status = os.stat(state_path())
        identity = (status.st_ino, status.st_mtime_ns, status.st_size)
    except OSError:
        identity = None
    known = answers.get(query)
    if identity is not None and known is not None and known[0] == identity:
        return known[1]
    # Its own log would double this one's lines.
    environment = {name: value for name, value in os.environ.items() if name != "TARSEL_HYPRCTL_LOG"}
    ran = subprocess.run(["sh", standin, "-j", query], capture_output=True, env=environment)
    answer = ran.stdout.decode(errors="replace")
    answers[query] = (identity, answer)
    return answer


def switch_workspace(target):
    """Shows workspace TARGET on the output it lives on; a workspace that
    does not exist yet is made on the first output, as the compositor does."""
    with open(state_path()) as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    owner = next((line[3] for line in lines if line[0] == "workspace" and line[1] == target), None)
    monitors = [line for line in lines if line[0] == "monitor"]
    if owner is None:
        if not monitors:
            return
        owner = monitors[0][1]
        lines.append(["workspace", target, target, owner])
    for line in lines:
        if line[0] == "monitor" and line[1] == owner:
            line[2] = target
    with open(state_path() + ".new", "w") as f:
        f.writelines("\t".join(line) + "\n" for line in lines)
    os.replace(state_path() + ".new", state_path())


def chunk_name(source):
    """How Lua names a chunk loaded from the string SOURCE in its messages:
    its first line, cut to fit LUA_IDSIZE (60) bytes with the brackets."""
    room = 60 - len('[string "..."]') - 1
    line, newline, _ = source.partition("\n")
    if len(source) < room and not newline:
        return f'[string "{source}"]'
    return f'[string "{line[:room]}..."]'


def lua_dispatch(arguments):
    """The answer of a Lua-configured compositor to `dispatch ARGUMENTS`: it
    runs `return hl.dispatch(ARGUMENTS)`, answers "ok" when that ran, and
    "error: " and the message when not; a message from the parser has Lua's
    status for a syntax error before it. Arguments with no call in them
    were likely meant for a hyprlang configuration, which a note says."""
    where = chunk_name(f"return hl.dispatch({arguments})") + ":1:"
    focus = re.fullmatch(r"hl\.dsp\.focus\(\{ *workspace *= *(-?[0-9]+) *\}\)", arguments)
    if focus:
        switch_workspace(focus.group(1))
        return "ok"
    if arguments in ("hl.dsp.exit()", "hl.dsp.no_op()"):
        return "ok"
    called = re.fullmatch(r"hl\.dsp\.([A-Za-z_][A-Za-z0-9_.]*)\(.*\)", arguments)
    words = arguments.split()
    if called:
        answer = f"error: {where} attempt to call a nil value (field '{called.group(1)}')"
    elif len(words) == 2 and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", words[0]) and re.fullmatch(r"-[0-9]+", words[1]):
        # `workspace -2` parses: a nil global minus a number.
        answer = f"error: {where} attempt to perform arithmetic on a nil value (global '{words[0]}')"
    elif len(words) > 1:
        # `workspace 3` is one argument followed by a token where only ')'
        # or ',' may come.
        near = re.match(r"[A-Za-z0-9_.]+|\S", words[1]).group(0)
        answer = f"error: {LUA_ERRSYNTAX} {where} ')' expected near '{near}'"
    else:
        # A lone word such as `exit` is a global, nil, and no dispatcher.
        answer = f"error: {where} expected a dispatcher (e.g. hl.dsp.window.close()) or a lua function"
    return answer if "(" in arguments else answer + OLD_SYNTAX_NOTE


def reply_to(request, standin):
    flags, _, command = request.partition("/")
    name, _, arguments = command.partition(" ")
    json = "j" in flags
    if name in ("monitors", "workspaces") and json and not arguments:
        return standin_answer(standin, name)
    if name == "version":
        return VERSION_JSON if json else VERSION_TEXT
    if name == "status":
        return STATUS_JSON if json else STATUS_TEXT
    if name == "dispatch":
        return lua_dispatch(arguments)
    return "unknown request"


def caller(connection):
    """The command line of the parent of the process at the other end, as
    the compositor finds its peer: from the socket's credentials."""
    try:
        credentials = connection.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        pid, _, _ = struct.unpack("3i", credentials)
        with open(f"/proc/{pid}/stat") as f:
            parent = f.read().rsplit(")", 1)[1].split()[1]
        with open(f"/proc/{parent}/cmdline", "rb") as f:
            return f.read().rstrip(b"\0").replace(b"\0", b" ").decode(errors="replace")
    except (OSError, IndexError):
        return "?"


def main():
    standin = sys.argv[1]
    folder = os.path.join(os.environ["XDG_RUNTIME_DIR"], "hypr", os.environ["HYPRLAND_INSTANCE_SIGNATURE"])
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, ".socket.sock")
    # One left by a compositor that was killed is taken over, as a new
    # instance with the same signature would.
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(16)
    log = os.environ.get("TARSEL_HYPRCTL_LOG")
    print("ready", flush=True)
    while True:
        connection, _ = server.accept()
        with connection:
            # hyprctl writes its request in one write before it reads.
            request = connection.recv(65536).decode(errors="replace")
            reply = reply_to(request, standin)
            # Logged before the reply goes, so that a request is in the log
            # by the time its hyprctl ends.
            if log:
                with open(log, "a") as f:
                    first_line = next((line for line in reply.splitlines() if line.strip()), "")
                    f.write(f"{request}\t{first_line}\t{caller(connection)}\t{time.time_ns() // 1000}\n")
            connection.sendall(reply.encode())


if __name__ == "__main__":
    main()
