# Our own expectations: warnings prints "<category>: <message>" every time (no memory of
# warnings shown), raises or stays quiet as the one global filter says.
import warnings
warnings.warn('first')
warnings.warn('first')
warnings.warn(message='by keyword', category=FutureWarning)
warnings.simplefilter('ignore')
warnings.warn('not shown')
warnings.simplefilter('error')
try:
    warnings.warn('now an error', FutureWarning)
except FutureWarning as e:
    print('raised', type(e).__name__, e)
warnings.simplefilter('always')
warnings.warn('shown again')
for bad in [lambda: warnings.warn('x', ValueError), lambda: warnings.warn('x', 3)]:
    try:
        bad()
    except TypeError as e:
        print(e)
try:
    warnings.simplefilter('sometimes')
except ValueError:
    print('ValueError')
