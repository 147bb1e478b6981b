// collections.deque: a double-ended queue of fixed capacity over a ring of slots.
#pragma once

#include "py/obj.h"

// A deque: [alloc] slots, one always empty, so at most alloc - 1 (the maxlen) items, from
// [i_get] (the oldest) up to [i_put] (where the next goes), wrapping; unused slots hold null.
// [flags] bit 0: adding to a full deque raises IndexError instead of dropping an item.
typedef struct _xo_obj_deque_t {
    xo_obj_base_t base;
    size_t alloc;
    size_t i_get;
    size_t i_put;
    xo_obj_t *items;
    size_t flags;
} xo_obj_deque_t;

extern const xo_obj_type_t xo_type_deque;

// append(x) and extend(iterable) for native callers; they raise IndexError "full" on a full
// deque with flag bit 0 set.
xo_obj_t xo_obj_deque_append(xo_obj_t self_in, xo_obj_t item);
xo_obj_t xo_obj_deque_extend(xo_obj_t self_in, xo_obj_t iterable);

// The collections module: deque, namedtuple, OrderedDict.
extern const struct _xo_obj_dict_t xo_module_collections_globals;
