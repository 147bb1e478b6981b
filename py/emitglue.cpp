// Compiled code as it leaves the compiler: raw-code records, the module's interned-string
// and constant tables while they are being built, and function objects made from raw code.
#include "py/emitglue.h"

#include <cstring>

#include "py/emitbc.h"
#include "py/objtuple.h"

xo_raw_code_t *xo_emit_glue_new_raw_code(void) {
    xo_raw_code_t *rc = (xo_raw_code_t *)m_malloc0(sizeof(xo_raw_code_t));
    rc->kind = XO_CODE_RESERVED;
    return rc;
}

void xo_emit_glue_assign_bytecode(xo_raw_code_t *rc, const byte *code, xo_raw_code_t **children,
                                  uint16_t scope_flags, size_t len, size_t n_children) {
    rc->kind = XO_CODE_BYTECODE;
    rc->fun_data_len = (uint32_t)len;
    rc->n_children = (uint16_t)n_children;
    rc->fun_data = code;
    rc->children = children;
    rc->is_generator = (scope_flags & XO_SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & XO_SCOPE_FLAG_ASYNC) != 0;
}

// ---- the module's interned-string table ----

static size_t qstr_slot(qstr qst, size_t alloc) {
    return ((size_t)qst * 2654435761u) & (alloc - 1);
}

static void qstr_hash_insert(xo_emit_common_t *ec, qstr qst, size_t index) {
    size_t i = qstr_slot(qst, ec->qstr_hash_alloc);
    while (ec->qstr_hash[i] != 0) {
        i = (i + 1) & (ec->qstr_hash_alloc - 1);
    }
    ec->qstr_hash[i] = (uint32_t)index + 1;
}

static void qstr_table_grow(xo_emit_common_t *ec) {
    size_t alloc = ec->qstr_alloc * 2;
    ec->qstrs = (qstr *)m_realloc(ec->qstrs, alloc * sizeof(qstr));
    ec->qstr_alloc = alloc;
    m_free(ec->qstr_hash);
    ec->qstr_hash_alloc = alloc * 2;
    ec->qstr_hash = (uint32_t *)m_malloc0(ec->qstr_hash_alloc * sizeof(uint32_t));
    for (size_t i = 0; i < ec->qstr_len; ++i) {
        qstr_hash_insert(ec, ec->qstrs[i], i);
    }
}

void xo_emit_common_init(xo_emit_common_t *ec, qstr source_file) {
    memset(ec, 0, sizeof(*ec));
    ec->qstr_alloc = 16;
    ec->qstrs = (qstr *)m_malloc(ec->qstr_alloc * sizeof(qstr));
    ec->qstr_hash_alloc = 32;
    ec->qstr_hash = (uint32_t *)m_malloc0(ec->qstr_hash_alloc * sizeof(uint32_t));
    ec->const_alloc = 4;
    ec->consts = (xo_obj_t *)m_malloc(ec->const_alloc * sizeof(xo_obj_t));
    xo_emit_common_use_qstr(ec, source_file);
}

size_t xo_emit_common_use_qstr(xo_emit_common_t *ec, qstr qst) {
    size_t i = qstr_slot(qst, ec->qstr_hash_alloc);
    while (ec->qstr_hash[i] != 0) {
        size_t index = ec->qstr_hash[i] - 1;
        if (ec->qstrs[index] == qst) {
            return index;
        }
        i = (i + 1) & (ec->qstr_hash_alloc - 1);
    }
    if (ec->qstr_len >= ec->qstr_alloc) {
        qstr_table_grow(ec);
    }
    size_t index = ec->qstr_len++;
    ec->qstrs[index] = qst;
    qstr_hash_insert(ec, qst, index);
    if (index > XO_EMIT_QSTR_TABLE_MAX || qst > 0xFFFF) {
        // The table holds 16-bit entries and operands name 16-bit indices.
        ec->table_overflow = true;
    }
    return index;
}

// Strict equality of constants: same type and equal value, tuples item by item. Small
// integers, interned strings and floats are equal exactly when their handles are (0.0 and
// -0.0 differ in the sign bit, so they keep two slots; 1 and 1.0 and True stay apart).
static bool const_equal_strict(xo_obj_t a, xo_obj_t b) {
    if (a == b) {
        return true;
    }
    if (!xo_obj_is_obj(a) || !xo_obj_is_obj(b)) {
        return false;
    }
    const xo_obj_type_t *type = xo_obj_get_type(a);
    if (type != xo_obj_get_type(b)) {
        return false;
    }
    if (type == &xo_type_tuple) {
        size_t na, nb;
        xo_obj_t *ia, *ib;
        xo_obj_tuple_get(a, &na, &ia);
        xo_obj_tuple_get(b, &nb, &ib);
        if (na != nb) {
            return false;
        }
        for (size_t i = 0; i < na; ++i) {
            if (!const_equal_strict(ia[i], ib[i])) {
                return false;
            }
        }
        return true;
    }
    return xo_obj_equal(a, b);
}

size_t xo_emit_common_use_const(xo_emit_common_t *ec, xo_obj_t obj) {
    for (size_t i = 0; i < ec->const_len; ++i) {
        if (const_equal_strict(ec->consts[i], obj)) {
            return i;
        }
    }
    if (ec->const_len >= ec->const_alloc) {
        ec->const_alloc *= 2;
        ec->consts = (xo_obj_t *)m_realloc(ec->consts, ec->const_alloc * sizeof(xo_obj_t));
    }
    ec->consts[ec->const_len] = obj;
    return ec->const_len++;
}
