// staticmethod(f) and classmethod(f): the records and types are declared with the native
// function records (py/objfun_native.h); this is their constructor.
#pragma once

#include "py/obj.h"

// The make_new of both types: exactly one positional argument, the wrapped function.
xo_obj_t xo_obj_static_class_method_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const xo_obj_t *args);
