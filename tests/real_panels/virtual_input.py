#!/usr/bin/env python3
"""Plugs a virtual pointer and a virtual keyboard into a Wayland compositor's
seat and keeps them plugged in until it is killed.

A kitty panel sees clicks (sent with `swaymsg seat seat0 cursor ...`) and keys
(sent with `wtype`) only while the seat has a pointer and a keyboard; a tool
that plugs its own device for one event unplugs it before kitty has bound it.
The client speaks the Wayland wire format itself, so that it needs nothing
beyond Python. It prints "ready" once the compositor has both devices.
"""
import os
import socket
import struct
import sys
import tempfile

# A keymap is needed before the compositor takes keys from a keyboard.
KEYMAP = b"""xkb_keymap {
    xkb_keycodes { include "evdev+aliases(qwerty)" };
    xkb_types { include "complete" };
    xkb_compat { include "complete" };
    xkb_symbols { include "pc+us+inet(evdev)" };
};
\0"""


class Connection:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        self.buffer = b""

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, obj, opcode, payload=b"", fds=()):
        header = struct.pack("<II", obj, (8 + len(payload)) << 16 | opcode)
        if fds:
            socket.send_fds(self.sock, [header + payload], list(fds))
        else:
            self.sock.sendall(header + payload)

    def events(self):
        """Yields (object, opcode, payload) for every event received."""
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                payload = self.buffer[8:size]
                self.buffer = self.buffer[size:]
                yield obj, word & 0xFFFF, payload
            data, fds, _, _ = socket.recv_fds(self.sock, 4096, 8)
            for fd in fds:
                os.close(fd)
            if not data:
                raise SystemExit("virtual_input: the compositor closed the connection")
            self.buffer += data


def uint(value):
    return struct.pack("<I", value)


def string(text):
    data = text.encode() + b"\0"
    return uint(len(data)) + data + b"\0" * (-len(data) % 4)


def read_string(payload, offset):
    (length,) = struct.unpack_from("<I", payload, offset)
    text = payload[offset + 4 : offset + 4 + length - 1].decode()
    return text, offset + 4 + length + (-length % 4)


def roundtrip(conn, globals_seen=None):
    """Waits until the compositor has handled every request sent so far."""
    callback = conn.new_id()
    conn.send(1, 0, uint(callback))  # wl_display.sync
    for obj, opcode, payload in conn.events():
        if obj == 1 and opcode == 0:  # wl_display.error
            _, _, code = struct.unpack_from("<III", payload)
            message, _ = read_string(payload, 12)
            raise SystemExit(f"virtual_input: protocol error {code}: {message}")
        if obj == 2 and opcode == 0 and globals_seen is not None:  # wl_registry.global
            (name,) = struct.unpack_from("<I", payload)
            interface, offset = read_string(payload, 4)
            (version,) = struct.unpack_from("<I", payload, offset)
            globals_seen[interface] = (name, version)
        if obj == callback and opcode == 0:
            return


def main():
    runtime = os.environ["XDG_RUNTIME_DIR"]
    conn = Connection(os.path.join(runtime, os.environ.get("WAYLAND_DISPLAY", "wayland-0")))
    conn.send(1, 1, uint(conn.new_id()))  # wl_display.get_registry -> 2
    found = {}
    roundtrip(conn, found)

    def bind(interface, version):
        if interface not in found:
            raise SystemExit(f"virtual_input: the compositor has no {interface}")
        name, offered = found[interface]
        obj = conn.new_id()
        conn.send(2, 0, uint(name) + string(interface) + uint(min(version, offered)) + uint(obj))
        return obj

    seat = bind("wl_seat", 1)
    pointers = bind("zwlr_virtual_pointer_manager_v1", 1)
    keyboards = bind("zwp_virtual_keyboard_manager_v1", 1)
    conn.send(pointers, 0, uint(seat) + uint(conn.new_id()))  # create_virtual_pointer
    keyboard = conn.new_id()
    conn.send(keyboards, 0, uint(seat) + uint(keyboard))  # create_virtual_keyboard
    with tempfile.TemporaryFile() as keymap:
        keymap.write(KEYMAP)
        keymap.flush()
        # zwp_virtual_keyboard_v1.keymap(format xkb_v1, fd, size)
        conn.send(keyboard, 0, uint(1) + uint(len(KEYMAP)), fds=[keymap.fileno()])
        roundtrip(conn)
    print("ready", flush=True)
    for _ in conn.events():
        pass


if __name__ == "__main__":
    main()
