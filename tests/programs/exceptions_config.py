# Exception handling as programs use it: custom hierarchies, finally, re-raise, chaining.
class AppError(Exception):
    pass

class ConfigError(AppError):
    def __init__(self, key):
        super().__init__("bad key " + key)
        self.key = key

def parse(text):
    result = {}
    for n, line in enumerate(text.split("\n"), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        try:
            key, value = line.split("=")
        except ValueError:
            raise ConfigError("line %d" % n) from None
        try:
            result[key.strip()] = int(value)
        except ValueError as e:
            raise ConfigError(key.strip()) from e
    return result

for text in ["a=1\nb = 2\n# c\n", "a=1\nbad line", "x=1\ny=zz"]:
    try:
        print(parse(text))
    except ConfigError as e:
        print(type(e).__name__, e, e.key, type(e.__cause__).__name__, e.__suppress_context__)
    finally:
        print("parsed")

def risky(n):
    log = []
    try:
        log.append("try")
        if n == 0:
            return log
        if n == 1:
            raise KeyError(n)
        log.append("after")
    except KeyError as e:
        log.append("except %s" % e)
    else:
        log.append("else")
    finally:
        log.append("finally")
    return log

for n in range(3):
    print(n, risky(n))

def reraise():
    try:
        {}["missing"]
    except KeyError:
        try:
            raise
        except LookupError as e:
            return type(e).__name__, e.args

print(reraise())
try:
    try:
        1 / 0
    except ZeroDivisionError:
        [][1]
except IndexError as e:
    print(type(e).__name__, type(e.__context__).__name__)
errors = []
for value in ["12", "x", None, "3.5", [1]]:
    try:
        errors.append(int(value))
    except (ValueError, TypeError) as e:
        errors.append(type(e).__name__)
print(errors)
try:
    assert 1 == 2, "math"
except AssertionError as e:
    print("assert", e)
e = None
try:
    raise AppError("x")
except AppError as e:
    pass
try:
    print(e)
except NameError:
    print("e unbound after except")
print(issubclass(ConfigError, Exception), isinstance(ConfigError("k"), AppError))
