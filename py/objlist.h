// Lists: growable arrays of handles.
#pragma once

#include "py/obj.h"

// xo_obj_list_t is laid out in py/obj.h. A list keeps its items in a separate heap array of
// `alloc` handles, the first `len` in use. Slots from `len` to `alloc` - 1 are always zero,
// so the collector never keeps stale objects alive through them. While a sort runs, the
// array is detached (the list is seen empty, with no array) and put back at the end.

// A new list of [n] handles copied from [items], or left null when [items] is null.
// Capacity max(n, 4). Raises MemoryError.
xo_obj_t xo_obj_new_list(size_t n, const xo_obj_t *items);

// Initialises the caller's record [list] (embedded in the state or another object) as a
// list of [n] null items.
void xo_obj_list_init(xo_obj_list_t *list, size_t n);

// Appends [item] to [list], doubling the capacity when full. Returns None.
xo_obj_t xo_obj_list_append(xo_obj_t list, xo_obj_t item);

// Sets [*len] and [*items] to the live part of [list]. The pointer is valid until the next
// call that may change the list (including any call into program code).
void xo_obj_list_get(xo_obj_t list, size_t *len, xo_obj_t **items);

// Shrinks [list] to [len] items (which must not exceed its length), zeroing the rest.
void xo_obj_list_set_len(xo_obj_t list, size_t len);

// Replaces item [index] (a handle, resolved as a list index) with [value].
void xo_obj_list_store(xo_obj_t list, xo_obj_t index, xo_obj_t value);

// Removes and returns the item at [index] (a small int, negative from the end); raises
// IndexError "pop from empty %q" for an empty list or "%q out of range".
xo_obj_t xo_obj_list_pop(xo_obj_t list, xo_obj_t index);

// Inserts [item] before position [index] (clamped into the list). Returns None.
xo_obj_t xo_obj_list_insert(xo_obj_t list, xo_obj_t index, xo_obj_t item);

// Removes the first item equal to [value]; raises ValueError "object not in sequence".
xo_obj_t xo_obj_list_remove(xo_obj_t list, xo_obj_t value);

// Empties [list] and resets its capacity to 4. Returns None.
xo_obj_t xo_obj_list_clear(xo_obj_t list);

// Sorts [list] in place by [key] (a callable, or None) and [reverse]. The items are
// detached from the list while sorting; if the key function or a comparison changes the
// list meanwhile, the sorted items are put back and ValueError "list modified during sort"
// is raised. An exception from a key or comparison leaves the items partly sorted.
void xo_obj_list_sort(xo_obj_t list, xo_obj_t key, bool reverse);

// Lexicographic comparison of two lists for [op] (as xo_seq_cmp_objs), re-reading both
// lists after every comparison since program code may change them.
bool xo_obj_list_cmp(xo_binary_op_t op, xo_obj_t list1, xo_obj_t list2);

// The slice [start]:[stop]:[step] of the exact list [list] as a new list, when each bound
// is a small int or None and the step is not zero; XO_OBJ_NULL when the general subscript
// must do it. Raises MemoryError.
xo_obj_t xo_obj_list_slice_quick(xo_obj_t list, xo_obj_t start, xo_obj_t stop, xo_obj_t step);

// Replaces the slice [start]:[stop] (step [step] None or 1) of the exact list [list] by the
// items of [value], an exact list or tuple other than [list] itself, or deletes the run
// when [value] is null, as item assignment does. Returns false, having done nothing, when
// the general subscript must do it. Raises MemoryError.
bool xo_obj_list_store_slice_quick(xo_obj_t list, xo_obj_t start, xo_obj_t stop, xo_obj_t step, xo_obj_t value);
