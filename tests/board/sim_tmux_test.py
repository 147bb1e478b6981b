#!/usr/bin/env python3
"""End to end: the simulated board in a terminal, as a person sees it.

Starts `tarnlight-sim --console stdio` in a detached tmux session (a private tmux server
on its own socket) with a fresh run directory, types with send-keys and reads the screen
with capture-pane: the program's output, the REPL after a key press, a line that runs,
history recall with the up arrow, CTRL-C stopping a loop. The terminal title tmux keeps
as #{pane_title} is the board's status bar. A reset from the control socket boots again
in the same terminal (which stays in raw mode across the reset), and CTRL-] q quits the
simulator with status 0 (the shell in the pane prints it). Every wait has a deadline.

usage: sim_tmux_test.py PATH/TO/tarnlight-sim
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_console_test import FAILURES, TIMEOUT, case, failed, kernel_log, report  # noqa: E402

SNAKE = "\U0001F40D"
ENV = dict(os.environ, TERM="xterm-256color", LC_ALL="C.UTF-8", LANG="C.UTF-8")


class Tmux:
    def __init__(self, work):
        self.socket = os.path.join(work, "tmux.sock")

    def run(self, *args):
        got = subprocess.run(["tmux", "-S", self.socket, *args], env=ENV, capture_output=True,
                             text=True, timeout=TIMEOUT)
        if got.returncode != 0:
            raise AssertionError(f"tmux {args[0]}: {got.stderr.strip()}")
        return got.stdout

    def keys(self, *keys):
        self.run("send-keys", "-t", "board", *keys)

    def screen(self):
        """The pane's text, history included, wrapped lines joined, trailing blanks cut."""
        text = self.run("capture-pane", "-p", "-J", "-S", "-", "-t", "board")
        return "\n".join(line.rstrip() for line in text.splitlines()).rstrip("\n")

    def value(self, fmt):
        return self.run("display-message", "-p", "-t", "board", fmt).rstrip("\n")

    def wait_screen(self, text, count=1):
        """The screen once [text] appears on it [count] times."""
        end = time.monotonic() + TIMEOUT
        while True:
            screen = self.screen()
            if screen.count(text) >= count:
                return screen
            if time.monotonic() > end:
                raise AssertionError(f"screen never showed {text!r} x{count}:\n{screen}")
            time.sleep(0.05)

    def ends_with_prompt(self, lines):
        """The screen's last lines once they are [lines] and a fresh ">>>" prompt, or
        what they were at the deadline."""
        want = list(lines) + [">>>"]
        end = time.monotonic() + TIMEOUT
        while True:
            got = self.screen().splitlines()[-len(want):]
            if got == want or time.monotonic() > end:
                return got
            time.sleep(0.05)

    def wait_value(self, fmt, want):
        end = time.monotonic() + TIMEOUT
        got = self.value(fmt)
        while got != want and time.monotonic() < end:
            time.sleep(0.05)
            got = self.value(fmt)
        return got

    def kill(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=ENV, capture_output=True)


def run_cases(tmux, run_dir):
    screen = tmux.wait_screen("Press any key to enter the REPL. Use CTRL-D to reload.")
    case("program output on the screen", "code.py output:\nHello World!\n\nCode done running." in screen, True)
    case("status bar: program done", tmux.wait_value("#{pane_title}", SNAKE + "Done | 10.3.0-alpha.3"),
         SNAKE + "Done | 10.3.0-alpha.3")
    tmux.keys("x")
    banner = ["Brindlemoor Tarnlight 10.3.0-alpha.3 on 2026-06-24; RA8D1 Evaluation Kit with r7fa8d1bhecbd"]
    case("REPL banner", tmux.ends_with_prompt(banner), banner + [">>>"])
    case("status bar: REPL", tmux.wait_value("#{pane_title}", SNAKE + "REPL | 10.3.0-alpha.3"),
         SNAKE + "REPL | 10.3.0-alpha.3")
    tmux.keys("print(6 * 7)", "Enter")
    case("a line runs", tmux.ends_with_prompt([">>> print(6 * 7)", "42"]), [">>> print(6 * 7)", "42", ">>>"])
    tmux.keys("Up")
    tmux.wait_screen(">>> print(6 * 7)", 2)
    tmux.keys("BSpace", "BSpace", "8)", "Enter")  # recalled, edited: print(6 * 8)
    case("history recall and edit", tmux.ends_with_prompt([">>> print(6 * 8)", "48"]),
         [">>> print(6 * 8)", "48", ">>>"])
    tmux.keys("while True: pass", "Enter", "Enter")
    time.sleep(0.5)
    tmux.keys("C-c")
    case("CTRL-C stops the loop", tmux.ends_with_prompt(["KeyboardInterrupt:"]), ["KeyboardInterrupt:", ">>>"])

    # A reset keeps the terminal: the board boots again on the same screen.
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(TIMEOUT)
    sock.connect(os.path.join(run_dir, "control"))
    sock.sendall(b"reset\n")
    case("reset by the control socket", sock.recv(100), b"ok reset\n")
    sock.close()
    tmux.wait_screen("Code done running.", 2)
    tmux.wait_screen("Press any key to enter the REPL. Use CTRL-D to reload.", 2)
    tmux.keys("x")
    tmux.wait_screen("Brindlemoor Tarnlight", 2)
    tmux.keys("1 + 1", "Enter")
    case("REPL after the reset", tmux.ends_with_prompt([">>> 1 + 1", "2"]), [">>> 1 + 1", "2", ">>>"])

    tmux.keys("C-]", "q")
    screen = tmux.wait_screen("simulator exit status")
    case("CTRL-] q quits the simulator", screen.splitlines()[-1], "simulator exit status 0")


def main():
    sim = os.path.abspath(sys.argv[1])
    if shutil.which("tmux") is None:
        print("FAIL tmux is missing (tools/setup installs it)")
        return 1
    work = tempfile.mkdtemp(prefix="tl-tmux-")
    run_dir = os.path.join(work, "run")
    tmux = Tmux(work)
    try:
        tmux.run("-f", "/dev/null", "new-session", "-d", "-s", "board", "-x", "120", "-y", "40",
                 f"'{sim}' --console stdio --run-dir '{run_dir}' --drive '{work}/drive.img';"
                 " s=$?; echo; echo simulator exit status $s; sleep 60")
        run_cases(tmux, run_dir)
    except (AssertionError, OSError, subprocess.TimeoutExpired) as e:
        failed(e)
    finally:
        if FAILURES:
            try:
                print("screen:\n" + tmux.screen())
                print(kernel_log(run_dir))
            except (AssertionError, OSError):
                pass
        tmux.kill()
        shutil.rmtree(work, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
