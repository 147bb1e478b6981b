# Raising and chaining: non-exceptions raised, exceptions in finally and __exit__, from None,
# nested handlers, re-raise of a kept exception, __exit__ suppression, close() raising,
# SystemExit and KeyboardInterrupt caught as BaseException, bad except tuples.
def attempt(fn):
    try:
        fn()
        return "ok"
    except BaseException as e:
        ctx = e.__context__
        return "%s ctx=%s cause=%s" % (type(e).__name__, type(ctx).__name__ if ctx else None, type(e.__cause__).__name__ if e.__cause__ else None)
def raise_int():
    raise 5
def raise_class_not_exc():
    class X: pass
    raise X
def raise_in_finally():
    try:
        raise ValueError
    finally:
        raise KeyError
def raise_in_exit():
    class CM:
        def __enter__(self): return self
        def __exit__(self, *a):
            raise RuntimeError("exit")
    with CM():
        raise ValueError("body")
def raise_from_none():
    try:
        raise ValueError
    except ValueError:
        raise KeyError from None
def nested_handlers():
    try:
        raise ValueError("a")
    except ValueError:
        try:
            raise KeyError("b")
        except KeyError:
            raise IndexError("c")
def reraise_after_handling():
    try:
        raise ValueError
    except ValueError as e:
        err = e
    raise err
def exit_swallows():
    class CM:
        def __enter__(self): return self
        def __exit__(self, t, v, tb): return t is KeyError
    with CM():
        raise KeyError
    raise IndexError
def gen_exc_context():
    def g():
        try:
            yield 1
        except GeneratorExit:
            raise ValueError("in close")
    it = g(); next(it); it.close()
def stop_in_gen():
    def g():
        yield 1
        raise StopIteration
    list(g())
def sys_exit():
    import sys
    sys.exit(3)
def kbd():
    raise KeyboardInterrupt
def cause_chain():
    try:
        try:
            1 / 0
        except ZeroDivisionError as z:
            raise ValueError("v") from z
    except ValueError as v:
        raise TypeError("t")
for f in [raise_int, raise_class_not_exc, raise_in_finally, raise_in_exit, raise_from_none, nested_handlers,
          reraise_after_handling, exit_swallows, gen_exc_context, sys_exit, kbd, cause_chain]:
    print(f.__name__, attempt(f))
try:
    stop_in_gen()
except RuntimeError:
    print("StopIteration inside a generator becomes RuntimeError")
try:
    try:
        raise ValueError
    except (KeyError, 5):
        pass
except TypeError as e:
    print("bad except tuple: TypeError")
except ValueError:
    print("bad except tuple: ValueError")
