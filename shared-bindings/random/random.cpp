// The random module's Python interface: argument checks and errors over the generator of
// shared-module/random.
#include "shared-bindings/random/random.h"

#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "shared-module/random/random.h"
#include "supervisor/shared/translate/translate.h"

// seed(a): restart the sequence from the low 32 bits of [a].
static xo_obj_t random_seed(xo_obj_t a) {
    shared_modules_random_seed((uint32_t)xo_obj_get_int_truncated(a));
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

// getrandbits(k): an int of [k] random bits, k in 0..32.
static xo_obj_t random_getrandbits(xo_obj_t k_in) {
    xo_int_t k = xo_obj_get_int(k_in);
    if (k < 0 || k > 32) {
        xo_raise_ValueError(nullptr);
    }
    if (k == 0) {
        return xo_obj_new_small_int(0);  // no draw: the sequence does not advance
    }
    return xo_obj_new_int_from_uint(shared_modules_random_getrandbits((uint8_t)k));
}
static XO_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

// The number of values start, start + step, ... before [stop]; 0 or less when none.
static int64_t stepped_count(int64_t start, int64_t stop, int64_t step) {
    int64_t span = stop - start;
    return step > 0 ? (span + step - 1) / step : (span + step + 1) / step;
}

// randrange(stop), randrange(start, stop[, step]): a random value of range(start, stop, step).
static xo_obj_t random_randrange(size_t n_args, const xo_obj_t *args) {
    xo_int_t start = 0, stop, step = 1;
    if (n_args == 1) {
        stop = xo_obj_get_int(args[0]);
    } else {
        start = xo_obj_get_int(args[0]);
        stop = xo_obj_get_int(args[1]);
    }
    if (n_args < 3) {
        if (start >= stop) {
            xo_raise_ValueError(XO_ERROR_TEXT("stop not reachable from start"));
        }
    } else {
        step = xo_obj_get_int(args[2]);
        if (step == 0) {
            xo_raise_ValueError_varg(XO_ERROR_TEXT("%q step cannot be zero"), XO_QSTR_randrange);
        }
        if (stepped_count(start, stop, step) <= 0) {
            xo_raise_ValueError(XO_ERROR_TEXT("invalid step"));
        }
    }
    return xo_obj_new_int(shared_modules_random_randrange(start, stop, step));
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

// randint(a, b): a random value from a to b, both included.
static xo_obj_t random_randint(xo_obj_t a_in, xo_obj_t b_in) {
    xo_int_t a = xo_obj_get_int(a_in);
    xo_int_t b = xo_obj_get_int(b_in);
    if (b < a) {
        xo_raise_ValueError(nullptr);
    }
    // The stop is b + 1, which passes a word for b = INT32_MAX: the core counts in 64 bits.
    return xo_obj_new_int(shared_modules_random_randrange(a, (int64_t)b + 1, 1));
}
static XO_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

// choice(seq): a random item of a non-empty sequence.
static xo_obj_t random_choice(xo_obj_t seq) {
    xo_int_t len = xo_obj_get_int(xo_obj_len(seq));
    if (len == 0) {
        xo_raise_IndexError(XO_ERROR_TEXT("empty sequence"));
    }
    xo_int_t index = shared_modules_random_randrange(0, len, 1);
    return xo_obj_subscr(seq, xo_obj_new_small_int(index), XO_OBJ_SENTINEL);
}
static XO_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

// random(): a float in [0, 1).
static xo_obj_t random_random(void) {
    return xo_obj_new_float(shared_modules_random_random());
}
static XO_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

// uniform(a, b): a float between a and b.
static xo_obj_t random_uniform(xo_obj_t a, xo_obj_t b) {
    return xo_obj_new_float(shared_modules_random_uniform(xo_obj_get_float(a), xo_obj_get_float(b)));
}
static XO_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

static const xo_rom_map_elem_t random_module_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_random)},
    {XO_ROM_QSTR(XO_QSTR_seed), XO_ROM_PTR(&random_seed_obj)},
    {XO_ROM_QSTR(XO_QSTR_getrandbits), XO_ROM_PTR(&random_getrandbits_obj)},
    {XO_ROM_QSTR(XO_QSTR_randrange), XO_ROM_PTR(&random_randrange_obj)},
    {XO_ROM_QSTR(XO_QSTR_randint), XO_ROM_PTR(&random_randint_obj)},
    {XO_ROM_QSTR(XO_QSTR_choice), XO_ROM_PTR(&random_choice_obj)},
    {XO_ROM_QSTR(XO_QSTR_random), XO_ROM_PTR(&random_random_obj)},
    {XO_ROM_QSTR(XO_QSTR_uniform), XO_ROM_PTR(&random_uniform_obj)},
};
XO_DEFINE_CONST_DICT(xo_module_random_globals, random_module_globals_table);
