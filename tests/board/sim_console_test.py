#!/usr/bin/env python3
"""End-to-end test of the simulated board's console over its pty.

Boots build/tarnlight-sim with a fresh run directory and the console on a pty, opens the
console raw and checks what a person or a host tool sees: the messages after the run, the
REPL banner and prompt, line editing and history, soft reboot, paste mode and the raw REPL
framing. One boot serves all cases (each boot waits out the 1 s reset window). The
simulator is always killed, and every read has a deadline.

usage: sim_console_test.py PATH/TO/tarnlight-sim
"""

import os
import re
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import tty

TIMEOUT = 10.0
BANNER = (b"Brindlemoor Tarnlight 10.3.0-alpha.3 on 2026-06-24; "
          b"RA8D1 Evaluation Kit with r7fa8d1bhecbd")
PRESS_ANY_KEY = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
# Every run finds the drive's default code.py and runs it.
AFTER_RUN = (b"\x1b[2K\x1b[0Gcode.py output:\r\nHello World!\r\n"
             b"\r\nCode done running.\r\n\x1b[2K\x1b[0G"
             b"Auto-reload is on. Simply save files over USB to run them or enter REPL "
             b"to disable.\r\n\r\n" + PRESS_ANY_KEY)
REPL_START = b"\r\n" + BANNER + b"\r\n>>> "
# The status bar: a terminal title "<snake><status> | <version>". Console reads take the
# titles out of the text and keep them in order in Console.titles.
TITLE = re.compile(rb"\x1b\]0;(.*?)\x1b\\", re.S)
SNAKE = "\U0001F40D".encode()


class Console:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.pending = b""
        self.titles = []

    def _receive(self):
        self.pending += os.read(self.fd, 4096)
        # A title still arriving stays pending until its terminator is there.
        for m in TITLE.finditer(self.pending):
            self.titles.append(m.group(1))
        self.pending = TITLE.sub(b"", self.pending)

    def send(self, data):
        os.write(self.fd, data)

    def read_until(self, token, timeout=TIMEOUT):
        """Everything up to and including [token]; fails after [timeout] seconds."""
        end = time.monotonic() + timeout
        while token not in self.pending:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out waiting for {token!r}; got {self.pending!r}")
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.2))
            if ready:
                self._receive()
        cut = self.pending.index(token) + len(token)
        out, self.pending = self.pending[:cut], self.pending[cut:]
        return out

    def quiet(self, seconds=0.3):
        """Whatever arrives within [seconds] (expected: nothing further)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                self._receive()
        out, self.pending = self.pending, b""
        return out


FAILURES = []


def case(name, got, want):
    if got != want:
        FAILURES.append(name)
        print(f"FAIL {name}:\n  got  {got!r}\n  want {want!r}")
    else:
        print(f"ok   {name}")


def failed(error):
    """Records an error that ended a test's run of cases early."""
    FAILURES.append(str(error))
    print(f"FAIL {error}")


def report():
    """Prints the closing count line and returns the exit status."""
    print(f"{0 if FAILURES else 1} passed, {1 if FAILURES else 0} failed")
    return 1 if FAILURES else 0


def kernel_log(run_dir):
    """The board's kernel log, or "" when there is none yet."""
    try:
        with open(os.path.join(run_dir, "kernel.log")) as f:
            return f.read()
    except OSError:
        return ""


def start_board(sim, prefix):
    """Starts the simulator with its console on a pty in a fresh work folder; returns
    (process, work folder, run directory) at once (wait_for_status waits for the board)."""
    work = tempfile.mkdtemp(prefix=prefix)
    run_dir = os.path.join(work, "run")
    proc = subprocess.Popen([sim, "--console", "pty", "--run-dir", run_dir,
                             "--drive", os.path.join(work, "drive.img")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL)
    return proc, work, run_dir


def wait_for_status(proc, run_dir):
    """Waits until the board has written its status file."""
    end = time.monotonic() + TIMEOUT
    while not os.path.exists(os.path.join(run_dir, "status")):
        if time.monotonic() > end or proc.poll() is not None:
            raise AssertionError("the simulator did not come up")
        time.sleep(0.02)


def stop_board(proc, work, run_dir):
    """Ends the simulator and removes its work folder; after a failure prints the
    simulator's output and the kernel log first."""
    if proc.poll() is None:
        proc.kill()
    out = proc.communicate(timeout=10)[0]
    if FAILURES:
        print("simulator output:", out.decode(errors="replace"))
        print(kernel_log(run_dir))
    shutil.rmtree(work, ignore_errors=True)


def enter_repl(con):
    case("messages after the run", con.read_until(PRESS_ANY_KEY), AFTER_RUN)
    case("status bar after the run", con.titles[-1:], [SNAKE + b"Done | 10.3.0-alpha.3"])
    con.send(b"x")  # any key enters the REPL and is not echoed
    case("banner and prompt", con.read_until(b">>> "), REPL_START)
    case("status bar in the REPL", con.titles[-1:], [SNAKE + b"REPL | 10.3.0-alpha.3"])


def run_cases(con, run_dir):
    mode = stat.S_IMODE(os.stat(run_dir).st_mode)
    case("run directory mode", oct(mode), oct(0o700))
    with open(os.path.join(run_dir, "status")) as f:
        status = dict(line.split(" ", 1) for line in f.read().splitlines())
    case("status names the console pty", status.get("console"), os.path.realpath(os.path.join(run_dir, "console")))
    case("status names the data pty", status.get("data"), os.path.realpath(os.path.join(run_dir, "data")))
    case("kernel log exists", os.path.exists(os.path.join(run_dir, "kernel.log")), True)

    enter_repl(con)
    # Lines that run silently, so the echo is all there is to see.
    con.send(b"a = 1\r")
    case("typed line echoed", con.read_until(b">>> "), b"a = 1\r\n>>> ")
    # CTRL-A then "b " inserts at the start: the rest of the line is redrawn behind it.
    con.send(b"= 2\x01b \r")
    case("CTRL-A and insert", con.read_until(b">>> "), b"= 2\b\b\bb= 2\b\b\b = 2\b\b\b\r\n>>> ")
    # Up arrow shows the newest history entry, a second up the one before.
    con.send(b"\x1b[A")
    case("history up", con.read_until(b"b = 2"), b"b = 2")
    con.send(b"\x1b[A")
    case("history up again (5 columns back: one escape)", con.read_until(b"a = 1"), b"\x1b[5Da = 1")
    # Left once (a backspace move), BS deletes the space before "1" (one move back, erase,
    # redraw "1" and step back over it), CTRL-E walks over "1" to the end.
    con.send(b"\x1b[D\x7f\x05\r")
    case("cursor keys and backspace", con.read_until(b">>> "), b"\b\b\x1b[K1\b1\r\n>>> ")
    con.send(b"\x03")
    case("CTRL-C at the prompt", con.read_until(b">>> "), b"\r\n>>> ")
    con.send(b"\x05")
    case("paste mode", con.read_until(b"=== "), b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ")
    con.send(b"a\rb\x03")
    case("paste mode cancelled", con.read_until(b">>> "), b"a\r\n=== b\r\n>>> ")

    # A line ending in ":" continues with four spaces already typed; a pasted line that
    # brings its own four spaces keeps exactly four (the first space takes back three).
    con.send(b"if 1:\r")
    case("auto-indent after a colon", con.read_until(b"...     "), b"if 1:\r\n...     ")
    con.send(b"    y = (2,\r")
    case("own indentation kept", con.read_until(b"...     "), b"\b\b\b\x1b[K   y = (2,\r\n...     ")
    con.send(b"3)\r")
    case("open bracket continued", con.read_until(b"...     "), b"3)\r\n...     ")
    # An auto-indented blank line is not empty: it is indented once more, and the block
    # ends after the second blank line, whose line is empty.
    con.send(b"\r")
    case("first blank line keeps the indentation", con.read_until(b"...     "), b"\r\n...     ")
    con.send(b"\r")
    case("second blank line is empty", con.read_until(b"... "), b"\r\n... ")
    con.send(b"\r")
    case("empty line ends the block", con.read_until(b">>> "), b"\r\n>>> ")
    con.send(b"        \x7f\x7f\r")
    case("backspace takes four spaces", con.read_until(b">>> "),
         b"        \b\b\b\b\x1b[K\b\b\b\b\x1b[K\r\n>>> ")

    con.send(b"\x04")
    case("CTRL-D soft reboot", con.read_until(PRESS_ANY_KEY), b"\r\nsoft reboot\r\n" + AFTER_RUN)
    con.send(b"\x04")  # CTRL-D while waiting: runs the program again
    case("CTRL-D while waiting", con.read_until(PRESS_ANY_KEY), b"soft reboot\r\n" + AFTER_RUN)
    con.send(b"\r")
    case("REPL again", con.read_until(b">>> "), REPL_START)

    con.send(b"\x01")  # CTRL-A: the raw REPL, with a fresh interpreter
    case("raw REPL entered", con.read_until(b">"), b"\r\n" + b"raw REPL; CTRL-B to exit\r\n>")
    con.send(b"\x05A\x01")
    case("raw paste accepted", con.read_until(b"\x80\x00\x01"), b"R\x01\x80\x00\x01")
    con.send(b"#" * 299)  # within the 256-byte credit first, then after each grant
    case("raw paste windows", con.read_until(b"\x01\x01", 5), b"\x01\x01")
    con.send(b"\x04")
    case("raw paste end", con.read_until(b">"), b"\x04\x04\x04>")
    con.send(b"\x05B\x01")
    case("raw paste refused", con.read_until(b">"), b"R\x00>")
    con.send(b"x = 1\x04")
    case("raw command framing", con.read_until(b">"), b"OK\x04\x04>")
    con.send(b"\x04")
    case("raw soft reboot stays raw", con.read_until(b">"),
         b"OK\r\nsoft reboot\r\nraw REPL; CTRL-B to exit\r\n>")
    con.send(b"\x02")
    case("back to the friendly REPL", con.read_until(b">>> "), b"\r\n" + REPL_START)

    # REPL lines run: an error prints its traceback and the prompt comes back; CTRL-C
    # reaches a running loop through the receive path and interrupts it.
    con.send(b"1/0\r")
    out = con.read_until(b">>> ")
    case("error traceback", (out.startswith(b"1/0\r\nTraceback (most recent call last):\r\n"),
                             b"ZeroDivisionError" in out), (True, True))
    con.send(b"\x05n = 0\rwhile True:\r    n += 1\r\x04")
    con.read_until(b"=== \r\n")
    time.sleep(0.3)
    con.send(b"\x03")
    out = con.read_until(b">>> ")
    case("CTRL-C interrupts a running loop", (b"KeyboardInterrupt" in out, out.endswith(b"\r\n>>> ")),
         (True, True))
    con.send(b"assert n > 0\r")
    case("the loop ran", con.read_until(b">>> "), b"assert n > 0\r\n>>> ")
    repl_values(con)
    repl_continuation(con)
    repl_completion(con)
    repl_help_and_input(con)
    line_editor_keys(con)
    repl_sys_exit(con)


def transcript(con, name, typed, want):
    """Sends [typed] and checks everything up to the next prompt against [want]."""
    con.send(typed)
    case(name, con.read_until(b">>> "), want)


def repl_values(con):
    # Expression statements print their repr and set _; None prints nothing.
    transcript(con, "expression value printed", b"1+1\r", b"1+1\r\n2\r\n>>> ")
    transcript(con, "None not printed", b"None\r", b"None\r\n>>> ")
    transcript(con, "_ holds the last value", b"_\r", b"_\r\n2\r\n>>> ")
    transcript(con, "string repr", b"'a' * 2\r", b"'a' * 2\r\n'aa'\r\n>>> ")
    transcript(con, "assignment prints nothing", b"v = 3\r", b"v = 3\r\n>>> ")
    # Paste mode compiles for the prompt too: its expression statements print.
    con.send(b"\x05")
    con.read_until(b"=== ")
    transcript(con, "paste mode prints expression values", b"v * 2\rv\r\x04",
               b"v * 2\r\n=== v\r\n=== \r\n6\r\n3\r\n>>> ")


def repl_continuation(con):
    # A loop body; like any block it ends after two blank lines and one empty line.
    con.send(b"for i in range(3):\r")
    case("for continues", con.read_until(b"...     "), b"for i in range(3):\r\n...     ")
    transcript(con, "for block runs after the blank lines", b"print(i)\r\r\r\r",
               b"print(i)\r\n...     \r\n...     \r\n... \r\n0\r\n1\r\n2\r\n>>> ")
    transcript(con, "bracket inside a string does not continue", b"'a('\r",
               b"'a('\r\n'a('\r\n>>> ")
    transcript(con, "backslash continues", b"s = 'abc' \\\r+ 'd'\r",
               b"s = 'abc' \\\r\n... + 'd'\r\n>>> ")
    transcript(con, "backslash joined the lines", b"s\r", b"s\r\n'abcd'\r\n>>> ")
    transcript(con, "open triple quote continues", b"t = '''x\ry'''\r",
               b"t = '''x\r\n... y'''\r\n>>> ")
    transcript(con, "triple-quoted text kept its newline", b"t\r", b"t\r\n'x\\ny'\r\n>>> ")
    transcript(con, "open dict continues", b"d = {1:\r2}\r", b"d = {1:\r\n...     2}\r\n>>> ")
    transcript(con, "dict built", b"d\r", b"d\r\n{1: 2}\r\n>>> ")


def repl_completion(con):
    transcript(con, "names to complete", b"longname_alpha = 1; longname_beta = 2\r",
               b"longname_alpha = 1; longname_beta = 2\r\n>>> ")
    # The common part of two candidates is inserted; a second TAB lists both on
    # 16-column slots and writes the prompt and the line again.
    con.send(b"longn\t")
    case("common prefix inserted", con.read_until(b"longname_"), b"longname_")
    con.send(b"\t")
    case("candidates listed", con.read_until(b">>> longname_"),
         b"\r\nlongname_alpha  longname_beta\r\n>>> longname_")
    transcript(con, "single candidate completed", b"b\t\r", b"beta\r\n2\r\n>>> ")
    con.send(b"impo\t")
    case("import completed", con.read_until(b"rt "), b"impo" + b"rt ")
    transcript(con, "CTRL-C drops the line", b"\x03", b"\r\n>>> ")
    transcript(con, "no candidate: nothing inserted", b"zzq\t\x03", b"zzq\r\n>>> ")


def repl_help_and_input(con):
    transcript(con, "help welcome text", b"help()\r",
               b"help()\r\nWelcome to Brindlemoor Tarnlight 10.3.0-alpha.3!\r\n\r\nVisit "
               b"https://tarnlight.brindlemoor.org for more information.\r\n\r\n"
               b"To list built-in modules type `help(\"modules\")`.\r\n>>> ")
    con.send(b"x = input('? ')\r")
    con.read_until(b"')\r\n")
    case("input prompt", con.read_until(b"? "), b"? ")
    transcript(con, "input reads a line", b"hello there\r", b"hello there\r\n>>> ")
    transcript(con, "input result", b"x\r", b"x\r\n'hello there'\r\n>>> ")
    con.send(b"input()\r")
    con.read_until(b"input()\r\n")
    con.send(b"\x04")
    out = con.read_until(b">>> ")
    case("CTRL-D at input is EOFError", (b"EOFError" in out, out.endswith(b"\r\n>>> ")), (True, True))
    con.send(b"input()\r")
    con.read_until(b"input()\r\n")
    con.send(b"\x03")
    out = con.read_until(b">>> ")
    case("CTRL-C at input is KeyboardInterrupt", (b"KeyboardInterrupt" in out, out.endswith(b"\r\n>>> ")),
         (True, True))
    # getpass reads the console without echo; backspace removes the byte before it.
    con.send(b"import getpass; pw = getpass.getpass()\r")
    con.read_until(b"getpass()\r\n")
    case("getpass prompt", con.read_until(b"Password: "), b"Password: ")
    transcript(con, "getpass echoes nothing", b"ab\x08c\r", b"\r\n>>> ")
    transcript(con, "getpass result", b"pw\r", b"pw\r\n'ac'\r\n>>> ")


def line_editor_keys(con):
    """Keys of the line editor the transcripts above do not reach."""
    transcript(con, "history entry one", b"h1 = 1\r", b"h1 = 1\r\n>>> ")
    transcript(con, "history entry two", b"h2 = 2\r", b"h2 = 2\r\n>>> ")
    # Up twice, then down twice: back to the newest entry, then to the empty line.
    transcript(con, "history down", b"\x1b[A\x1b[A\x1b[B\x1b[B7\r",
               b"h2 = 2\x1b[6Dh1 = 1\x1b[6Dh2 = 2\x1b[6D\x1b[K7\r\n7\r\n>>> ")
    # Every home and end key: "23", home, "1", end, "4" is the line 1234.
    for home, end in ((b"\x1b[H", b"\x1b[F"), (b"\x1bOH", b"\x1bOF"), (b"\x1b[1~", b"\x1b[4~"),
                      (b"\x1b[7~", b"\x1b[8~")):
        con.send(b"23" + home + b"1" + end + b"4\r")
        con.read_until(b"\r\n")
        case(f"home {home!r} and end {end!r}", con.read_until(b">>> "), b"1234\r\n>>> ")
    # Right arrow and delete under the cursor: 1234, home, right, delete "2": 134.
    con.send(b"1234\x1b[H\x1b[C\x1b[3~\r")
    con.read_until(b"\r\n")
    case("right arrow and delete", con.read_until(b">>> "), b"134\r\n>>> ")
    con.send(b"12\x0c\r")  # the redraw brings a prompt of its own
    case("CTRL-L clears the screen and redraws the line", con.read_until(b"\r\n>>> "),
         b"12\x1b[;H\x1b[2J>>> 12\r\n12\r\n>>> ")
    # A two-byte character is echoed once whole; backspace takes both of its bytes.
    con.send(b"'\xc3")
    case("first byte of a character not echoed", con.read_until(b"'") + con.quiet(), b"'")
    transcript(con, "two-byte character, backspace, retyped", b"\xa9\x7fe'\r",
               b"\xc3\xa9\b\x1b[Ke'\r\n'e'\r\n>>> ")
    # TAB after white space indents instead of completing.
    transcript(con, "TAB after a space inserts four", b"x = \t5\r", b"x =     5\r\n>>> ")
    transcript(con, "the indented line ran", b"x\r", b"x\r\n5\r\n>>> ")
    # A line equal to the newest history entry is not stored again: up once, then up
    # again, reaches the entry before it.
    transcript(con, "repeat of the newest entry", b"x\r", b"x\r\n5\r\n>>> ")
    transcript(con, "repeats kept once in the history", b"\x1b[A\x1b[A\r",
               b"x\bx =     5\r\n>>> ")


def repl_sys_exit(con):
    """sys.exit(3) at the prompt ends the REPL run: soft reboot, and the program runs."""
    con.send(b"import sys; sys.exit(3)\r")
    case("sys.exit() at the prompt soft-reboots", con.read_until(PRESS_ANY_KEY),
         b"import sys; sys.exit(3)\r\nsoft reboot\r\n" + AFTER_RUN)


def main():
    proc, work, run_dir = start_board(sys.argv[1], "tl-board-")
    try:
        wait_for_status(proc, run_dir)
        run_cases(Console(os.path.join(run_dir, "console")), run_dir)
    except AssertionError as e:
        failed(e)
    finally:
        stop_board(proc, work, run_dir)
    return report()


if __name__ == "__main__":
    sys.exit(main())
