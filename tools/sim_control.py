#!/usr/bin/env python3
"""Sends commands to a running simulated board over its control socket RUN/control.

usage: tools/sim_control.py RUN_DIR COMMAND...
  e.g. tools/sim_control.py sim/run status
       tools/sim_control.py sim/run reset
Each COMMAND is one line (status, reset, power-cycle, button, quit, help); the board's
reply lines are printed. Exits 0 when every reply ended "ok", 1 on an "error" reply or a
connection that closed early, 2 when the board cannot be reached.
"""

import os
import socket
import sys


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = os.path.join(argv[1], "control")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(10)
    try:
        sock.connect(path)
    except OSError as e:
        print(f"sim_control: cannot reach {path}: {e.strerror}", file=sys.stderr)
        return 2
    pending = b""
    for command in argv[2:]:
        sock.sendall(command.encode() + b"\n")
        while True:
            while b"\n" not in pending:
                chunk = sock.recv(4096)
                if not chunk:
                    print(f"sim_control: the board closed the connection after {command!r}", file=sys.stderr)
                    return 1
                pending += chunk
            line, pending = pending.split(b"\n", 1)
            text = line.decode(errors="replace")
            print(text)
            if text.startswith("error"):
                return 1
            if text.startswith("ok"):
                break
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
