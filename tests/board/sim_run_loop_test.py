#!/usr/bin/env python3
"""End-to-end test of the simulated board's run loop: which program file runs, how a run
ends (error, sys.exit(), reload), the next program chosen by supervisor, boot.py and
boot_out.txt, and usb_cdc at the REPL.

Boots build/tarnlight-sim six times on one drive file. The first boot makes the drive
(its default code.py prints "Hello World!"); between boots the simulator is killed and the
FAT volume, which starts at byte 0 of the drive file, is changed and read with mtools.
Each boot waits out the 1 s reset window, so every boot serves a group of cases. The
simulator is always killed, and every read has a deadline.

usage: sim_run_loop_test.py PATH/TO/tarnlight-sim
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_console_test import (AFTER_RUN, BANNER, FAILURES, PRESS_ANY_KEY, REPL_START,  # noqa: E402
                              SNAKE, TIMEOUT, Console, case, failed, report)

ERASE = b"\x1b[2K\x1b[0G"
WAIT_TEXT = (ERASE + b"Auto-reload is on. Simply save files over USB to run them or enter REPL "
             b"to disable.\r\n\r\n" + PRESS_ANY_KEY)
DONE = b"\r\nCode done running.\r\n"
IDENTITY = re.compile(re.escape(BANNER) + rb"\r\nBoard ID:renesas_ek_ra8d1\r\nUID:[0-9A-F]{64}\r\n")
IDENTITY_LENGTH = len(BANNER) + len(b"\r\nBoard ID:renesas_ek_ra8d1\r\nUID:") + 64 + 2
TRUNCATED = b"[truncated due to length]\n"
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def title(status):
    return SNAKE + status + b" | 10.3.0-alpha.3"


def announced(name, output):
    """What the console shows for a program [name] that printed [output]."""
    return ERASE + name + b" output:\r\n" + output


class Board:
    """The drive file and the work directory the boots share."""

    def __init__(self, sim, work):
        self.sim = sim
        self.work = work
        self.drive = os.path.join(work, "drive.img")
        self.proc = None
        self.run_dir = None
        self.boots = 0
        self.output = ""  # the last boot's own output, for failure reports

    def boot(self):
        self.boots += 1
        run_dir = self.run_dir = os.path.join(self.work, f"run{self.boots}")
        self.proc = subprocess.Popen([self.sim, "--console", "pty", "--run-dir", run_dir,
                                      "--drive", self.drive],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        end = time.monotonic() + TIMEOUT
        while not os.path.exists(os.path.join(run_dir, "status")):
            if time.monotonic() > end or self.proc.poll() is not None:
                raise AssertionError("the simulator did not come up")
            time.sleep(0.02)
        return Console(os.path.join(run_dir, "console"))

    def stop(self):
        """Kills the running simulator; returns what it wrote on its own output."""
        if self.proc is None:
            return self.output
        self.proc.kill()
        self.output = self.proc.communicate(timeout=10)[0].decode(errors="replace")
        self.proc = None
        return self.output

    def mtools(self, *args):
        return subprocess.run(list(args), check=True, env=MTOOLS_ENV, stdout=subprocess.PIPE).stdout

    def put(self, name, text, mtime=None):
        local = os.path.join(self.work, "upload")
        with open(local, "wb") as f:
            f.write(text)
        if mtime is None:
            self.mtools("mcopy", "-o", "-i", self.drive, local, "::/" + name)
        else:
            os.utime(local, (mtime, mtime))
            self.mtools("mcopy", "-m", "-o", "-i", self.drive, local, "::/" + name)

    def delete(self, *names):
        self.mtools("mdel", "-i", self.drive, *("::/" + n for n in names))

    def _look(self, tool, name):
        got = subprocess.run([tool, "-i", self.drive, "::/" + name], env=MTOOLS_ENV,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return got.stdout if got.returncode == 0 else None

    def read(self, name):
        """The file's bytes, or None when the volume has no such file."""
        return self._look("mtype", name)

    def listing(self, name):
        """The file's directory line (size, date, time), or None when there is none."""
        return self._look("mdir", name)


def repl_line(con, line):
    """Types [line] at the prompt; returns what the board wrote after its echo."""
    con.send(line + b"\r")
    con.read_until(line + b"\r\n")
    return con.read_until(b">>> ")


def check_boot_out(board, name, after_identity):
    """boot_out.txt must hold the identity lines, then [after_identity]."""
    text = board.read("boot_out.txt")
    m = IDENTITY.match(text or b"")
    case(name, (bool(m), text[m.end():] if m else text), (True, after_identity))
    return text


# ---- Boot 1: the drive is made; usb_cdc at the REPL -----------------------------------------

def fresh_drive_and_usb_cdc(board):
    con = board.boot()
    case("fresh drive: default code.py runs", con.read_until(PRESS_ANY_KEY), AFTER_RUN)
    con.send(b"x")
    con.read_until(REPL_START)
    case("usb_cdc channels",
         repl_line(con, b"import usb_cdc; print(usb_cdc.console is not None, usb_cdc.data)"),
         b"True None\r\n>>> ")
    # The read has begun once the program printed; only CTRL-C can end it then.
    con.send(b"print('reading'); usb_cdc.console.read(5)\r")
    con.read_until(b"reading\r\n")
    con.send(b"\x03")
    case("CTRL-C ends a blocking usb_cdc read", con.read_until(b">>> "),
         b'Traceback (most recent call last):\r\n  File "<stdin>", line 1, in <module>\r\n'
         b"KeyboardInterrupt: \r\n>>> ")
    board.stop()
    check_boot_out(board, "no boot.py: boot_out.txt holds only the identity lines", b"")


# ---- Boot 2: code.py before main.py; the next program; boot.py's output ---------------------

CODE_PY = b"""import supervisor
print('code.py ran', supervisor.runtime.run_reason)
if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:
    supervisor.set_next_code_file('other.py')
    supervisor.reload()
    print('not reached')
"""
OTHER_PY = b"import supervisor\nprint('other.py ran', supervisor.runtime.run_reason)\n"


def next_program(board):
    board.put("code.py", CODE_PY)
    board.put("main.py", b"print('main.py ran')\n")
    board.put("other.py", OTHER_PY)
    board.put("boot.py", b"print('boot.py says hi')\n")
    con = board.boot()
    # boot.py runs before the console channel exists: its output goes to boot_out.txt only.
    case("code.py runs before main.py; reload() starts the next program at once",
         con.read_until(PRESS_ANY_KEY),
         announced(b"code.py", b"code.py ran supervisor.RunReason.STARTUP\r\n") + DONE + b"soft reboot\r\n"
         + announced(b"other.py", b"other.py ran supervisor.RunReason.SUPERVISOR_RELOAD\r\n") + DONE
         + WAIT_TEXT)
    con.send(b"\x04")
    case("the next reload runs code.py again", con.read_until(PRESS_ANY_KEY),
         b"soft reboot\r\n" + announced(b"code.py", b"code.py ran supervisor.RunReason.REPL_RELOAD\r\n")
         + DONE + WAIT_TEXT)
    board.stop()
    check_boot_out(board, "boot_out.txt: boot.py's output after the identity lines",
                   b"boot.py output:\r\nboot.py says hi\r\n")
    board.delete("code.py", "main.py", "other.py")


# ---- Boot 3: main.txt alone; a program that raises; boot.py's output cut at 512 bytes -------

MAIN_TXT = b"print('main.txt ran')\nraise ValueError('bad')\n"
# The traceback as it is kept: the exception line ends in a plain newline, which the
# console writes as CR LF.
MAIN_TRACEBACK = ('Traceback (most recent call last):\r\n  File "main.txt", line 2, in <module>\r\n'
                  "ValueError: bad\n")
MAIN_TRACEBACK_SHOWN = MAIN_TRACEBACK.replace("bad\n", "bad\r\n").encode()
LONG_BOOT_PY = b"print('x' * 999)\n"


def program_error(board):
    board.put("main.txt", MAIN_TXT)
    board.put("boot.py", LONG_BOOT_PY)
    con = board.boot()
    case("main.txt runs alone; its traceback is printed", con.read_until(PRESS_ANY_KEY),
         announced(b"main.txt", b"main.txt ran\r\n" + MAIN_TRACEBACK_SHOWN) + DONE + WAIT_TEXT)
    case("status bar names line, file and type", con.titles[-1:], [title(b"2@main.txt ValueError")])
    con.send(b"x")
    con.read_until(REPL_START)
    case("previous traceback kept for the REPL",
         repl_line(con, b"import supervisor; print(repr(supervisor.get_previous_traceback()))"),
         repr(MAIN_TRACEBACK).encode() + b"\r\n>>> ")
    board.stop()
    # 512 bytes in all: the identity lines, the heading, as much output as fits, the marker.
    heading = b"boot.py output:\r\n"
    kept = 512 - IDENTITY_LENGTH - len(heading) - len(TRUNCATED)
    full = check_boot_out(board, "long boot.py: boot_out.txt cut at 512 bytes and marked",
                          heading + b"x" * kept + TRUNCATED)
    # Give the file an old date: a boot that rewrote it would give it a new one.
    if full is not None:
        board.put("boot_out.txt", full, mtime=time.mktime((1999, 12, 31, 12, 0, 0, 0, 0, -1)))
    board.delete("main.txt")
    return full


# ---- Boot 4: a doubled extension; sys.exit(); boot_out.txt left alone ------------------------

CODE_PY_TXT = b"import sys\nprint('code.py.txt ran')\nsys.exit()\nprint('not reached')\n"


def doubled_extension_and_exit(board, boot_out):
    # boot.py is still the long one: the same captured output as the last boot.
    board.put("code.py.txt", CODE_PY_TXT)
    con = board.boot()
    case("code.py.txt runs with a warning; sys.exit() goes straight to the REPL",
         con.read_until(b">>> "),
         announced(b"code.py.txt", b"code.py.txt ran\r\n")
         + b"WARNING: Your code filename has two extensions\r\n" + DONE + REPL_START)
    case("status bar in the REPL", con.titles[-1:], [title(b"REPL")])
    board.stop()
    case("same boot.py output: boot_out.txt untouched",
         (boot_out is not None and board.read("boot_out.txt") == boot_out,
          b"1999-12-31" in (board.listing("boot_out.txt") or b"")),
         (True, True))


# ---- Boot 5: settings.toml with sizes too small to run anything, and get_setting ----------

SETTINGS = (b'TARNLIGHT_HEAP_START_SIZE = 16\nTARNLIGHT_PYSTACK_SIZE = 8\n'
            b'GREETING = "hi from settings"\nBROKEN = "no end quote\n')
CODE_PY_SETTINGS = (b"import supervisor\n"
                    b"print(supervisor.get_setting('GREETING'), supervisor.get_setting('MISSING', 42))\n"
                    b"try:\n    supervisor.get_setting('BROKEN')\n"
                    b"except ValueError as e:\n    print(e)\n")


def tiny_sizes_and_get_setting(board):
    board.put("settings.toml", SETTINGS)
    board.put("code.py", CODE_PY_SETTINGS)
    con = board.boot()
    out = con.read_until(PRESS_ANY_KEY)
    case("tiny memory sizes still run code.py; get_setting",
         out.startswith(announced(b"code.py", b"hi from settings 42\r\nInvalid value\r\n")), True)
    board.stop()


# ---- Boot 6: a host saves code.py over USB and the board reloads -------------------------

USB_HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "usb_host.py")


def usb_put(board, name, text):
    local = os.path.join(board.work, "usb_" + name)
    with open(local, "wb") as f:
        f.write(text)
    subprocess.run([sys.executable, USB_HOST, board.run_dir, "put", local, name], check=True,
                   timeout=TIMEOUT)


def saved_over_usb(board):
    board.delete("settings.toml")
    con = board.boot()
    con.read_until(PRESS_ANY_KEY)
    usb_put(board, "code.py", b"import time\nprint('looping')\nwhile True:\n    time.sleep(0.1)\n")
    case("a file saved over USB while waiting reloads the program",
         con.read_until(b"looping\r\n"), b"soft reboot\r\n" + announced(b"code.py", b"looping\r\n"))
    usb_put(board, "code.py", b"print('saved over USB')\n")
    case("a save while the program runs stops it, and the new one runs",
         con.read_until(PRESS_ANY_KEY),
         b"\r\nCode stopped by auto-reload. Reloading soon.\r\n" + b"soft reboot\r\n"
         + announced(b"code.py", b"saved over USB\r\n") + DONE + WAIT_TEXT)
    board.stop()


def main():
    sim = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tl-runloop-")
    board = Board(sim, work)
    try:
        fresh_drive_and_usb_cdc(board)
        next_program(board)
        boot_out = program_error(board)
        doubled_extension_and_exit(board, boot_out)
        tiny_sizes_and_get_setting(board)
        saved_over_usb(board)
    except (AssertionError, subprocess.CalledProcessError) as e:
        failed(e)
    finally:
        output = board.stop()
        if FAILURES:
            print(f"simulator output (boot {board.boots}):", output)
        shutil.rmtree(work, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
