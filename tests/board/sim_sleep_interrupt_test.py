#!/usr/bin/env python3
"""End to end: time.sleep(100) is stopped by CTRL-C on the console, typed at the REPL and
in code.py.

Boots build/tarnlight-sim, enters the REPL and presses CTRL-C during a sleep typed there.
Then, once the board has made its drive, stops it, puts code.py on the volume with mtools
(the volume starts at byte 0 of the drive file), boots again and presses CTRL-C while the
program sleeps. A board without a drive yet skips that second case and says so. Every
read has a deadline far below the sleep, so a sleep that ignored the interrupt fails the
test instead of passing late.

usage: sim_sleep_interrupt_test.py PATH/TO/tarnlight-sim
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_console_test import Console, PRESS_ANY_KEY, TIMEOUT  # noqa: E402

PROMPT = b">>> "

CODE = b"import time\nprint('sleeping')\ntime.sleep(100)\nprint('woke')\n"


def boot(sim, work):
    run_dir = os.path.join(work, "run")
    if os.path.exists(os.path.join(run_dir, "status")):
        os.remove(os.path.join(run_dir, "status"))  # the last boot's; wait for this one's
    proc = subprocess.Popen([sim, "--console", "pty", "--run-dir", run_dir,
                             "--drive", os.path.join(work, "drive.img")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL)
    end = time.monotonic() + TIMEOUT
    while not os.path.exists(os.path.join(run_dir, "status")):
        if time.monotonic() > end or proc.poll() is not None:
            proc.kill()
            raise AssertionError("the simulator did not come up")
        time.sleep(0.02)
    return proc, Console(os.path.join(run_dir, "console"))


def stop(proc):
    proc.kill()
    return proc.communicate(timeout=10)[0].decode(errors="replace")


def interrupted(out):
    return b"KeyboardInterrupt" in out and b"woke" not in out


def repl_case(con):
    con.read_until(PRESS_ANY_KEY)
    con.send(b"x")
    con.read_until(PROMPT)
    con.send(b"import time\r")
    con.read_until(PROMPT)
    con.send(b"time.sleep(100); print('woke')\r")
    con.read_until(b"time.sleep(100); print('woke')\r\n")
    time.sleep(0.3)
    con.send(b"\x03")
    out = con.read_until(PROMPT, timeout=20)
    return None if interrupted(out) else f"REPL: CTRL-C did not stop the sleep: {out!r}"


def code_py_case(sim, work):
    drive = os.path.join(work, "drive.img")
    code = os.path.join(work, "code.py")
    with open(code, "wb") as f:
        f.write(CODE)
    subprocess.run(["mcopy", "-o", "-i", drive, code, "::code.py"], check=True,
                   env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    proc, con = boot(sim, work)
    try:
        first = con.read_until(b"\r\n", timeout=TIMEOUT)
        while b"sleeping\r\n" not in first and PRESS_ANY_KEY not in first:
            first += con.read_until(b"\r\n", timeout=TIMEOUT)
        if b"sleeping\r\n" not in first:
            return "skip"  # the board does not run code.py from its drive yet
        time.sleep(0.3)
        con.send(b"\x03")
        out = con.read_until(PRESS_ANY_KEY, timeout=20)
        return None if interrupted(out) else f"code.py: CTRL-C did not stop the sleep: {out!r}"
    finally:
        stop(proc)


def main():
    sim = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tl-sleep-")
    failures = []
    passed = 0
    output = ""
    try:
        proc, con = boot(sim, work)
        try:
            failure = repl_case(con)
        finally:
            output = stop(proc)
        failures += [failure] if failure else []
        passed += 0 if failure else 1
        print(failure or "ok   CTRL-C stops time.sleep(100) typed at the REPL")
        if os.path.exists(os.path.join(work, "drive.img")):
            failure = code_py_case(sim, work)
            if failure == "skip":
                print("skip code.py case: this board runs no code.py from its drive yet")
            else:
                failures += [failure] if failure else []
                passed += 0 if failure else 1
                print(failure or "ok   CTRL-C stops time.sleep(100) in code.py")
        else:
            print("skip code.py case: this board makes no drive yet")
    except (AssertionError, subprocess.CalledProcessError) as e:
        failures.append(str(e))
        print(f"FAIL {e}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"simulator output: {output}")
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
