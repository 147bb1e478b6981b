// Compiled code as it leaves the compiler: raw-code records, the module's interned-string
// and constant tables while they are being built, and function objects made from raw code.
#include "py/emitglue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/emitbc.h"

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

// Strict equality of constants: equal handles. Small integers, interned strings and floats
// are equal exactly when their handles are (0.0 and -0.0 differ in the sign bit, so they
// keep two slots).
static bool const_equal_strict(xo_obj_t a, xo_obj_t b) {
    return a == b;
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

// ---- temporary stand-ins for core functions not yet in the tree (heap, qstr pools, the
// Ellipsis record). They are weak, so the real definitions replace them as they land. ----

#define SHIM __attribute__((weak))

extern const xo_obj_singleton_t xo_const_ellipsis_obj SHIM = {{nullptr}, XO_QSTR_Ellipsis};

static const char **shim_qstr_pool;
static size_t shim_qstr_len, shim_qstr_alloc;
static uint32_t *shim_qstr_hash;  // open addressing: index + 1, 0 = empty
static size_t shim_qstr_hash_alloc;

static size_t shim_rom_count(void) {
    return xo_qstr_const_pool.total_prev_len + xo_qstr_const_pool.len;
}

static const char *shim_rom_str(qstr q) {
    if (q < xo_qstr_const_pool_static.len) {
        return xo_qstr_const_pool_static.qstrs[q];
    }
    return xo_qstr_const_pool.qstrs[q - xo_qstr_const_pool.total_prev_len];
}

static size_t shim_hash(const char *str, size_t len) {
    size_t h = 5381;
    for (size_t i = 0; i < len; ++i) {
        h = h * 33 + (unsigned char)str[i];
    }
    return h;
}

static void shim_hash_insert(size_t index) {
    const char *t = shim_qstr_pool[index];
    size_t i = shim_hash(t, strlen(t)) & (shim_qstr_hash_alloc - 1);
    while (shim_qstr_hash[i] != 0) {
        i = (i + 1) & (shim_qstr_hash_alloc - 1);
    }
    shim_qstr_hash[i] = (uint32_t)index + 1;
}

SHIM qstr qstr_find_strn(const char *str, size_t len) {
    for (size_t i = 1; i < shim_rom_count(); ++i) {
        const char *t = shim_rom_str(i);
        if (strlen(t) == len && memcmp(t, str, len) == 0) {
            return i;
        }
    }
    if (shim_qstr_hash_alloc == 0) {
        return 0;
    }
    size_t i = shim_hash(str, len) & (shim_qstr_hash_alloc - 1);
    while (shim_qstr_hash[i] != 0) {
        const char *t = shim_qstr_pool[shim_qstr_hash[i] - 1];
        if (strlen(t) == len && memcmp(t, str, len) == 0) {
            return shim_rom_count() + shim_qstr_hash[i] - 1;
        }
        i = (i + 1) & (shim_qstr_hash_alloc - 1);
    }
    return 0;
}

SHIM qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != 0) {
        return q;
    }
    if (shim_qstr_len >= shim_qstr_alloc) {
        shim_qstr_alloc = shim_qstr_alloc * 2 + 64;
        shim_qstr_pool = (const char **)realloc(shim_qstr_pool, shim_qstr_alloc * sizeof(char *));
        free(shim_qstr_hash);
        shim_qstr_hash_alloc = 1;
        while (shim_qstr_hash_alloc < shim_qstr_alloc * 2) {
            shim_qstr_hash_alloc *= 2;
        }
        shim_qstr_hash = (uint32_t *)calloc(shim_qstr_hash_alloc, sizeof(uint32_t));
        for (size_t i = 0; i < shim_qstr_len; ++i) {
            shim_hash_insert(i);
        }
    }
    shim_qstr_pool[shim_qstr_len] = strndup(str, len);
    shim_hash_insert(shim_qstr_len);
    return shim_rom_count() + shim_qstr_len++;
}

SHIM qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

SHIM const char *qstr_str(qstr q) {
    if (q < shim_rom_count()) {
        return shim_rom_str(q);
    }
    q -= shim_rom_count();
    return q < shim_qstr_len ? shim_qstr_pool[q] : "?";
}

SHIM size_t qstr_len(qstr q) {
    return strlen(qstr_str(q));
}

SHIM void *m_malloc(size_t n) {
    void *p = calloc(1, n ? n : 1);
    if (p == nullptr) {
        abort();
    }
    return p;
}
SHIM void *m_malloc0(size_t n) {
    return m_malloc(n);
}
SHIM void *m_malloc_without_collect(size_t n) {
    return m_malloc(n);
}
SHIM void *m_realloc(void *ptr, size_t n) {
    void *p = realloc(ptr, n ? n : 1);
    if (p == nullptr) {
        abort();
    }
    return p;
}
SHIM void m_free(void *ptr) {
    free(ptr);
}
