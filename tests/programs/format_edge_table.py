# Both formatting languages at their edges: % directives with * widths, conversions and
# errors, format specs with fill/align/sign/grouping, infinities and NaN, f-string nesting.
tests = ["'%d' % 3.7", "'%d' % -3.7", "'%i' % True", "'%s %s' % ('a',)", "'%s' % ('a', 'b')", "'%(x)s' % {'y': 1}", "'%c' % 'ab'",
         "'%5.2s|' % 'abc'", "'%-4c|' % 'x'", "'%x' % 3.5", "'%e' % 10", "'%f' % 2", "'%g' % 100000", "'%g' % 1000000", "'%G' % 1e-7",
         "'%.0e' % 12345", "'%#x' % 0", "'%#o' % 0", "'%+05d' % 42", "'% 5d' % -42", "'%*d' % (5, 3)", "'%-*d|' % (4, 3)", "'%.*f' % (2, 3.14159)",
         "'%%d' % ()", "'%s' % [1, 2]", "'%r' % 'x'", "'%s' % None", "'%5%' % ()",
         "'{:d}'.format(3.0)", "'{:s}'.format(3)", "'{:x}'.format(3.5)", "'{:c}'.format(65)", "'{:%}'.format(0.5)", "'{:=+8d}'.format(42)",
         "'{:=8}'.format(-3)", "'{:08.3f}'.format(-3.14159)", "'{:>+10.2e}'.format(12345)", "'{0}{0}{1}'.format('a', 'b')",
         "'{}'.format()", "'{0}{}'.format(1, 2)", "'{'.format(1)", "'}'.format(1)", "'{:}'.format('x')", "'{!x}'.format(1)",
         "'{:<5}|'.format(True)", "'{:^5}|'.format(1.5)", "'{:b}'.format(-5)", "'{:o}'.format(64)",
         "'{:#b}'.format(0)", "'{:.3}'.format(3.14159)", "'{:.3g}'.format(0.0001234)", "'{:e}'.format(0)", "'{:.2f}'.format(float('inf'))",
         "'{:f}'.format(float('nan'))", "'{:5}|'.format(float('-inf'))", "f'{1:{\"^\"}5}'", "f'{\"a\":*>3}'",
         ]
for t in tests:
    try:
        r = eval(t)
    except Exception as e:
        r = type(e).__name__
    print(t, "=>", repr(r))
