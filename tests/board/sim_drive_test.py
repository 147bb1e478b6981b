#!/usr/bin/env python3
"""End-to-end test of the simulated board's drive: a second identical boot writes nothing,
a host edits code.py through the exported image and the board reruns it, and power cuts
while a program writes and flushes files lose nothing that was flushed.

0. A drive file laid out before the journal page keeps its volume and files.
1. Boots twice on a fresh drive: the second boot's kernel log counts 0 flash writes and 0
   erases, and boot_out.txt and the drive file are unchanged.
2. With a program running, copies a new code.py onto RUN/usb/TARNLIGHT.img with mtools
   (the FUSE file; without FUSE the simulator says so and tools/usb_host.py uses the
   socket instead): the program is stopped once with "Code stopped by auto-reload.
   Reloading soon.", and the new one runs, no sooner than 750 ms after the sync.
3. boot.py makes the drive writable by programs; code.py waits for a number on the
   console, then writes file after file (and appends to a log, and removes an older file
   now and then), syncing after each and printing "flushed N". The simulator is killed
   (SIGKILL: the plug pulled) at a random moment. At the next boot, once the program waits
   for its number again (the drive then quiet and flushed), fsck.fat -n must find the
   drive file clean, every kept file reported flushed must read back whole and every
   removal reported must have stayed. Then the number is sent and the next cut follows.

usage: sim_drive_test.py PATH/TO/tarnlight-sim [CUTS]   (default 10 cuts)
"""

import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_console_test import FAILURES, PRESS_ANY_KEY, TIMEOUT, case, failed, report  # noqa: E402
from sim_run_loop_test import MTOOLS_ENV, Board, announced  # noqa: E402

USB_HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "usb_host.py")
STOPPED = b"\r\nCode stopped by auto-reload. Reloading soon.\r\n"
WEAR = re.compile(r"flash: (\d+) writes \((\d+) bytes\), (\d+) erases since the board started")


def kernel_log(board):
    with open(os.path.join(board.run_dir, "kernel.log"), errors="replace") as f:
        return f.read()


def drive_digest(board):
    with open(board.drive, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# ---- 0: a drive file from before the journal page -----------------------------------------

def older_drive_keeps_its_volume(sim, work):
    """A 2 MiB drive file whose volume reaches the last page but one (the old layout: the
    last page was the scratch page alone, here holding stale data) keeps every file: the
    board adds a page and uses the old scratch page as its journal."""
    os.makedirs(work)
    board = Board(sim, work)
    volume = 511 * 4096
    with open(board.drive, "wb") as f:
        f.truncate(volume)
    # (geometry 1/8: mkfs.fat would otherwise round the volume down to whole tracks)
    subprocess.run(["mkfs.fat", "-g", "1/8", "-n", "OLDDRIVE", board.drive], check=True, stdout=subprocess.DEVNULL)
    board.put("keep.txt", b"kept across the new layout\n")
    board.put("code.py", b"print(open('keep.txt').read())\n")
    with open(board.drive, "ab") as f:
        f.write(bytes(range(256)) * 16)
    try:
        con = board.boot()
        case("an older drive: its program runs", con.read_until(PRESS_ANY_KEY).count(b"kept across the new layout"), 1)
    finally:
        output = board.stop()
    case("an older drive: the simulator adds the journal page", "has no journal page yet" in output, True)
    case("an older drive: one page longer", os.path.getsize(board.drive), volume + 2 * 4096)
    fsck = subprocess.run(["fsck.fat", "-n", board.drive], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    case("an older drive: fsck.fat -n clean", fsck.returncode, 0)
    case("an older drive: its file intact", board.read("keep.txt"), b"kept across the new layout\n")


# ---- 1: a second identical boot writes nothing -------------------------------------------

def second_boot_writes_nothing(board):
    con = board.boot()
    con.read_until(PRESS_ANY_KEY)
    board.stop()
    boot_out, digest = board.read("boot_out.txt"), drive_digest(board)
    con = board.boot()
    con.read_until(PRESS_ANY_KEY)
    board.stop()
    wear = WEAR.findall(kernel_log(board))
    case("second identical boot: the flash was neither written nor erased", wear[-1:], [("0", "0", "0")])
    case("second identical boot: boot_out.txt unchanged", board.read("boot_out.txt"), boot_out)
    case("second identical boot: the drive file unchanged", drive_digest(board), digest)


# ---- 2: editing code.py through the exported image ---------------------------------------

def host_copy(board, local, fuse):
    """Saves [local] as code.py as a host does; returns the transcript line of the command."""
    image = os.path.join(board.run_dir, "usb", "TARNLIGHT.img")
    if fuse:
        command = ["mcopy", "-o", "-i", image + "@@512", local, "::code.py"]
    else:
        command = [sys.executable, USB_HOST, board.run_dir, "put", local, "code.py"]
    subprocess.run(command, check=True, timeout=TIMEOUT, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    return "$ " + " ".join(command)


def edit_code_through_image(board):
    board.put("code.py", b"import time\nprint('old program running')\nwhile True:\n    time.sleep(0.1)\n")
    con = board.boot()
    con.read_until(b"old program running\r\n")
    fuse = "usb fuse: the drive is" in kernel_log(board)
    print("the drive is exported as a FUSE file" if fuse else "no FUSE: the socket stands in")
    local = os.path.join(board.work, "code.py")
    with open(local, "wb") as f:
        f.write(b"print('new program ran')\n")
    # The sync happens while the host's command runs: the program must not run sooner
    # than 750 ms after the command started (a bound that holds whatever the command's
    # own duration).
    started = time.monotonic()
    transcript = host_copy(board, local, fuse)
    returned = time.monotonic()
    got = con.read_until(b"new program ran\r\n")
    ran = time.monotonic()
    print(transcript)
    print("the new program ran %.3f s after the host's command started, %.3f s after it returned"
          % (ran - started, ran - returned))
    print("console:", got)
    case("saving code.py stops the running program once, and the new one runs", got,
         STOPPED + b"soft reboot\r\n" + announced(b"code.py", b"new program ran\r\n"))
    case("the new program runs no sooner than 750 ms after the host's sync", ran - started >= 0.75, True)
    con.read_until(PRESS_ANY_KEY)
    case("no second reload follows", STOPPED in con.quiet(1.5), False)
    board.stop()
    return fuse


# ---- 3: power cuts while a program writes -------------------------------------------------

BOOT_PY = b"import storage\nstorage.remount('/', False)\n"
WRITER_PY = b"""import os
def content(n):
    return ('%d:' % n) * (1 + n * 37 % 700)
n = int(input())
while True:
    d = '/d%d' % (n // 200)
    try:
        os.mkdir(d)
    except OSError:
        pass
    with open('%s/f%d.txt' % (d, n), 'w') as f:
        f.write(content(n))
    with open('/log.txt', 'a') as f:
        f.write('%d\\n' % n)
    k = n - 5
    if k >= 0 and k % 50 != 0:
        try:
            os.remove('/d%d/f%d.txt' % (k // 200, k))
        except OSError:
            pass
    os.sync()
    print('flushed', n)
    n += 1
"""


def content(n):
    return (("%d:" % n) * (1 + n * 37 % 700)).encode()


def file_path(tree, n):
    return os.path.join(tree, "d%d" % (n // 200), "f%d.txt" % n)


def read_local(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def check_after_cut(board, flushed, cut):
    """fsck and the flushed files, read from the drive file while the board is quiet.
    Files n % 50 == 0 are kept: each must be whole. The others are removed five files
    later: a removal reported must have stayed (the program may be further on than the
    console showed when the plug was pulled, so one not reported may be done too)."""
    fsck = subprocess.run(["fsck.fat", "-n", board.drive], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if fsck.returncode != 0:
        case(f"cut {cut}: fsck.fat -n finds the volume clean", fsck.stdout.decode(errors="replace"), "")
        return False
    tree = os.path.join(board.work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.mkdir(tree)
    board.mtools("mcopy", "-s", "-n", "-i", board.drive, "::/", tree + "/")
    reported = set(flushed)
    for n in flushed:
        path = file_path(tree, n)
        if n % 50 == 0:
            if read_local(path) != content(n):
                case(f"cut {cut}: file f{n}.txt flushed before the cut is intact", False, True)
                return False
        elif n + 5 in reported and os.path.exists(path):
            case(f"cut {cut}: file f{n}.txt removed before the cut stays removed", False, True)
            return False
    return True


def host_write_refused(board):
    """boot.py gave the drive to programs: a host write fails (and changes nothing)."""
    image = os.path.join(board.run_dir, "usb", "TARNLIGHT.img")
    if "usb fuse: the drive is" not in kernel_log(board):
        return
    local = os.path.join(board.work, "host.txt")
    with open(local, "wb") as f:
        f.write(b"from the host\n")
    got = subprocess.run(["mcopy", "-o", "-i", image + "@@512", local, "::host.txt"], env=MTOOLS_ENV,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
    # (mtools reports the failed write but exits with 0)
    case("a host write while programs own the drive fails as read-only",
         b"Read-only file system" in got.stdout, True)
    listing = subprocess.run(["mdir", "-i", image + "@@512", "::host.txt"], env=MTOOLS_ENV,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
    case("a refused host write leaves no file", listing.returncode != 0, True)


def power_cuts(board, cuts):
    board.put("boot.py", BOOT_PY)
    board.put("code.py", WRITER_PY)
    rng = random.Random(2026)
    flushed, first, clean = [], 0, 0
    for cut in range(cuts + 1):
        con = board.boot()
        con.read_until(b"code.py output:\r\n")
        time.sleep(0.2)  # the program waits in input(): the drive is flushed and quiet
        if cut > 0:
            if not check_after_cut(board, flushed, cut):
                return
            clean += 1
        if cut == 0:
            host_write_refused(board)
        if cut == cuts:
            break
        con.send(b"%d\r" % first)
        con.read_until(b"flushed %d\r\n" % first, timeout=2 * TIMEOUT)
        time.sleep(rng.uniform(0.0, 0.6))
        board.proc.kill()
        output = con.quiet(0.1)
        board.stop()
        last = first
        for m in re.finditer(rb"flushed (\d+)\r\n", output):
            last = int(m.group(1))
        flushed.extend(range(first, last + 1))
        # The file being written at the cut may be half there: the next run starts after it.
        first = last + 2
    kept = sum(1 for n in flushed if n % 50 == 0)
    case(f"{cuts} power cuts: fsck.fat -n clean and every flushed file intact after each",
         (clean, kept > 0), (cuts, True))
    print(f"power cuts: {cuts} tried, {clean} clean; {len(flushed)} files flushed, "
          f"{kept} kept and checked whole after each cut, the others checked removed")


def main():
    sim = sys.argv[1]
    cuts = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    work = tempfile.mkdtemp(prefix="tl-drive-")
    board = Board(sim, work)
    try:
        older_drive_keeps_its_volume(sim, os.path.join(work, "older"))
        second_boot_writes_nothing(board)
        edit_code_through_image(board)
        power_cuts(board, cuts)
    except (AssertionError, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        failed(e)
    finally:
        output = board.stop()
        if FAILURES:
            print(f"simulator output (boot {board.boots}):", output)
        shutil.rmtree(work, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
