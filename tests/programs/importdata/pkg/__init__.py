print('running pkg as', __name__)
from . import helper
