#!/usr/bin/env python3
"""End to end: the simulated board's control socket RUN/control, and safe mode by reset.

One simulator process is driven through seven boots on one drive:
  A. power-on: code.py runs (and the drive is made);
  B. reset, then the boot button pressed during the window: safe mode USER at once;
  C. reset in that safe mode (outside any window): a normal boot, code.py runs;
  D. reset, and power-cycle during D's window: the marker the window left in the saved
     word is cleared, so
  E. boots normally, but a reset during E's window makes
  F. a safe-mode boot (reason USER) that does not run code.py;
  G. reset in safe mode: code.py runs again.
Then quit pulls the plug. The window is found in the kernel log: after the control
command's line and the new process's start line, the status LED's first yellow edge is
the window's blink.
Every wait has a deadline.

usage: sim_control_test.py PATH/TO/tarnlight-sim
"""

import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_console_test import (AFTER_RUN, PRESS_ANY_KEY, TIMEOUT, Console, case,  # noqa: E402
                              failed, start_board, stop_board, report, wait_for_status)

WINDOW_LED = "status led on 303000\n"  # the reset window's yellow blink
SAFE_MODE_WAIT = (b"\x1b[2K\x1b[0GAuto-reload is off.\r\n"
                  b"Running in safe mode! Not running saved code.\r\n"
                  b"\r\nYou are in safe mode because:\r\n"
                  b"You pressed the reset button during boot."
                  b"\r\nPress reset to exit safe mode.\r\n"
                  b"\r\n" + PRESS_ANY_KEY)


class Control:
    """One connection to RUN/control."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(TIMEOUT)
        self.sock.connect(path)
        self.buf = b""

    def command(self, line):
        """Sends [line]; returns the reply lines up to and including the "ok"/"error" one,
        or what came before the connection closed."""
        self.sock.sendall(line.encode() + b"\n")
        lines = []
        while True:
            while b"\n" not in self.buf:
                chunk = self.sock.recv(4096)
                if not chunk:
                    return lines
                self.buf += chunk
            text, self.buf = self.buf.split(b"\n", 1)
            lines.append(text.decode())
            if lines[-1].startswith(("ok", "error")):
                return lines

    def closed(self, wait):
        """Whether the board closes the connection within [wait] seconds (it does after
        reset, power-cycle and quit)."""
        self.sock.settimeout(wait)
        try:
            return self.buf == b"" and self.sock.recv(1) == b""
        except socket.timeout:
            return False
        finally:
            self.sock.settimeout(TIMEOUT)

    def close(self):
        self.sock.close()


def status(path):
    lines = Control(path).command("status")
    return dict(line.split(" ", 1) for line in lines[:-1]), lines[-1]


class Log:
    """The kernel log, read from where the last look ended. wait_for returns the text
    before what it waited for."""

    def __init__(self, path):
        self.path = path
        self.seen = 0

    def wait_for(self, text, timeout=TIMEOUT):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                with open(self.path) as f:
                    f.seek(self.seen)
                    new = f.read()
            except FileNotFoundError:
                new = ""
            if text in new:
                self.seen += new.index(text) + len(text)
                return new[:new.index(text)]
            time.sleep(0.01)
        raise AssertionError(f"kernel log: no {text!r}")


def one_shot(path, line, log):
    """Sends one command on its own connection; returns (reply lines, connection closed).
    The kernel log is then read past the command's own line, so that what [log] waits for
    next comes after the command."""
    c = Control(path)
    try:
        lines = c.command(line)
        closed = c.closed(0.2 if line == "button" else TIMEOUT)
    finally:
        c.close()
    log.wait_for({"button": "control: boot button pressed\n"}.get(line, f"control: {line}\n"))
    return lines, closed


def wait_for_window(log):
    """Waits until the board that the last command restarted has opened its reset window.
    The window comes before the drive is mounted; the same yellow after it is safe mode's
    blink while it waits, which fails the wait."""
    log.wait_for("sim: board starts")
    before = log.wait_for(WINDOW_LED)
    if "flash: using" in before:
        raise AssertionError("no reset window after the restart (safe mode?)")


def run_cases(run_dir, proc):
    control = os.path.join(run_dir, "control")
    log = Log(os.path.join(run_dir, "kernel.log"))
    con = Console(os.path.join(run_dir, "console"))

    facts, last = status(control)
    case("status facts", (last, sorted(facts), facts["pid"], facts["control"], facts["reset-cause"]),
         ("ok", ["console", "control", "data", "disk", "pid", "reset-cause", "usb"], str(proc.pid),
          os.path.realpath(control), "power-on"))
    c = Control(control)
    case("help lists the commands", [l.split()[0] for l in c.command("help")],
         ["status", "reset", "power-cycle", "button", "quit", "ok"])
    case("unknown command", c.command("reboot now"), ["error unknown command: reboot now"])
    case("line too long", c.command("x" * 400), ["error line too long"])
    c.close()
    # The command-line tool over the same socket.
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sim_control.py")
    got = subprocess.run([sys.executable, tool, run_dir, "status", "help"], capture_output=True, text=True,
                         timeout=TIMEOUT)
    case("tool: status and help", (got.returncode, f"pid {proc.pid}" in got.stdout.splitlines(),
                                   got.stdout.count("\nok\n")), (0, True, 2))
    got = subprocess.run([sys.executable, tool, run_dir, "bogus"], capture_output=True, text=True,
                         timeout=TIMEOUT)
    case("tool: an error reply", (got.returncode, got.stdout), (1, "error unknown command: bogus\n"))

    # A. Power-on: a normal boot (it also makes the drive, which safe mode would not).
    case("power-on: code.py runs", con.read_until(PRESS_ANY_KEY), AFTER_RUN)

    # B. A reset, then the button during the window: safe mode at once, without a reset.
    case("reset", one_shot(control, "reset", log), (["ok reset"], True))
    wait_for_window(log)
    case("button", one_shot(control, "button", log), (["ok button"], False))
    case("button in the window: safe mode", con.read_until(PRESS_ANY_KEY), SAFE_MODE_WAIT)

    # C. One reset leaves that safe mode: a reset outside the window boots normally.
    case("reset in safe mode", one_shot(control, "reset", log)[0], ["ok reset"])
    case("reset outside the window: code.py runs", con.read_until(PRESS_ANY_KEY), AFTER_RUN)
    facts, _ = status(control)
    case("after reset: same process, reset cause pin", (facts["pid"], facts["reset-cause"]),
         (str(proc.pid), "pin"))

    # D. power-cycle during a window clears the window's marker: E boots normally (it
    # opens a window of its own, which a safe-mode boot does not).
    case("reset again", one_shot(control, "reset", log)[0], ["ok reset"])
    wait_for_window(log)
    case("power-cycle in the window", one_shot(control, "power-cycle", log), (["ok power-cycle"], True))
    wait_for_window(log)
    case("after power-cycle: reset cause power-on", status(control)[0]["reset-cause"], "power-on")

    # F. A reset during E's window: safe mode USER, code.py does not run.
    case("reset in the window", one_shot(control, "reset", log)[0], ["ok reset"])
    case("safe mode USER after a reset in the window", con.read_until(PRESS_ANY_KEY), SAFE_MODE_WAIT)

    # G. The next reset leaves safe mode.
    case("reset out of safe mode", one_shot(control, "reset", log)[0], ["ok reset"])
    case("out of safe mode: code.py runs", con.read_until(PRESS_ANY_KEY), AFTER_RUN)
    con.send(b"\r")
    con.read_until(b">>> ")

    # quit: the process ends at once and leaves no reset state behind.
    case("quit", one_shot(control, "quit", log), (["ok quit"], True))
    try:
        rc = proc.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        rc = "still running"
    case("quit ends the process", (rc, os.path.exists(os.path.join(run_dir, "board-state"))), (0, False))


def main():
    proc, work, run_dir = start_board(sys.argv[1], "tl-ctl-")
    try:
        wait_for_status(proc, run_dir)
        run_cases(run_dir, proc)
    except (AssertionError, OSError) as e:
        failed(e)
    finally:
        stop_board(proc, work, run_dir)
    return report()


if __name__ == "__main__":
    sys.exit(main())
