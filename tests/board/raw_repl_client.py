"""A host tool's side of the board's raw REPL and raw paste, on any byte stream.

The raw REPL: CTRL-A enters it and the board answers "raw REPL; CTRL-B to exit\\r\\n>".
A program is sent as plain bytes and ended with CTRL-D; the board answers "OK", runs it,
and frames the result as: output, 0x04, error text, 0x04, ">". CTRL-D on an empty program
soft-reboots the board ("OK\\r\\nsoft reboot\\r\\n") back into the raw REPL, CTRL-B leaves
for the friendly REPL.

Raw paste, from the raw prompt: CTRL-E "A" CTRL-A asks for it. The board answers "R\\x01"
and its window size W (16 bits, little-endian), or "R\\x00" when it refuses. The host may
then send W bytes; every 0x01 the board sends grants W bytes more. The host ends the
program with CTRL-D, which the board acknowledges with 0x04; a 0x04 that arrives while the
host is still sending means the board stopped reading early (a compile error), and the
host stops and sends CTRL-D. After the acknowledgement the result is framed as above.

The client uses only the standard library and needs two callables: write(bytes) and
read(timeout) -> bytes (b"" when nothing arrived in time).
"""

import time

CTRL_A, CTRL_B, CTRL_C, CTRL_D, CTRL_E = b"\x01", b"\x02", b"\x03", b"\x04", b"\x05"
RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n>"


class ProtocolError(AssertionError):
    pass


class RawRepl:
    def __init__(self, write, read, timeout=10.0):
        self._write = write
        self._read = read
        self.timeout = timeout
        self.pending = b""
        self.last_grants = 0            # 0x01 grants seen during the last raw paste
        self.last_stopped_early = False  # the board stopped reading it before its end

    # ---- the byte stream ------------------------------------------------------------------

    def write(self, data):
        self._write(data)

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise ProtocolError(f"timed out; received so far {self.pending!r}")
        self.pending += self._read(min(left, 0.2))

    def read_until(self, token, timeout=None):
        """Everything up to and including [token]."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while token not in self.pending:
            self._fill(deadline)
        cut = self.pending.index(token) + len(token)
        out, self.pending = self.pending[:cut], self.pending[cut:]
        return out

    def read_exactly(self, n, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        while len(self.pending) < n:
            self._fill(deadline)
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def expect(self, want, timeout=None):
        got = self.read_exactly(len(want), timeout)
        if got != want:
            raise ProtocolError(f"expected {want!r}, got {got!r} (then {self.pending!r})")

    # ---- the raw REPL ---------------------------------------------------------------------

    def enter(self):
        """From the friendly prompt (or a running program): the raw prompt."""
        self._write(CTRL_C + CTRL_C)
        time.sleep(0.1)
        self._write(CTRL_A)
        self.read_until(RAW_BANNER)

    def leave(self):
        """Back to the friendly REPL; returns what the board wrote up to its prompt."""
        self._write(CTRL_B)
        return self.read_until(b">>> ")

    def start(self, code):
        """Sends [code] and CTRL-D; returns once the board said "OK"."""
        self._write(code)
        self._write(CTRL_D)
        self.expect(b"OK")

    def finish(self, timeout=None):
        """The result of the running program: (output, error text); the prompt consumed."""
        out = self.read_until(CTRL_D, timeout)[:-1]
        err = self.read_until(CTRL_D, timeout)[:-1]
        self.expect(b">", timeout)
        return out, err

    def exec(self, code, timeout=None):
        """Runs [code] (bytes) in the raw REPL; returns (output, error text)."""
        self.start(code)
        return self.finish(timeout)

    def soft_reboot(self):
        """CTRL-D on an empty program: returns what came between "OK" and the raw prompt."""
        self._write(CTRL_D)
        self.expect(b"OK")
        return self.read_until(RAW_BANNER)

    # ---- raw paste ------------------------------------------------------------------------

    def paste_window(self):
        """Asks for raw paste; returns the window size, or None when the board refused."""
        self._write(CTRL_E + b"A" + CTRL_A)
        self.expect(b"R")
        if self.read_exactly(1) == b"\x00":
            self.expect(b">")
            return None
        raw = self.read_exactly(2)
        return raw[0] | raw[1] << 8

    def _flow_byte(self, deadline):
        """The next flow-control byte from the board: 0x01 (a grant) or 0x04 (stop)."""
        while not self.pending:
            self._fill(deadline)
        byte, self.pending = self.pending[:1], self.pending[1:]
        if byte not in (b"\x01", CTRL_D):
            raise ProtocolError(f"unexpected byte {byte!r} during raw paste")
        return byte

    def paste(self, code, timeout=None):
        """Runs [code] by raw paste with credit counting; returns (output, error text).
        The host never has more bytes on their way than the board granted."""
        window = self.paste_window()
        if window is None:
            raise ProtocolError("raw paste refused")
        credit, sent, grants, stopped = window, 0, 0, False
        deadline = time.monotonic() + (timeout or self.timeout)
        while sent < len(code) and not stopped:
            self.pending += self._read(0.0)
            while self.pending and not stopped:
                if self._flow_byte(deadline) == CTRL_D:
                    stopped = True
                else:
                    credit += window
                    grants += 1
            if stopped:
                break
            if credit == 0:
                self._fill(deadline)  # wait for the next grant
                continue
            chunk = code[sent:sent + credit]
            self._write(chunk)
            sent += len(chunk)
            credit -= len(chunk)
        self._write(CTRL_D)
        while not stopped:  # the grants still on their way, then the acknowledgement
            if self._flow_byte(deadline) == CTRL_D:
                break
            grants += 1
        self.last_grants = grants
        self.last_stopped_early = stopped
        return self.finish(timeout)

    def paste_interrupted(self, part):
        """Sends [part] of a program by raw paste (within the first window), then CTRL-C
        instead of the end; returns (output, error text)."""
        window = self.paste_window()
        if window is None or len(part) > window:
            raise ProtocolError("raw paste refused or part larger than the window")
        self._write(part)
        self._write(CTRL_C)
        deadline = time.monotonic() + self.timeout
        while self._flow_byte(deadline) != CTRL_D:
            pass
        return self.finish()
