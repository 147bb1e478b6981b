from .. import helper
from . import LEVEL
COMBINED = helper.NAME + '/' + LEVEL
