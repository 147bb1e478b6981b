print('running plain as', __name__)
VALUE = 42
_hidden = 'not exported by *'
def twice(x):
    return 2 * x
