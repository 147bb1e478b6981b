#!/usr/bin/env python3
"""A USB host for the simulated board's drive: copies files onto the TARNLIGHT disk (or off
it) through the board's mass-storage socket RUN/usb/disk.sock, as a computer saving a file
over USB does: it reads the disk, lets mtools change a copy, writes back the sectors that
changed and syncs. The board then reloads code.py about 750 ms after the sync.

usage: usb_host.py RUN_DIR put LOCAL [DRIVE_NAME]   (default name: the local file's name)
       usb_host.py RUN_DIR get DRIVE_NAME LOCAL
       usb_host.py RUN_DIR info
"""

import os
import socket
import struct
import subprocess
import sys
import tempfile

SECTOR = 512
CHUNK = 128  # sectors per frame


class Disk:
    def __init__(self, run_dir):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(os.path.join(run_dir, "usb", "disk.sock"))

    def _recv(self, n):
        data = b""
        while len(data) < n:
            part = self.sock.recv(n - len(data))
            if not part:
                raise OSError("the board closed the disk socket")
            data += part
        return data

    def _call(self, op, start=0, count=0, payload=b""):
        self.sock.sendall(struct.pack("<cII", op, start, count) + payload)
        (status,) = struct.unpack("<i", self._recv(4))
        if status != 0:
            raise OSError(-status, "the board refused %r at sector %d" % (op, start))

    def info(self):
        self._call(b"I")
        return struct.unpack("<II", self._recv(8))

    def read(self, start, count):
        self._call(b"R", start, count)
        return self._recv(count * SECTOR)

    def write(self, start, data):
        self._call(b"W", start, len(data) // SECTOR, data)

    def sync(self):
        self._call(b"S")

    def image(self):
        sectors, _ = self.info()
        return b"".join(self.read(s, min(CHUNK, sectors - s)) for s in range(0, sectors, CHUNK))


def mtools(tool, image, *args):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run([tool, "-i", image + "@@%d" % SECTOR] + list(args), check=True, env=env,
                   stdout=subprocess.DEVNULL)


def put(disk, local, name):
    before = disk.image()
    with tempfile.NamedTemporaryFile(suffix=".img") as f:
        f.write(before)
        f.flush()
        mtools("mcopy", f.name, "-o", local, "::" + name)
        after = open(f.name, "rb").read()
    changed = [s for s in range(len(after) // SECTOR)
               if before[s * SECTOR:(s + 1) * SECTOR] != after[s * SECTOR:(s + 1) * SECTOR]]
    # Runs of consecutive changed sectors, each written with one frame.
    i = 0
    while i < len(changed):
        j = i
        while j + 1 < len(changed) and changed[j + 1] == changed[j] + 1 and j + 1 - i < CHUNK:
            j += 1
        first, last = changed[i], changed[j]
        disk.write(first, after[first * SECTOR:(last + 1) * SECTOR])
        i = j + 1
    disk.sync()


def get(disk, name, local):
    with tempfile.NamedTemporaryFile(suffix=".img") as f:
        f.write(disk.image())
        f.flush()
        mtools("mcopy", f.name, "-o", "::" + name, local)


def main(argv):
    if len(argv) < 3 or argv[2] not in ("put", "get", "info"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    disk = Disk(argv[1])
    if argv[2] == "info":
        print("%d sectors of %d bytes" % disk.info())
    elif argv[2] == "put":
        put(disk, argv[3], argv[4] if len(argv) > 4 else os.path.basename(argv[3]))
    else:
        get(disk, argv[3], argv[4])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
