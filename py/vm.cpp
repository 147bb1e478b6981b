// The bytecode interpreter: the dispatch loop of one activation, exception blocks and
// unwinding, generator suspension, polling points and traceback entries.
#include "py/vm.h"

#include <atomic>
#include <cstring>

#include "py/attrcache.h"
#include "py/globalcache.h"
#include "py/bc0.h"
#include "py/stackctrl.h"
#include "py/scope.h"
#include "py/pystack.h"
#include "py/objfun.h"
#include "py/bc.h"
#include "py/bc_plain.h"
#include "py/builtinimport.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/translate/translate.h"

#include "py/objcell.h"
#include "py/objgenerator.h"

#define VM_LIKELY(x) __builtin_expect(!!(x), 1)
#define VM_UNLIKELY(x) __builtin_expect(!!(x), 0)

// ---- Helpers outside the loop (cold paths) -------------------------------------------------

// The exception that raising [o] raises. A built-in exception class is instantiated here
// directly (its constructor with no arguments); everything else goes to the runtime.
static xo_obj_t make_raise_obj(xo_obj_t o) {
    if (xo_obj_is_exception_type(o)) {
        const xo_obj_type_t *t = (const xo_obj_type_t *)o;
        if (xo_type_has_slot(t, make_new) && xo_type_get_slot(t, make_new) == xo_obj_exception_make_new) {
            return xo_obj_new_exception(t);
        }
    }
    return xo_make_raise_obj(o);
}

[[noreturn]] static void raise_unbound_local() {
    xo_raise_msg(&xo_type_NameError, XO_ERROR_TEXT("local variable referenced before assignment"));
}

static inline xo_obj_t *untag_sp(const xo_exc_stack_t *e) {
    return (xo_obj_t *)((uintptr_t)e->val_sp & ~XO_EXC_STACK_FINALLY);
}
static inline bool is_finally(const xo_exc_stack_t *e) {
    return ((uintptr_t)e->val_sp & XO_EXC_STACK_FINALLY) != 0;
}

// The exception being handled in the blocks [bottom]..[top], or null.
static xo_obj_t active_exception(xo_exc_stack_t *bottom, xo_exc_stack_t *top) {
    for (xo_exc_stack_t *e = top; e >= bottom; --e) {
        if (e->prev_exc != XO_OBJ_NULL) {
            return e->prev_exc;
        }
    }
    return XO_OBJ_NULL;
}

static void set_context(xo_obj_t exc, xo_obj_t context) {
    if (context != XO_OBJ_NULL && context != exc) {
        xo_obj_exception_get_native(exc)->context = (xo_obj_exception_t *)context;
    }
}

// The handles of the cause of "raise ... from [cause]" stored into [exc].
static void set_cause(xo_obj_t exc, xo_obj_t cause) {
    xo_obj_exception_t *native = xo_obj_exception_get_native(exc);
    if (cause == xo_const_none) {
        native->cause = nullptr;
    } else {
        native->cause = (xo_obj_exception_t *)make_raise_obj(cause);
    }
    native->suppress_context = true;
}

// Adds the traceback entry of the instruction at [ip] of [code_state] to [exc].
static void add_traceback(xo_code_state_t *code_state, xo_obj_t exc, const byte *ip) {
    xo_obj_fun_bc_t *fun = code_state->fun_bc;
    xo_bc_prelude_t prelude;
    xo_bc_decode_prelude(fun->bytecode, &prelude);
    const uint16_t *qstrs = fun->context->constants.qstr_table;
    size_t line = xo_bytecode_get_source_line(prelude.line_info, prelude.line_info_top, (size_t)(ip - prelude.opcodes));
    xo_obj_exception_add_traceback(exc, qstrs[0], line, qstrs[prelude.name_idx]);
}

// Calls the __exit__ method in [slots][0..1] with three arguments.
static xo_obj_t call_exit(xo_obj_t *slots, xo_obj_t a, xo_obj_t b, xo_obj_t c) {
    xo_obj_t args[5] = {slots[0], slots[1], a, b, c};
    return xo_call_method_n_kw(3, 0, args);
}

// Runs queued background work, then delivers a pending exception.
__attribute__((noinline)) static void poll_pending() {
    background_callback_run_all();
    if (XO_STATE_THREAD(xo_pending_exception).load(std::memory_order_relaxed) != XO_OBJ_NULL) {
        xo_handle_pending_internal(XO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
}

// Whether anything waits for a polling point.
static inline bool poll_requested() {
    return ((uintptr_t)background_callback_head.load(std::memory_order_relaxed) |
            (uintptr_t)XO_STATE_THREAD(xo_pending_exception).load(std::memory_order_relaxed)) != 0;
}

// The truth of [c]: a small int's at once, anything else's through its type.
static inline bool truth(xo_obj_t c) {
    return xo_obj_is_small_int(c) ? c != XO_OBJ_NEW_SMALL_INT(0) : xo_obj_is_true(c);
}

// The overflow-checked small-int fast path of binary operator [op]; XO_OBJ_NULL when the
// runtime has to do it.
static inline xo_obj_t small_int_binary(unsigned op, xo_obj_t lhs, xo_obj_t rhs) {
    if (!(xo_obj_word(lhs) & xo_obj_word(rhs) & 1)) {
        return XO_OBJ_NULL;
    }
    xo_int_t l = (xo_int_t)((intptr_t)lhs >> 1), r = (xo_int_t)((intptr_t)rhs >> 1), v;
    switch (op) {
        case XO_BINARY_OP_LESS: return xo_obj_new_bool(l < r);
        case XO_BINARY_OP_MORE: return xo_obj_new_bool(l > r);
        case XO_BINARY_OP_EQUAL: return xo_obj_new_bool(l == r);
        case XO_BINARY_OP_LESS_EQUAL: return xo_obj_new_bool(l <= r);
        case XO_BINARY_OP_MORE_EQUAL: return xo_obj_new_bool(l >= r);
        case XO_BINARY_OP_NOT_EQUAL: return xo_obj_new_bool(l != r);
        case XO_BINARY_OP_ADD:
        case XO_BINARY_OP_INPLACE_ADD: v = l + r; break;
        case XO_BINARY_OP_SUBTRACT:
        case XO_BINARY_OP_INPLACE_SUBTRACT: v = l - r; break;
        case XO_BINARY_OP_AND:
        case XO_BINARY_OP_INPLACE_AND: return XO_OBJ_NEW_SMALL_INT(l & r);
        case XO_BINARY_OP_OR:
        case XO_BINARY_OP_INPLACE_OR: return XO_OBJ_NEW_SMALL_INT(l | r);
        case XO_BINARY_OP_XOR:
        case XO_BINARY_OP_INPLACE_XOR: return XO_OBJ_NEW_SMALL_INT(l ^ r);
        case XO_BINARY_OP_MULTIPLY:
        case XO_BINARY_OP_INPLACE_MULTIPLY: {
            int64_t p = (int64_t)l * r;
            if (p < XO_SMALL_INT_MIN || p > XO_SMALL_INT_MAX) {
                return XO_OBJ_NULL;
            }
            return XO_OBJ_NEW_SMALL_INT((xo_int_t)p);
        }
        case XO_BINARY_OP_FLOOR_DIVIDE:
        case XO_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            if (r == 0) {
                return XO_OBJ_NULL;  // the runtime raises
            }
            v = l / r;
            if ((l % r != 0) && ((l < 0) != (r < 0))) {
                v -= 1;
            }
            break;  // -2**30 // -1 leaves the small range
        case XO_BINARY_OP_MODULO:
        case XO_BINARY_OP_INPLACE_MODULO:
            if (r == 0) {
                return XO_OBJ_NULL;
            }
            v = l % r;
            if (v != 0 && ((v < 0) != (r < 0))) {
                v += r;
            }
            return XO_OBJ_NEW_SMALL_INT(v);
        case XO_BINARY_OP_LSHIFT:
        case XO_BINARY_OP_INPLACE_LSHIFT: {
            if (r < 0 || r > 30) {
                return XO_OBJ_NULL;  // a negative count raises; long shifts make big ints
            }
            int64_t p = (int64_t)l * ((int64_t)1 << r);
            if (p < XO_SMALL_INT_MIN || p > XO_SMALL_INT_MAX) {
                return XO_OBJ_NULL;
            }
            return XO_OBJ_NEW_SMALL_INT((xo_int_t)p);
        }
        case XO_BINARY_OP_RSHIFT:
        case XO_BINARY_OP_INPLACE_RSHIFT:
            if (r < 0) {
                return XO_OBJ_NULL;
            }
            return XO_OBJ_NEW_SMALL_INT(l >> (r < 31 ? r : 31));
        default: return XO_OBJ_NULL;
    }
    // Sums and differences of two 31-bit values fit 32 bits; they are small when bits 30
    // and 31 agree.
    if (((uint32_t)v ^ ((uint32_t)v << 1)) & 0x80000000u) {
        return XO_OBJ_NULL;
    }
    return XO_OBJ_NEW_SMALL_INT(v);
}

// The item [index] of the exact list or tuple [base] for a small-int [index] in range
// (negative counting from the end), or XO_OBJ_NULL when the general subscript must do it
// (other types, other indexes, the IndexError).
static inline xo_obj_t seq_item_maybe(xo_obj_t base, xo_obj_t index) {
    if (!xo_obj_is_small_int(index) || !xo_obj_is_obj(base) || base == XO_OBJ_NULL) {
        return XO_OBJ_NULL;
    }
    const xo_obj_type_t *type = ((xo_obj_base_t *)base)->type;
    size_t len;
    xo_obj_t *items;
    if (type == &xo_type_list) {
        len = ((xo_obj_list_t *)base)->len;
        items = ((xo_obj_list_t *)base)->items;
    } else if (type == &xo_type_tuple) {
        len = ((xo_obj_tuple_t *)base)->len;
        items = ((xo_obj_tuple_t *)base)->items;
    } else {
        return XO_OBJ_NULL;
    }
    xo_int_t i = xo_obj_small_int_value(index);
    if (i < 0) {
        i += (xo_int_t)len;
    }
    if (i < 0 || (size_t)i >= len) {
        return XO_OBJ_NULL;
    }
    return items[i];
}

// Stores [value] at the small-int [index] of the exact list [base] when in range; false
// when the general subscript must do it (also for a null [value], which is `del`).
static inline bool list_store_maybe(xo_obj_t base, xo_obj_t index, xo_obj_t value) {
    if (!xo_obj_is_small_int(index) || !xo_obj_is_obj(base) || base == XO_OBJ_NULL || value == XO_OBJ_NULL
        || ((xo_obj_base_t *)base)->type != &xo_type_list) {
        return false;
    }
    xo_obj_list_t *list = (xo_obj_list_t *)base;
    xo_int_t i = xo_obj_small_int_value(index);
    if (i < 0) {
        i += (xo_int_t)list->len;
    }
    if (i < 0 || (size_t)i >= list->len) {
        return false;
    }
    list->items[i] = value;
    return true;
}

// The items of the exact tuple or list [seq] when it has exactly [n] of them, else null.
static inline const xo_obj_t *unpack_items_maybe(xo_obj_t seq, size_t n) {
    if (!xo_obj_is_obj(seq) || seq == XO_OBJ_NULL) {
        return nullptr;
    }
    const xo_obj_type_t *type = ((xo_obj_base_t *)seq)->type;
    if (type == &xo_type_tuple && ((xo_obj_tuple_t *)seq)->len == n) {
        return ((xo_obj_tuple_t *)seq)->items;
    }
    if (type == &xo_type_list && ((xo_obj_list_t *)seq)->len == n) {
        return ((xo_obj_list_t *)seq)->items;
    }
    return nullptr;
}

// ---- Direct calls of bytecode functions --------------------------------------------------

// Calls the bytecode function [fun] with the [n_args] positional values at [args] when its
// frame can be bound here: a function without *args, **kwargs, keyword-only parameters or
// cells, given as many values as its positional parameters and defaults cover. This is the
// binding of the general call for that case, with the signature decoded once. Returns the
// result (raising what the function raises), or XO_OBJ_NULL when the general call has to
// do the work, which also reports the binding errors.
static xo_obj_t call_bc_direct(xo_obj_t f, size_t n_args, const xo_obj_t *args) {
    xo_obj_fun_bc_t *fun = (xo_obj_fun_bc_t *)f;
    xo_bc_plain_sig_t sig;
    if (!xo_bc_decode_plain_sig(fun->bytecode, &sig) || !xo_bc_plain_fits(&sig, n_args)) {
        return XO_OBJ_NULL;
    }
    xo_cstack_check_quick();
    xo_code_state_t *cs = (xo_code_state_t *)xo_pystack_alloc_quick(xo_code_state_size(sig.n_state, sig.n_exc_stack));
    xo_bc_bind_plain(cs, fun, &sig, n_args, args);
    return xo_bc_run_call_frame(cs);
}

// Whether [f] is a plain bytecode function (not a closure, generator or bound method).
static inline bool is_fun_bc(xo_obj_t f) {
    return xo_obj_is_obj(f) && ((xo_obj_base_t *)f)->type == &xo_type_fun_bc;
}

// Makes an instance of [f] when it is a class of the program that allows the quick
// construction (py/objtype.h): allocates it, puts it into [slots][0] (the slot below the
// [n_args] arguments, which the caller gives up) and calls its __init__ with it in front.
// Returns the instance, or XO_OBJ_NULL when the general call must do it.
static xo_obj_t construct_quick(xo_obj_t f, size_t n_args, xo_obj_t *slots) {
    if (!xo_obj_is_obj(f) || ((xo_obj_base_t *)f)->type != &xo_type_type
        || !(((const xo_obj_type_t *)f)->flags & XO_TYPE_FLAG_USER_CLASS)) {
        return XO_OBJ_NULL;
    }
    const xo_obj_type_t *cls = (const xo_obj_type_t *)f;
    xo_obj_t init;
    if (!xo_obj_class_quick_construction(cls, &init)) {
        return XO_OBJ_NULL;
    }
    xo_obj_t obj = xo_obj_new_plain_instance(cls);
    if (init != XO_OBJ_NULL) {
        slots[0] = obj;
        xo_obj_t res = is_fun_bc(init) ? call_bc_direct(init, n_args + 1, slots) : XO_OBJ_NULL;
        if (res == XO_OBJ_NULL) {
            res = xo_call_function_n_kw(init, n_args + 1, 0, slots);
        }
        xo_obj_check_init_result(res);
    }
    return obj;
}

// ---- The loop ----------------------------------------------------------------------------

// What the loop shares with the handler frame around it: both change while the loop runs
// and the catch path reads them after a jump, so they live in memory there.
struct vm_shared_t {
    xo_exc_stack_t *exc_sp;  // the innermost live exception-stack entry
    xo_obj_t inject_exc;     // an exception still to raise at the resume point, or null
    bool raise_here;         // raise it even at a yield from
};

// Runs [code_state] from its ip until it returns or yields; an exception leaves by a jump
// to the handler of execute(). Kept apart from the handler's registration so that ip and
// sp stay in registers: a function that registers a handler keeps its values in memory.
__attribute__((noinline)) static xo_vm_return_kind_t run(xo_code_state_t *code_state, volatile vm_shared_t *sh) {
#include "py/vmentrytable.h"

    xo_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
    xo_exc_stack_t *const exc_stack = (xo_exc_stack_t *)(code_state->state + code_state->n_state);
    const uint16_t *const qstr_table = code_state->fun_bc->context->constants.qstr_table;
    xo_obj_t *const obj_table = code_state->fun_bc->context->constants.obj_table;

    {
        const byte *ip = code_state->ip;
        xo_obj_t *sp = code_state->sp;
        xo_obj_t obj_shared;

// Loop-private macros. MARK_IP records the current instruction for the catch path; every
// handler that can raise does it first, while ip is still just past the opcode.
#define DISPATCH() goto *entry_table[*ip++]
#define MARK_IP() (code_state->ip = ip - 1)
#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define DECODE_UINT                                   \
    size_t unum = *ip++;                              \
    if (VM_UNLIKELY(unum & 0x80)) {                   \
        unum &= 0x7F;                                 \
        do {                                          \
            unum = (unum << 7) | (*ip & 0x7F);        \
        } while ((*ip++ & 0x80) != 0);                \
    }
#define DECODE_QSTR                                   \
    qstr qst;                                         \
    {                                                 \
        DECODE_UINT;                                  \
        qst = qstr_table[unum];                       \
    }
#define DECODE_ULABEL                                          \
    size_t ulab = ip[0];                                       \
    if (ulab & 0x80) {                                         \
        ulab = (ulab & 0x7F) | ((size_t)ip[1] << 7);           \
        ip += 2;                                               \
    } else {                                                   \
        ip += 1;                                               \
    }
#define DECODE_SLABEL                                          \
    ptrdiff_t slab = ip[0];                                    \
    if (slab & 0x80) {                                         \
        slab = ((slab & 0x7F) | ((ptrdiff_t)ip[1] << 7)) - 0x4000; \
        ip += 2;                                               \
    } else {                                                   \
        slab -= 0x40;                                          \
        ip += 1;                                               \
    }
// A polling point: background work, then a pending exception, when any is waiting.
#define POLL()                        \
    do {                              \
        if (VM_UNLIKELY(poll_requested())) { \
            poll_pending();           \
        }                             \
    } while (0)
#define RAISE(o) nlr_jump(o)

        if (sh->inject_exc != XO_OBJ_NULL && (*ip != XO_BC_YIELD_FROM || sh->raise_here)) {
            xo_obj_t exc = sh->inject_exc;
            sh->inject_exc = XO_OBJ_NULL;
            RAISE(make_raise_obj(exc));
        }
        DISPATCH();

    // ---- constants
    entry_LOAD_CONST_FALSE:
        PUSH(xo_const_false);
        DISPATCH();
    entry_LOAD_CONST_NONE:
        PUSH(xo_const_none);
        DISPATCH();
    entry_LOAD_CONST_TRUE:
        PUSH(xo_const_true);
        DISPATCH();
    entry_LOAD_NULL:
        PUSH(XO_OBJ_NULL);
        DISPATCH();
    entry_LOAD_CONST_SMALL_INT_MULTI:
        PUSH(XO_OBJ_NEW_SMALL_INT((xo_int_t)ip[-1] - XO_BC_LOAD_CONST_SMALL_INT_MULTI -
                                  XO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS));
        DISPATCH();
    entry_LOAD_CONST_SMALL_INT: {
        // The sign comes from bit 6 of the first group.
        uintptr_t v = (*ip & 0x40) ? ~(uintptr_t)0 : 0;
        do {
            v = (v << 7) | (*ip & 0x7F);
        } while ((*ip++ & 0x80) != 0);
        PUSH(XO_OBJ_NEW_SMALL_INT(v));
        DISPATCH();
    }
    entry_LOAD_CONST_STRING: {
        DECODE_QSTR;
        PUSH(XO_OBJ_NEW_QSTR(qst));
        DISPATCH();
    }
    entry_LOAD_CONST_OBJ: {
        DECODE_UINT;
        PUSH(obj_table[unum]);
        DISPATCH();
    }

    // ---- locals and cells
    entry_LOAD_FAST_MULTI:
        obj_shared = fastn[-(ptrdiff_t)(ip[-1] - XO_BC_LOAD_FAST_MULTI)];
        goto load_check;
    entry_LOAD_FAST_N: {
        DECODE_UINT;
        obj_shared = fastn[-(ptrdiff_t)unum];
    }
    load_check:
        if (VM_UNLIKELY(obj_shared == XO_OBJ_NULL)) {
            MARK_IP();
            raise_unbound_local();
        }
        PUSH(obj_shared);
        DISPATCH();
    entry_STORE_FAST_MULTI:
        fastn[-(ptrdiff_t)(ip[-1] - XO_BC_STORE_FAST_MULTI)] = POP();
        DISPATCH();
    entry_STORE_FAST_N: {
        DECODE_UINT;
        fastn[-(ptrdiff_t)unum] = POP();
        DISPATCH();
    }
    entry_DELETE_FAST: {
        MARK_IP();
        DECODE_UINT;
        if (fastn[-(ptrdiff_t)unum] == XO_OBJ_NULL) {
            raise_unbound_local();
        }
        fastn[-(ptrdiff_t)unum] = XO_OBJ_NULL;
        DISPATCH();
    }
    entry_LOAD_DEREF: {
        MARK_IP();
        DECODE_UINT;
        obj_shared = xo_obj_cell_get(fastn[-(ptrdiff_t)unum]);
        goto load_check;
    }
    entry_STORE_DEREF: {
        DECODE_UINT;
        xo_obj_cell_set(fastn[-(ptrdiff_t)unum], POP());
        DISPATCH();
    }
    entry_DELETE_DEREF: {
        MARK_IP();
        DECODE_UINT;
        if (xo_obj_cell_get(fastn[-(ptrdiff_t)unum]) == XO_OBJ_NULL) {
            raise_unbound_local();
        }
        xo_obj_cell_set(fastn[-(ptrdiff_t)unum], XO_OBJ_NULL);
        DISPATCH();
    }

    // ---- names, globals and attributes
    entry_LOAD_NAME: {
        MARK_IP();
        DECODE_QSTR;
        PUSH(xo_load_name(qst));
        DISPATCH();
    }
    entry_LOAD_GLOBAL: {
        MARK_IP();
        DECODE_QSTR;
        PUSH(xo_global_cache_load(&XO_STATE_THREAD(dict_globals)->map, qst));
        DISPATCH();
    }
    entry_STORE_NAME: {
        MARK_IP();
        DECODE_QSTR;
        xo_store_name(qst, POP());
        DISPATCH();
    }
    entry_STORE_GLOBAL: {
        MARK_IP();
        DECODE_QSTR;
        xo_global_cache_store(XO_STATE_THREAD(dict_globals), qst, POP());
        DISPATCH();
    }
    entry_DELETE_NAME: {
        MARK_IP();
        DECODE_QSTR;
        xo_delete_name(qst);
        DISPATCH();
    }
    entry_DELETE_GLOBAL: {
        MARK_IP();
        DECODE_QSTR;
        xo_delete_global(qst);
        DISPATCH();
    }
    entry_LOAD_ATTR: {
        MARK_IP();
        DECODE_QSTR;
        xo_obj_t found[2];
        if (VM_LIKELY(xo_attr_cache_load(TOP(), qst, found))) {
            SET_TOP(found[1] == XO_OBJ_NULL ? found[0] : xo_obj_new_bound_meth(found[0], found[1]));
        } else {
            SET_TOP(xo_load_attr_uncached(TOP(), qst));
        }
        DISPATCH();
    }
    entry_LOAD_METHOD: {
        MARK_IP();
        DECODE_QSTR;
        if (VM_UNLIKELY(!xo_attr_cache_load(TOP(), qst, sp))) {
            xo_load_method_uncached(TOP(), qst, sp);
        }
        sp += 1;
        DISPATCH();
    }
    entry_LOAD_SUPER_METHOD: {
        MARK_IP();
        DECODE_QSTR;
        sp -= 1;
        xo_load_super_method(qst, sp - 1);
        DISPATCH();
    }
    entry_STORE_ATTR: {
        MARK_IP();
        DECODE_QSTR;
        if (VM_UNLIKELY(!xo_attr_cache_store(sp[0], qst, sp[-1]))) {
            xo_store_attr_uncached(sp[0], qst, sp[-1]);
        }
        sp -= 2;
        DISPATCH();
    }
    entry_LOAD_BUILD_CLASS:
        MARK_IP();
        PUSH(xo_load_build_class());
        DISPATCH();

    // ---- subscripts and slices
    entry_LOAD_SUBSCR: {
        xo_obj_t index = POP();
        xo_obj_t item = seq_item_maybe(TOP(), index);
        if (VM_UNLIKELY(item == XO_OBJ_NULL)) {
            MARK_IP();
            item = xo_obj_subscr(TOP(), index, XO_OBJ_SENTINEL);
        }
        SET_TOP(item);
        DISPATCH();
    }
    entry_STORE_SUBSCR:
        if (VM_UNLIKELY(!list_store_maybe(sp[-1], sp[0], sp[-2]))) {
            MARK_IP();
            xo_obj_subscr(sp[-1], sp[0], sp[-2]);
        }
        sp -= 3;
        DISPATCH();
    entry_BUILD_SLICE: {
        MARK_IP();
        DECODE_UINT;
        xo_obj_t step = xo_const_none;
        if (unum == 3) {
            step = POP();
        }
        xo_obj_t stop = POP();
        xo_obj_t start = TOP();
        // A slice consumed at once by a subscript of a type that does not keep it lives on
        // the machine stack.
        if ((*ip == XO_BC_LOAD_SUBSCR || *ip == XO_BC_STORE_SUBSCR)) {
            xo_obj_t base = sp[-1];
            // Lists and tuples sliced by small ints need no slice object at all.
            if (*ip == XO_BC_LOAD_SUBSCR) {
                xo_obj_t part = xo_obj_list_slice_quick(base, start, stop, step);
                if (part == XO_OBJ_NULL) {
                    part = xo_obj_tuple_slice_quick(base, start, stop, step);
                }
                if (part != XO_OBJ_NULL) {
                    ++ip;
                    sp -= 1;
                    SET_TOP(part);
                    DISPATCH();
                }
            } else if (xo_obj_list_store_slice_quick(base, start, stop, step, sp[-2])) {
                ++ip;
                sp -= 3;
                DISPATCH();
            }
            if (xo_obj_get_type(base)->flags & XO_TYPE_FLAG_STACK_SLICE) {
                xo_obj_slice_t slice = {{&xo_type_slice}, start, stop, step};
                ++ip;
                MARK_IP();
                if (ip[-1] == XO_BC_LOAD_SUBSCR) {
                    sp -= 1;
                    SET_TOP(xo_obj_subscr(base, &slice, XO_OBJ_SENTINEL));
                } else {
                    xo_obj_subscr(base, &slice, sp[-2]);
                    sp -= 3;
                }
                DISPATCH();
            }
        }
        SET_TOP(xo_obj_new_slice(start, stop, step));
        DISPATCH();
    }

    // ---- stack
    entry_DUP_TOP:
        sp[1] = sp[0];
        sp += 1;
        DISPATCH();
    entry_DUP_TOP_TWO:
        sp[1] = sp[-1];
        sp[2] = sp[0];
        sp += 2;
        DISPATCH();
    entry_POP_TOP:
        sp -= 1;
        DISPATCH();
    entry_ROT_TWO: {
        xo_obj_t t = sp[0];
        sp[0] = sp[-1];
        sp[-1] = t;
        DISPATCH();
    }
    entry_ROT_THREE: {
        xo_obj_t t = sp[0];
        sp[0] = sp[-1];
        sp[-1] = sp[-2];
        sp[-2] = t;
        DISPATCH();
    }

    // ---- jumps (each a polling point)
    entry_JUMP: {
        MARK_IP();
        DECODE_SLABEL;
        ip += slab;
        POLL();
        DISPATCH();
    }
    entry_POP_JUMP_IF_TRUE: {
        MARK_IP();
        DECODE_SLABEL;
        xo_obj_t c = POP();
        if (c == xo_const_true || (c != xo_const_false && c != xo_const_none && truth(c))) {
            ip += slab;
        }
        POLL();
        DISPATCH();
    }
    entry_POP_JUMP_IF_FALSE: {
        MARK_IP();
        DECODE_SLABEL;
        xo_obj_t c = POP();
        if (c == xo_const_false || c == xo_const_none || (c != xo_const_true && !truth(c))) {
            ip += slab;
        }
        POLL();
        DISPATCH();
    }
    entry_JUMP_IF_TRUE_OR_POP: {
        MARK_IP();
        DECODE_ULABEL;
        if (truth(TOP())) {
            ip += ulab;
        } else {
            sp -= 1;
        }
        POLL();
        DISPATCH();
    }
    entry_JUMP_IF_FALSE_OR_POP: {
        MARK_IP();
        DECODE_ULABEL;
        if (truth(TOP())) {
            sp -= 1;
        } else {
            ip += ulab;
        }
        POLL();
        DISPATCH();
    }

    // ---- iteration
    entry_GET_ITER:
        MARK_IP();
        SET_TOP(xo_getiter(TOP(), nullptr));
        DISPATCH();
    entry_GET_ITER_STACK: {
        MARK_IP();
        xo_obj_t iterable = TOP();
        sp += 3;
        xo_obj_iter_buf_t *buf = (xo_obj_iter_buf_t *)(sp - 3);
        xo_obj_t it = xo_getiter(iterable, buf);
        if (it != (xo_obj_t)buf) {
            sp[-3] = XO_OBJ_NULL;
            sp[-2] = it;
        }
        DISPATCH();
    }
    entry_FOR_ITER: {
        MARK_IP();
        DECODE_ULABEL;
        code_state->sp = sp;
        xo_obj_t it = sp[-3] == XO_OBJ_NULL ? sp[-2] : (xo_obj_t)(sp - 3);
        xo_obj_t value;
        if (xo_obj_is_obj(it) && ((xo_obj_base_t *)it)->type == &xo_type_gen_instance) {
            // A generator is resumed directly; its return value is of no use to a loop.
            xo_vm_return_kind_t kind = xo_obj_gen_resume(it, xo_const_none, XO_OBJ_NULL, &value);
            if (kind != XO_VM_RETURN_YIELD) {
                if (kind == XO_VM_RETURN_EXCEPTION) {
                    RAISE(value);
                }
                value = XO_OBJ_STOP_ITERATION;
            }
        } else if (xo_obj_is_obj(it) && (((xo_obj_base_t *)it)->type->flags &
                                          (XO_TYPE_FLAG_ITER_NEXT | XO_TYPE_FLAG_ITER_STREAM)) ==
                                             XO_TYPE_FLAG_ITER_NEXT) {
            // A native iterator (a list's, a range's...): its own next step, directly.
            value = xo_type_get_slot(((xo_obj_base_t *)it)->type, iter).iternext(it);
        } else {
            value = xo_iternext_allow_raise(it);
        }
        if (value == XO_OBJ_STOP_ITERATION) {
            sp -= 4;
            ip += ulab;
        } else {
            PUSH(value);
        }
        DISPATCH();
    }

    // ---- building
    entry_BUILD_TUPLE: {
        MARK_IP();
        DECODE_UINT;
        sp -= unum;
        sp[1] = xo_obj_new_tuple(unum, sp + 1);
        sp += 1;
        DISPATCH();
    }
    entry_BUILD_LIST: {
        MARK_IP();
        DECODE_UINT;
        sp -= unum;
        sp[1] = xo_obj_new_list(unum, sp + 1);
        sp += 1;
        DISPATCH();
    }
    entry_BUILD_SET: {
        MARK_IP();
        DECODE_UINT;
        sp -= unum;
        sp[1] = xo_obj_new_set(unum, sp + 1);
        sp += 1;
        DISPATCH();
    }
    entry_BUILD_MAP: {
        MARK_IP();
        DECODE_UINT;
        PUSH(xo_obj_new_dict(unum));
        DISPATCH();
    }
    entry_STORE_MAP: {
        MARK_IP();
        sp -= 2;
        // The target is a plain dict for a dict display; OrderedDict({...}) compiles to
        // these stores too, whatever the name is bound to: anything else stores its way.
        const xo_obj_type_t *target_type = xo_obj_get_type(sp[0]);
        if (VM_LIKELY(target_type == &xo_type_dict || target_type == &xo_type_ordereddict)) {
            xo_obj_dict_store(sp[0], sp[2], sp[1]);
        } else {
            xo_obj_subscr(sp[0], sp[2], sp[1]);
        }
        DISPATCH();
    }
    entry_STORE_COMP: {
        MARK_IP();
        DECODE_UINT;
        xo_obj_t target = sp[-(ptrdiff_t)(unum >> 2)];
        switch (unum & 3) {
            case 0:
                xo_obj_list_append(target, sp[0]);
                sp -= 1;
                break;
            case 1:
                xo_obj_dict_store(target, sp[0], sp[-1]);
                sp -= 2;
                break;
            default:
                xo_obj_set_store(target, sp[0]);
                sp -= 1;
                break;
        }
        DISPATCH();
    }
    entry_UNPACK_SEQUENCE: {
        MARK_IP();
        DECODE_UINT;
        const xo_obj_t *items = unpack_items_maybe(TOP(), unum);
        if (items != nullptr) {
            for (size_t i = 0; i < unum; i++) {
                sp[unum - 1 - i] = items[i];
            }
        } else {
            xo_unpack_sequence(TOP(), unum, sp);
        }
        sp += unum - 1;
        DISPATCH();
    }
    entry_UNPACK_EX: {
        MARK_IP();
        DECODE_UINT;
        xo_unpack_ex(TOP(), unum, sp);
        sp += (unum & 0xFF) + ((unum >> 8) & 0xFF);
        DISPATCH();
    }

    // ---- functions and calls
    entry_MAKE_FUNCTION: {
        MARK_IP();
        DECODE_UINT;
        PUSH(xo_make_function_from_proto_fun(code_state->fun_bc->child_table[unum], code_state->fun_bc->context,
                                             nullptr));
        DISPATCH();
    }
    entry_MAKE_FUNCTION_DEFARGS: {
        MARK_IP();
        DECODE_UINT;
        sp -= 1;
        SET_TOP(xo_make_function_from_proto_fun(code_state->fun_bc->child_table[unum], code_state->fun_bc->context,
                                                sp));
        DISPATCH();
    }
    entry_MAKE_CLOSURE: {
        MARK_IP();
        DECODE_UINT;
        size_t n_closed = *ip++;
        sp -= n_closed - 1;
        SET_TOP(xo_make_closure_from_proto_fun(code_state->fun_bc->child_table[unum], code_state->fun_bc->context,
                                               n_closed, sp));
        DISPATCH();
    }
    entry_MAKE_CLOSURE_DEFARGS: {
        MARK_IP();
        DECODE_UINT;
        size_t n_closed = *ip++;
        sp -= 2 + n_closed - 1;
        SET_TOP(xo_make_closure_from_proto_fun(code_state->fun_bc->child_table[unum], code_state->fun_bc->context,
                                               0x100 | n_closed, sp));
        DISPATCH();
    }
    entry_CALL_FUNCTION: {
        MARK_IP();
        DECODE_UINT;
        size_t n_pos = unum & 0xFF, n_kw = (unum >> 8) & 0xFF;
        sp -= n_pos + 2 * n_kw;
        xo_obj_t f = *sp;
        if (is_fun_bc(f)) {
            xo_obj_t res = n_kw == 0 ? call_bc_direct(f, n_pos, sp + 1) : XO_OBJ_NULL;
            SET_TOP(res != XO_OBJ_NULL ? res : xo_fun_bc_call_closed(f, 0, n_pos, n_kw, sp + 1));
        } else {
            xo_obj_t res = n_kw == 0 ? construct_quick(f, n_pos, sp) : XO_OBJ_NULL;
            SET_TOP(res != XO_OBJ_NULL ? res : xo_call_function_n_kw(f, n_pos, n_kw, sp + 1));
        }
        DISPATCH();
    }
    entry_CALL_FUNCTION_VAR_KW: {
        MARK_IP();
        DECODE_UINT;
        sp -= (unum & 0xFF) + 2 * ((unum >> 8) & 0xFF) + 1;
        SET_TOP(xo_call_method_n_kw_var(false, unum, sp));
        DISPATCH();
    }
    entry_CALL_METHOD: {
        MARK_IP();
        DECODE_UINT;
        size_t n_pos = unum & 0xFF, n_kw = (unum >> 8) & 0xFF;
        sp -= n_pos + 2 * n_kw + 1;
        xo_obj_t f = sp[0];
        if (is_fun_bc(f)) {
            size_t with_self = sp[1] != XO_OBJ_NULL ? 1 : 0;
            const xo_obj_t *args = sp + 2 - with_self;
            xo_obj_t res = n_kw == 0 ? call_bc_direct(f, n_pos + with_self, args) : XO_OBJ_NULL;
            SET_TOP(res != XO_OBJ_NULL ? res : xo_fun_bc_call_closed(f, 0, n_pos + with_self, n_kw, args));
        } else {
            // A class fetched from a module or another object: its instance takes the
            // empty self slot.
            xo_obj_t res = n_kw == 0 && sp[1] == XO_OBJ_NULL ? construct_quick(f, n_pos, sp + 1) : XO_OBJ_NULL;
            SET_TOP(res != XO_OBJ_NULL ? res : xo_call_method_n_kw(n_pos, n_kw, sp));
        }
        POLL();
        DISPATCH();
    }
    entry_CALL_METHOD_VAR_KW: {
        MARK_IP();
        DECODE_UINT;
        sp -= (unum & 0xFF) + 2 * ((unum >> 8) & 0xFF) + 2;
        SET_TOP(xo_call_method_n_kw_var(true, unum, sp));
        DISPATCH();
    }

    // ---- operators
    entry_UNARY_OP_MULTI: {
        unsigned op = ip[-1] - XO_BC_UNARY_OP_MULTI;
        xo_obj_t x = TOP();
        if (op == XO_UNARY_OP_NOT && (x == xo_const_true || x == xo_const_false || x == xo_const_none
                                      || xo_obj_is_small_int(x))) {
            SET_TOP(xo_obj_new_bool(x == xo_const_false || x == xo_const_none || x == XO_OBJ_NEW_SMALL_INT(0)));
            DISPATCH();
        }
        MARK_IP();
        SET_TOP(xo_unary_op((xo_unary_op_t)op, x));
        DISPATCH();
    }
    entry_BINARY_OP_MULTI: {
        unsigned op = ip[-1] - XO_BC_BINARY_OP_MULTI;
        xo_obj_t rhs = POP();
        xo_obj_t lhs = TOP();
        xo_obj_t res = small_int_binary(op, lhs, rhs);
        if (VM_UNLIKELY(res == XO_OBJ_NULL)) {
            res = op == XO_BINARY_OP_IS ? xo_obj_new_bool(lhs == rhs) : xo_obj_float_binary_quick(op, lhs, rhs);
        }
        if (VM_UNLIKELY(res == XO_OBJ_NULL)) {
            MARK_IP();
            if (xo_obj_is_float(lhs) && xo_obj_is_float(rhs)) {
                // The float type's own operation, which the general dispatch tries first.
                res = xo_obj_float_binary_op((xo_binary_op_t)op, xo_obj_float_get(lhs), rhs);
            }
            if (res == XO_OBJ_NULL) {
                res = xo_binary_op((xo_binary_op_t)op, lhs, rhs);
            }
        }
        SET_TOP(res);
        DISPATCH();
    }

    // ---- imports
    entry_IMPORT_NAME: {
        MARK_IP();
        DECODE_QSTR;
        xo_obj_t fromlist = POP();
        SET_TOP(xo_import_name(qst, fromlist, TOP()));
        DISPATCH();
    }
    entry_IMPORT_FROM: {
        MARK_IP();
        DECODE_QSTR;
        xo_obj_t v = xo_import_from(TOP(), qst);
        PUSH(v);
        DISPATCH();
    }
    entry_IMPORT_STAR:
        MARK_IP();
        xo_import_all(POP());
        DISPATCH();

    // ---- exception blocks
    entry_SETUP_WITH: {
        MARK_IP();
        DECODE_ULABEL;
        xo_obj_t mgr = TOP();
        xo_load_method(mgr, XO_QSTR___exit__, sp);
        xo_obj_t enter[2];
        xo_load_method(mgr, XO_QSTR___enter__, enter);
        xo_obj_t res = xo_call_method_n_kw(0, 0, enter);
        sp += 1;
        xo_exc_stack_t *e = sh->exc_sp + 1;
        e->handler = ip + ulab;
        e->val_sp = (xo_obj_t *)((uintptr_t)sp | XO_EXC_STACK_FINALLY);
        e->prev_exc = XO_OBJ_NULL;
        sh->exc_sp = e;
        PUSH(res);
        DISPATCH();
    }
    entry_SETUP_EXCEPT:
    entry_SETUP_FINALLY: {
        uintptr_t tag = ip[-1] == XO_BC_SETUP_FINALLY ? XO_EXC_STACK_FINALLY : 0;
        DECODE_ULABEL;
        xo_exc_stack_t *e = sh->exc_sp + 1;
        e->handler = ip + ulab;
        e->val_sp = (xo_obj_t *)((uintptr_t)sp | tag);
        e->prev_exc = XO_OBJ_NULL;
        sh->exc_sp = e;
        DISPATCH();
    }
    entry_POP_EXCEPT_JUMP: {
        MARK_IP();
        DECODE_ULABEL;
        sh->exc_sp = sh->exc_sp - 1;
        ip += ulab;
        POLL();
        DISPATCH();
    }
    entry_WITH_CLEANUP: {
        MARK_IP();
        xo_obj_t top = TOP();
        if (top == xo_const_none) {
            call_exit(sp - 2, xo_const_none, xo_const_none, xo_const_none);
            sp -= 2;
            SET_TOP(xo_const_none);
        } else if (xo_obj_is_small_int(top)) {
            // A return or an unwind passing through: keep its two values.
            call_exit(sp - 3, xo_const_none, xo_const_none, xo_const_none);
            sp[-3] = sp[-1];
            sp[-2] = sp[0];
            sp -= 2;
        } else {
            xo_obj_t type = (xo_obj_t)xo_obj_get_type(top);
            xo_obj_t suppress = call_exit(sp - 2, type, top, xo_const_none);
            sp -= 2;
            SET_TOP(xo_obj_is_true(suppress) ? xo_const_none : top);
        }
        DISPATCH();
    }
    entry_END_FINALLY: {
        MARK_IP();
        sh->exc_sp = sh->exc_sp - 1;
        xo_obj_t top = POP();
        if (top == xo_const_none) {
            DISPATCH();
        }
        if (xo_obj_is_small_int(top)) {
            xo_int_t n = (xo_int_t)((intptr_t)top >> 1);
            if (n < 0) {
                goto unwind_return;
            }
            obj_shared = top;
            goto unwind_loop;
        }
        RAISE(top);
    }

    // ---- unwinding
    entry_UNWIND_JUMP: {
        MARK_IP();
        DECODE_SLABEL;
        PUSH((xo_obj_t)(ip + slab));
        obj_shared = XO_OBJ_NEW_SMALL_INT(*ip);
    }
    unwind_loop: {
        // sp: the destination; obj_shared: the remaining count with the iterator flag.
        size_t count = (size_t)((intptr_t)obj_shared >> 1);
        const byte *here = code_state->ip;
        while ((count & 0x7F) != 0) {
            xo_exc_stack_t *e = sh->exc_sp;
            count -= 1;
            if (is_finally(e)) {
                xo_obj_t dest = TOP();
                sp = untag_sp(e);
                PUSH(dest);
                if (e->handler > here) {
                    // Run its finally code first; its end-finally resumes this unwind.
                    PUSH(XO_OBJ_NEW_SMALL_INT(count));
                    ip = e->handler;
                    DISPATCH();
                }
            }
            sh->exc_sp = e - 1;
        }
        ip = (const byte *)POP();
        if (count & 0x80) {
            sp -= 4;
        }
        POLL();
        DISPATCH();
    }
    entry_RETURN_VALUE:
        MARK_IP();
    unwind_return: {
        const byte *here = code_state->ip;
        while (sh->exc_sp >= exc_stack) {
            xo_exc_stack_t *e = sh->exc_sp;
            if (is_finally(e) && e->handler > here) {
                xo_obj_t ret = TOP();
                sp = untag_sp(e);
                PUSH(ret);
                PUSH(XO_OBJ_NEW_SMALL_INT(-1));
                ip = e->handler;
                DISPATCH();
            }
            sh->exc_sp = e - 1;
        }
        code_state->sp = sp;
        code_state->exc_sp_idx = 0;
        return XO_VM_RETURN_NORMAL;
    }

    // ---- raising
    entry_RAISE_LAST: {
        MARK_IP();
        xo_obj_t exc = active_exception(exc_stack, sh->exc_sp);
        if (exc == XO_OBJ_NULL) {
            exc = xo_obj_new_exception_msg(&xo_type_RuntimeError, XO_ERROR_TEXT("no active exception to reraise"));
        }
        RAISE(exc);
    }
    entry_RAISE_OBJ: {
        MARK_IP();
        xo_obj_t exc = make_raise_obj(TOP());
        set_context(exc, active_exception(exc_stack, sh->exc_sp));
        RAISE(exc);
    }
    entry_RAISE_FROM: {
        MARK_IP();
        xo_obj_t exc = make_raise_obj(sp[-1]);
        set_cause(exc, sp[0]);
        set_context(exc, active_exception(exc_stack, sh->exc_sp));
        RAISE(exc);
    }

    // ---- generators
    entry_YIELD_VALUE:
        code_state->ip = ip;
        code_state->sp = sp;
        code_state->exc_sp_idx = (uint16_t)(sh->exc_sp - exc_stack + 1);
        return XO_VM_RETURN_YIELD;
    entry_YIELD_FROM: {
        MARK_IP();
        xo_obj_t send_value = POP();
        code_state->sp = sp;
        xo_obj_t ret_value;
        xo_obj_t thrown = sh->inject_exc;
        xo_vm_return_kind_t kind;
        if (thrown != XO_OBJ_NULL) {
            sh->inject_exc = XO_OBJ_NULL;
            kind = xo_resume(TOP(), XO_OBJ_NULL, thrown, &ret_value);
        } else {
            kind = xo_resume(TOP(), send_value, XO_OBJ_NULL, &ret_value);
        }
        if (kind == XO_VM_RETURN_YIELD) {
            // Passed out; this instruction runs again when the generator is resumed.
            PUSH(ret_value);
            code_state->ip = ip - 1;
            code_state->sp = sp;
            code_state->exc_sp_idx = (uint16_t)(sh->exc_sp - exc_stack + 1);
            return XO_VM_RETURN_YIELD;
        }
        if (kind == XO_VM_RETURN_NORMAL) {
            SET_TOP(ret_value);
            if (thrown != XO_OBJ_NULL && xo_obj_exception_match(thrown, &xo_type_GeneratorExit)) {
                RAISE(make_raise_obj(thrown));
            }
            DISPATCH();
        }
        sp -= 1;
        RAISE(ret_value);
    }

    entry_default: {
        xo_obj_t exc = xo_obj_new_exception_msg(&xo_type_NotImplementedError, XO_ERROR_TEXT("opcode"));
        code_state->state[0] = exc;
        return XO_VM_RETURN_EXCEPTION;
    }

#undef DISPATCH
#undef MARK_IP
#undef PUSH
#undef POP
#undef TOP
#undef SET_TOP
#undef DECODE_UINT
#undef DECODE_QSTR
#undef DECODE_ULABEL
#undef DECODE_SLABEL
#undef POLL
#undef RAISE
    }
}

// Background work queued meanwhile, run when a function returns; one test when none is.
static inline void run_background_if_queued() {
    if (VM_UNLIKELY(background_callback_head.load(std::memory_order_relaxed) != nullptr)) {
        background_callback_run_all();
    }
}

// The catch path: every exception [exc] raised while an activation of [code_state] ran
// arrives here. Returns true when the activation goes on at the handler (or loop end) now
// in the code state's ip, false when the exception leaves the function, in state[0].
__attribute__((noinline)) static bool catch_exception(xo_code_state_t *code_state, volatile vm_shared_t *sh,
                                                      xo_obj_t exc) {
    xo_exc_stack_t *const exc_stack = (xo_exc_stack_t *)(code_state->state + code_state->n_state);
    const byte *ip = code_state->ip;
    byte op = *ip;
    bool is_stop = xo_obj_exception_match(exc, &xo_type_StopIteration);
    if (is_stop && op == XO_BC_FOR_ITER) {
        // A __next__ that raises StopIteration ends the loop like exhaustion does.
        const byte *p = ip + 1;
        size_t ulab = xo_bc_decode_jump_offset(&p, false);
        code_state->sp -= 4;
        code_state->ip = p + ulab;
        return true;
    }
    if (is_stop && op == XO_BC_YIELD_FROM) {
        *code_state->sp = xo_obj_exception_get_value(exc);
        code_state->ip = ip + 1;
        return true;
    }
    if (op != XO_BC_END_FINALLY && op != XO_BC_RAISE_LAST) {
        add_traceback(code_state, exc, ip);
        set_context(exc, active_exception(exc_stack, sh->exc_sp));
    }
    xo_exc_stack_t *e = sh->exc_sp;
    while (e >= exc_stack && e->handler <= ip) {
        --e;
    }
    sh->exc_sp = e;
    if (e >= exc_stack) {
        e->prev_exc = exc;
        xo_obj_t *sp = untag_sp(e);
        *++sp = exc;
        code_state->sp = sp;
        code_state->ip = e->handler;
        return true;
    }
    code_state->state[0] = exc;
    code_state->exc_sp_idx = 0;
    return false;
}

// One activation: the loop under this frame's handler, resumed after every exception that
// a handler of the function takes. [raise_here] raises [inject_exc] at ip even when ip is
// at a yield from (whose sub-iterator has then already ended with it).
__attribute__((noinline)) static xo_vm_return_kind_t execute(xo_code_state_t *code_state, xo_obj_t inject_exc,
                                                             bool raise_here) {
    xo_exc_stack_t *const exc_stack = (xo_exc_stack_t *)(code_state->state + code_state->n_state);
    volatile vm_shared_t shared = {exc_stack + code_state->exc_sp_idx - 1, inject_exc, raise_here};
    for (;;) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            xo_vm_return_kind_t kind = run(code_state, &shared);
            nlr_pop();
            if (kind == XO_VM_RETURN_NORMAL) {
                run_background_if_queued();
            }
            return kind;
        }
        if (!catch_exception(code_state, &shared, nlr.ret_val)) {
            return XO_VM_RETURN_EXCEPTION;
        }
    }
}

xo_vm_return_kind_t xo_execute_bytecode(xo_code_state_t *code_state, xo_obj_t inject_exc) {
    return execute(code_state, inject_exc, false);
}

xo_vm_return_kind_t xo_execute_bytecode_raise(xo_code_state_t *code_state, xo_obj_t exc) {
    return execute(code_state, exc, true);
}
