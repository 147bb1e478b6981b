# Expected output is our own (CPython reads a password from the terminal, not from stdin):
# getpass writes its prompt, reads bytes without echo until a carriage return (backspace
# and DEL remove a byte, other control bytes are ignored), then moves to a new line.
import getpass
import io

print(repr(getpass.getpass()))
print(repr(getpass.getpass("PIN> ")))
try:
    getpass.getpass(prompt="eof? ")
except EOFError:
    print("EOFError on CTRL-D at the start of a line")
print(repr(getpass.getpass("? ")))
stream = io.StringIO()
print(repr(getpass.getpass("to stream: ", stream)), repr(stream.getvalue()))
print(repr(getpass.getpass(stream=stream, prompt="")), repr(stream.getvalue()))
for bad in [(5,), ("p", 5)]:
    try:
        getpass.getpass(*bad)
    except (TypeError, OSError) as e:
        print(type(e).__name__, e)
try:
    getpass.getpass()
except KeyboardInterrupt:
    print("KeyboardInterrupt on CTRL-C")
print(repr(getpass.getpass("last: ")))
try:
    getpass.getpass()
except EOFError:
    print("EOFError at the end of the input")
