// The reversed iterator adaptor.
#include "py/objreversed.h"

#include "py/argcheck.h"
#include "py/objrange.h"
#include "py/runtime.h"

// Whether [o] is a list, tuple or range of the built-in type itself: none has a __reversed__
// method, and their items are read directly.
static bool is_plain_sequence(xo_obj_t o) {
    return xo_obj_type_is(o, &xo_type_list) || xo_obj_type_is(o, &xo_type_tuple) ||
           xo_obj_type_is(o, &xo_type_range);
}

static xo_obj_t reversed_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                  const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(1, 1, false));
    if (!is_plain_sequence(args[0])) {
        xo_obj_t dest[2];
        xo_load_method_maybe(args[0], XO_QSTR___reversed__, dest);
        if (dest[0] != XO_OBJ_NULL) {
            return xo_call_method_n_kw(0, 0, dest);
        }
    }
    xo_obj_reversed_t *o = xo_obj_malloc(xo_obj_reversed_t, type);
    o->seq = args[0];
    o->cur_index = (size_t)xo_obj_small_int_value(xo_obj_len(args[0]));
    return o;
}

static xo_obj_t reversed_iternext(xo_obj_t self_in) {
    xo_obj_reversed_t *self = (xo_obj_reversed_t *)self_in;
    if (self->cur_index == 0) {
        return XO_OBJ_STOP_ITERATION;
    }
    self->cur_index -= 1;
    size_t i = self->cur_index;
    xo_obj_t seq = self->seq;
    if (xo_obj_type_is(seq, &xo_type_range)) {
        // Ranges and tuples do not change, so [i] is below their length; an item of a
        // range lies between its start and stop and fits a word.
        const xo_obj_range_t *r = (const xo_obj_range_t *)seq;
        return xo_obj_new_int((xo_int_t)((int64_t)r->start + (int64_t)i * r->step));
    } else if (xo_obj_type_is(seq, &xo_type_list)) {
        // A list may have shrunk meanwhile; the subscription below raises the IndexError.
        if (i < ((const xo_obj_list_t *)seq)->len) {
            return ((const xo_obj_list_t *)seq)->items[i];
        }
    } else if (xo_obj_type_is(seq, &xo_type_tuple)) {
        return ((const xo_obj_tuple_t *)seq)->items[i];
    }
    return xo_obj_subscr(seq, xo_obj_new_small_int((xo_int_t)i), XO_OBJ_SENTINEL);
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_reversed, XO_QSTR_reversed, XO_TYPE_FLAG_ITER_NEXT,
                         make_new, reversed_make_new, iternext, reversed_iternext);
