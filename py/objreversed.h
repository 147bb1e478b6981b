// reversed(sequence): the items of a sequence from the last to the first.
#pragma once

#include "py/obj.h"

// A reversed iterator: the sequence and the index of the next item (one past it).
typedef struct _xo_obj_reversed_t {
    xo_obj_base_t base;
    xo_obj_t seq;
    size_t cur_index;
} xo_obj_reversed_t;

// The reversed type: make_new takes exactly one sequence; an object with a __reversed__
// method gives that method's result instead. Otherwise each step yields seq[i] from
// len(seq) - 1 down to 0 (TypeError when the object has no length or subscription).
extern const xo_obj_type_t xo_type_reversed;
