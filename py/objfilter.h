// filter(function, iterable): the items of an iterable that pass a test.
#pragma once

#include "py/obj.h"

// A filter iterator: the test function (None: the item's own truth) and the iterator.
typedef struct _xo_obj_filter_t {
    xo_obj_base_t base;
    xo_obj_t fun;
    xo_obj_t iter;
} xo_obj_filter_t;

// The filter type: make_new takes exactly (function, iterable); each step yields the next
// item for which function(item) is true, or which is true itself when function is None.
extern const xo_obj_type_t xo_type_filter;
