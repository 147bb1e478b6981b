# Retry loops, error counters, cleanup ordering and exception attributes in a program.
attempts = []
def flaky(n, fail_until):
    attempts.append(n)
    if n < fail_until:
        raise OSError(5, "busy")
    return "done after %d" % n

def retry(fn, tries):
    last = None
    for i in range(tries):
        try:
            return fn(i)
        except OSError as e:
            last = e
            continue
        finally:
            attempts.append("f%d" % i)
    raise RuntimeError("gave up") from last

print(retry(lambda i: flaky(i, 2), 5), attempts)
attempts.clear()
try:
    retry(lambda i: flaky(i, 10), 3)
except RuntimeError as e:
    print(e, type(e.__cause__).__name__, e.__cause__.args, attempts)

def parse_all(items):
    good, bad = [], 0
    for item in items:
        try:
            value = int(item)
        except ValueError:
            bad += 1
            continue
        except TypeError:
            bad += 10
            continue
        else:
            if value < 0:
                break
            good.append(value)
        finally:
            pass
    return good, bad
print(parse_all(["1", "x", None, "4", "-1", "5"]))

def nested():
    order = []
    try:
        try:
            order.append("inner try")
            raise ValueError("v")
        finally:
            order.append("inner finally")
    except ValueError:
        order.append("outer except")
    finally:
        order.append("outer finally")
    return order
print(nested())

def finally_return():
    try:
        return "try"
    finally:
        print("finally runs before the return completes")
print(finally_return())

def loop_finally():
    out = []
    for i in range(5):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            out.append(i)
        finally:
            out.append("f%d" % i)
    return out
print(loop_finally())

class ValidationError(ValueError):
    def __init__(self, field, problem):
        super().__init__("%s: %s" % (field, problem))
        self.field = field

def validate(record):
    errors = []
    for field, check, problem in [("name", lambda v: bool(v), "empty"),
                                  ("age", lambda v: 0 <= v < 150, "out of range")]:
        try:
            if not check(record[field]):
                raise ValidationError(field, problem)
        except KeyError:
            errors.append(field + ": missing")
        except ValidationError as e:
            errors.append(str(e))
    return errors
print(validate({"name": "", "age": 200}), validate({"age": 5}), validate({"name": "x", "age": 1}))
try:
    raise ValidationError("f", "p")
except ValueError as e:
    print(isinstance(e, ValidationError), e.field, e.args)
def deep(n):
    if n == 0:
        raise LookupError("bottom")
    return deep(n - 1)
try:
    deep(50)
except LookupError as e:
    print("from depth:", e)
counter = {"errors": 0}
for x in [1, 0, 2, 0, 5]:
    try:
        100 // x
    except ZeroDivisionError:
        counter["errors"] += 1
print(counter)
