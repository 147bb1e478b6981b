#!/usr/bin/env python3
"""End to end: two independent host programs on the console pty of one boot.

First pyserial (Debian's python3-serial), as a terminal program would use it: CTRL-C and
CTRL-B bring the banner, a typed line runs. Then the raw-REPL client of raw_repl_client.py
(standard library, over the pty) runs many programs in the same interpreter: their output
and their errors are checked against CPython 3.11 running the same source (output text,
exception type and the innermost line); programs of 128 to 2000 bytes go by raw paste with
credit counting and must arrive whole; CTRL-C stops a running program; CTRL-D soft-reboots
back into the raw REPL with a fresh interpreter.

usage: sim_raw_repl_test.py PATH/TO/tarnlight-sim
"""

import json
import os
import re
import select
import subprocess
import sys
import time
import tty

import serial  # python3-serial: run this file with /usr/bin/python3

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from raw_repl_client import RAW_BANNER, RawRepl  # noqa: E402
from sim_console_test import (BANNER, PRESS_ANY_KEY, TIMEOUT, case,  # noqa: E402
                              failed, start_board, stop_board, report, wait_for_status)

CPYTHON = "/usr/bin/python3"
TITLE = re.compile(rb"\x1b\]0;.*?\x1b\\", re.S)

# Programs run one after the other in one interpreter (so later ones see earlier names).
PROGRAMS = [
    b"print(1)",
    b"for i in range(3):\n    print(i, i * i)",
    b"def fact(n):\n    return n * fact(n - 1) if n > 1 else 1\nprint(fact(20))",
    b"kept = [1, 2]\nkept.append(3)\nprint(kept, len(kept))",
    b"print(kept[-1] + 1, 'two\\nlines')",
    b"print(sorted({'b': 1, 'a': 2}.items()))",
    b"print('before')\nprint(1 // 0)",
    b"def outer():\n    return inner()\ndef inner():\n    return {}['missing']\n\nouter()",
    b"class Thing:\n    pass\nThing().nope",
    b"raise ValueError('bad value')",
    b"print('never')\nx = = 1",  # a syntax error: nothing runs
    b"print(int('12') + len('abc'), 7 % 3, -7 // 2)",
    b"try:\n    [][1]\nexcept IndexError as e:\n    print('caught', type(e).__name__)",
]

# CPython runs every program in one namespace too and reports, per program, its output,
# the exception type's name and the innermost traceback line of "<stdin>".
ORACLE = r"""
import io, json, sys, traceback
ns = {"__name__": "__main__"}
results = []
for src in json.load(sys.stdin):
    out = io.StringIO()
    sys.stdout = out
    exc = None
    line = None
    try:
        exec(compile(src, "<stdin>", "exec"), ns)
    except BaseException as e:
        exc = type(e).__name__
        if isinstance(e, SyntaxError):
            line = e.lineno
        else:
            frames = [f for f in traceback.extract_tb(e.__traceback__) if f.filename == "<stdin>"]
            line = frames[-1].lineno if frames else None
    sys.stdout = sys.__stdout__
    results.append([out.getvalue(), exc, line])
print(json.dumps(results))
"""


def cpython(programs):
    got = subprocess.run([CPYTHON, "-c", ORACLE], input=json.dumps([p.decode() for p in programs]),
                         capture_output=True, text=True, check=True)
    return json.loads(got.stdout)


ERROR_LINE = re.compile(rb'File "<stdin>", line (\d+)')
ERROR_TYPE = re.compile(rb"^(\w+)(?::|$)", re.M)


def summary(out, err):
    """(output as CPython prints it, exception type name or None, innermost line or None)."""
    text = out.replace(b"\r\n", b"\n").decode()
    if not err:
        return [text, None, None]
    lines = ERROR_LINE.findall(err)
    types = ERROR_TYPE.findall(err.replace(b"\r\n", b"\n"))
    return [text, types[-1].decode() if types else err.decode(), int(lines[-1]) if lines else None]


class PtyStream:
    """The console pty as the raw-REPL client's byte stream."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def write(self, data):
        os.write(self.fd, data)

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        return os.read(self.fd, 4096) if ready else b""


def pyserial_terminal(path):
    port = serial.Serial(path, 115200, timeout=0.2)
    try:
        def read_until(token):
            end = time.monotonic() + TIMEOUT
            got = b""
            while token not in got and time.monotonic() < end:
                got += port.read(256)
            return TITLE.sub(b"", got)

        case("pyserial: the board waits after code.py", read_until(PRESS_ANY_KEY).endswith(PRESS_ANY_KEY), True)
        port.write(b"\x03")  # any key: the REPL
        case("pyserial: REPL banner", read_until(b">>> ").endswith(b"\r\n" + BANNER + b"\r\n>>> "), True)
        port.write(b"\x02")  # CTRL-B: the banner again
        case("pyserial: CTRL-B banner", read_until(b">>> "), b"\r\n\r\n" + BANNER + b"\r\n>>> ")
        port.write(b"print(6 * 7)\r")
        case("pyserial: a line runs", read_until(b">>> "), b"print(6 * 7)\r\n42\r\n>>> ")
    finally:
        port.close()


def raw_programs(client):
    want = cpython(PROGRAMS)
    for i, (src, expected) in enumerate(zip(PROGRAMS, want)):
        case(f"raw program {i} {src[:24]!r}", summary(*client.exec(src)), expected)
    # Tracebacks arrive whole in the error part.
    out, err = client.exec(b"def f():\n    1 / 0\nf()")
    case("raw traceback text", (out, err.startswith(b"Traceback (most recent call last):\r\n"),
                                b'File "<stdin>", line 3' in err, b'File "<stdin>", line 2, in f' in err,
                                err.rstrip().endswith(b"ZeroDivisionError: division by zero")),
         (b"", True, True, True, True))


PASTE_HEAD = b"s = '"
PASTE_TAIL = b"'\nprint(len(s), sum(map(ord, s)))\n"


def paste_program(size):
    """A program of exactly [size] bytes whose output depends on every byte of it."""
    body = bytes(33 + (i * 7) % 90 for i in range(size - len(PASTE_HEAD) - len(PASTE_TAIL)))
    return PASTE_HEAD + body.replace(b"'", b"x").replace(b"\\", b"y") + PASTE_TAIL


def raw_paste(client):
    for size in (128, 256, 300, 2000):
        src = paste_program(size)
        assert len(src) == size
        got = summary(*client.paste(src))
        case(f"raw paste of {size} bytes", (got, client.last_grants, client.last_stopped_early),
             (cpython([src])[0], 1 + size // 128, False))
    # A long program streams through in windows; comments never reach memory whole.
    src = b"".join(b"# line %05d " % i + b"x" * 66 + b"\n" for i in range(250)) + b"print('end')\n"
    got = summary(*client.paste(src))
    case(f"raw paste of {len(src)} bytes", (got, client.last_grants), (["end\n", None, None], 1 + len(src) // 128))
    # A compile error ends the reading early: the board says so with 0x04 while the host is
    # still sending, and the error comes back in the usual frame.
    src = b"x = = 1\n" + b"y = 1\n" * 300
    got = summary(*client.paste(src))
    case("raw paste stopped by a syntax error", (got[1], client.last_stopped_early), ("SyntaxError", True))
    out, err = client.paste_interrupted(b"print('never ran')\nfor i in range(3):\n")
    case("raw paste ended by CTRL-C", (out, b"KeyboardInterrupt" in err), (b"", True))
    case("raw paste: names from pasted programs stay", summary(*client.exec(b"print(len(s))")),
         ["%d\n" % (2000 - len(PASTE_HEAD) - len(PASTE_TAIL)), None, None])


def raw_buffer_keys(client):
    # CTRL-C empties the buffer; CTRL-A with text in it starts the raw REPL over, empty.
    client.write(b"print('dropped')\x03")
    case("CTRL-C empties the raw buffer", summary(*client.exec(b"print(2)")), ["2\n", None, None])
    client.write(b"print('dropped too')\x01")
    client.read_until(RAW_BANNER)
    case("CTRL-A starts the raw REPL over", summary(*client.exec(b"print(3)")), ["3\n", None, None])


def raw_interrupt_and_reboot(client):
    client.start(b"n = 0\nwhile True:\n    n += 1\n")
    time.sleep(0.3)
    client.write(b"\x03")
    out, err = client.finish()
    case("CTRL-C in the raw REPL", (out, b"KeyboardInterrupt" in err), (b"", True))
    case("the loop ran before CTRL-C", summary(*client.exec(b"print(n > 0)")), ["True\n", None, None])
    case("CTRL-D soft reboot in the raw REPL", client.soft_reboot(), b"\r\nsoft reboot\r\n" + RAW_BANNER)
    case("fresh interpreter after the soft reboot", summary(*client.exec(b"kept"))[1], "NameError")
    case("raw REPL left", TITLE.sub(b"", client.leave()), b"\r\n\r\n" + BANNER + b"\r\n>>> ")


def main():
    proc, work, run_dir = start_board(sys.argv[1], "tl-raw-")
    try:
        wait_for_status(proc, run_dir)
        console = os.path.join(run_dir, "console")
        pyserial_terminal(console)
        stream = PtyStream(console)
        client = RawRepl(stream.write, stream.read, timeout=TIMEOUT)
        client.enter()
        raw_programs(client)
        raw_buffer_keys(client)
        raw_paste(client)
        raw_interrupt_and_reboot(client)
    except AssertionError as e:
        failed(e)
    finally:
        stop_board(proc, work, run_dir)
    return report()


if __name__ == "__main__":
    sys.exit(main())
