# Single (interactive) input: expression statements at module level echo their repr and
# set builtins._; None and statements echo nothing.
import builtins
for src in ['5', "'abc'", '1.5', 'None', '(1, 2)', 'x = 3', 'x', 'if 1:\n    7\n', '...',
            'b"q"', 'def f():\n    8\n', 'f()', '[i for i in range(3)]']:
    exec(compile(src, 's', 'single'))
print(_, builtins._)
