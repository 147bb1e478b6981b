// The text of a float: e, f and g formats with correctly rounded digits (at most 9
// significant digits) and the shortest form that reads back unchanged.
#pragma once

#include <cstddef>

#include "py/misc.h"

// Writes [f] into [buf] of [buf_size] bytes (at least 19) in format [fmt] ('e', 'f', 'g' or
// a capital) with precision [prec] (negative: 6; 99: the shortest text that reads back as
// the same stored value), with [sign] ('+', ' ' or 0) before a non-negative value. The text
// is zero-terminated; returns its length. A precision whose text could not fit the buffer
// is lowered to the largest that fits (so '%.40e' gives fewer digits, never a cut text).
int xo_format_float(xo_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);
