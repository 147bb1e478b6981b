# A command parser and state machine like a board's serial protocol handler.
class Machine:
    STATES = ("idle", "armed", "running", "stopped")

    def __init__(self):
        self.state = "idle"
        self.log = []
        self.speed = 0
        self.handlers = {
            "arm": self.arm,
            "start": self.start,
            "speed": self.set_speed,
            "stop": self.stop,
            "reset": self.reset,
        }

    def transition(self, new):
        self.log.append("%s->%s" % (self.state, new))
        self.state = new

    def arm(self):
        if self.state != "idle":
            raise RuntimeError("cannot arm from " + self.state)
        self.transition("armed")

    def start(self):
        if self.state != "armed":
            raise RuntimeError("not armed")
        self.transition("running")

    def set_speed(self, value):
        value = int(value)
        if not 0 <= value <= 100:
            raise ValueError("speed out of range: %d" % value)
        self.speed = value

    def stop(self):
        self.transition("stopped")
        self.speed = 0

    def reset(self):
        self.__init__()

    def handle(self, line):
        parts = line.split()
        if not parts:
            return "empty"
        cmd, args = parts[0].lower(), parts[1:]
        handler = self.handlers.get(cmd)
        if handler is None:
            return "unknown command %r" % cmd
        try:
            handler(*args)
        except RuntimeError as e:
            return "error: %s" % e
        except ValueError as e:
            return "error: bad value" if e.args[0].startswith("invalid") else "error: %s" % e
        except TypeError:
            return "error: wrong arguments for %s" % cmd
        return "ok %s speed=%d" % (self.state, self.speed)

m = Machine()
script = """arm
start
speed 40
speed 140
speed x
speed
START
bogus 1

stop
arm
reset
arm"""
for line in script.split("\n"):
    print("%-10s => %s" % (line, m.handle(line)))
print(m.log, m.state)
tokens = []
text = "x = 3 + 42 * (y - 7)"
i = 0
while i < len(text):
    ch = text[i]
    if ch.isspace():
        i += 1
    elif ch.isdigit():
        j = i
        while j < len(text) and text[j].isdigit():
            j += 1
        tokens.append(("NUM", int(text[i:j])))
        i = j
    elif ch.isalpha():
        tokens.append(("NAME", ch))
        i += 1
    else:
        tokens.append(("OP", ch))
        i += 1
print(tokens)
