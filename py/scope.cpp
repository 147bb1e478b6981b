// Scopes of a module being compiled: identifier records, closing over enclosing scopes'
// variables, and the numbering of locals, cells and free variables.
#include "py/scope.h"

#include <cstring>


#define ID_INFO_INITIAL_ALLOC 4
#define ID_INFO_GROW 6

static qstr fixed_scope_name(scope_kind_t kind, qstr simple_name) {
    switch (kind) {
        case SCOPE_MODULE: return XO_QSTR__lt_module_gt_;
        case SCOPE_LAMBDA: return XO_QSTR__lt_lambda_gt_;
        case SCOPE_LIST_COMP: return XO_QSTR__lt_listcomp_gt_;
        case SCOPE_DICT_COMP: return XO_QSTR__lt_dictcomp_gt_;
        case SCOPE_SET_COMP: return XO_QSTR__lt_setcomp_gt_;
        case SCOPE_GEN_EXPR: return XO_QSTR__lt_genexpr_gt_;
        default: return simple_name;
    }
}

scope_t *scope_new(scope_kind_t kind, uintptr_t pn, qstr simple_name, uint16_t emit_options) {
    scope_t *scope = (scope_t *)m_malloc0(sizeof(scope_t));
    scope->kind = kind;
    scope->pn = pn;
    scope->raw_code = xo_emit_glue_new_raw_code();
    scope->simple_name = fixed_scope_name(kind, simple_name);
    scope->emit_options = emit_options;
    scope->id_info_alloc = ID_INFO_INITIAL_ALLOC;
    scope->id_info = (id_info_t *)m_malloc0(ID_INFO_INITIAL_ALLOC * sizeof(id_info_t));
    return scope;
}

void scope_free(scope_t *scope) {
    m_free(scope->id_info);
    m_free(scope);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

// A class body may hold two records of one name: its own binding (first) and, appended
// later, a free variable that only carries an enclosing function's cell to its methods.
static id_info_t *find_free(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->qst == qst && (id->kind == ID_INFO_KIND_FREE || id->kind == ID_INFO_KIND_CELL)) {
            return id;
        }
    }
    return nullptr;
}

static id_info_t *add_id(scope_t *scope, qstr qst, uint8_t kind) {
    if (scope->id_info_len == 0xFFFF) {
        // The table's counts are 16-bit: a scope this big cannot be numbered anyway. Later
        // names share one throw-away record and numbering reports the scope too big.
        static id_info_t overflow_id;
        scope->id_overflow = true;
        overflow_id.kind = kind;
        overflow_id.qst = qst;
        return &overflow_id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        size_t n = scope->id_info_alloc + ID_INFO_GROW;
        if (n > 0xFFFF) {
            n = 0xFFFF;
        }
        scope->id_info = (id_info_t *)m_realloc(scope->id_info, n * sizeof(id_info_t));
        scope->id_info_alloc = n;
    }
    id_info_t *id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind, bool *added) {
    id_info_t *id = scope_find(scope, qst);
    *added = id == nullptr;
    return id != nullptr ? id : add_id(scope, qst, kind);
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

static bool is_captured_kind(uint8_t kind) {
    return kind == ID_INFO_KIND_LOCAL || kind == ID_INFO_KIND_CELL || kind == ID_INFO_KIND_FREE;
}

// Gives [scope] (between the capturing scope and the defining one) the name as a free
// variable that passes the cell on. A class body that binds the name itself keeps that
// binding for its own code and gets a second, free record for its methods.
static void pass_through(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find(scope, qst);
    if (id == nullptr) {
        add_id(scope, qst, ID_INFO_KIND_FREE);
    } else if (!is_captured_kind(id->kind) && find_free(scope, qst) == nullptr) {
        add_id(scope, qst, ID_INFO_KIND_FREE);
    }
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    qstr qst = id->qst;
    for (scope_t *s = scope->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
        id_info_t *found = scope_find(s, qst);
        if (found == nullptr) {
            continue;
        }
        if (s->kind == SCOPE_CLASS && !is_captured_kind(found->kind)) {
            // A class body's own names are not visible to the scopes nested in it.
            found = find_free(s, qst);
            if (found == nullptr) {
                continue;
            }
        }
        if (!is_captured_kind(found->kind)) {
            return;
        }
        id->kind = ID_INFO_KIND_FREE;
        for (scope_t *p = scope->parent; p != s; p = p->parent) {
            pass_through(p, qst);
        }
        if (found->kind == ID_INFO_KIND_LOCAL) {
            found->kind = ID_INFO_KIND_CELL;
        }
        return;
    }
}

// Moves *args after the keyword-only parameters, so the keyword-only ones are numbered
// right after the positional ones (the call binding expects P positional, then K kw-only).
static void move_star_param_last(scope_t *scope) {
    if (!(scope->scope_flags & XO_SCOPE_FLAG_VARARGS) || scope->num_kwonly_args == 0) {
        return;
    }
    size_t star = 0, last_kw = 0;
    bool seen = false;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (!(id->flags & ID_FLAG_IS_PARAM)) {
            continue;
        }
        if (id->flags & ID_FLAG_IS_STAR_PARAM) {
            star = i;
            seen = true;
        } else if (seen && !(id->flags & ID_FLAG_IS_DBL_STAR_PARAM)) {
            last_kw = i;
        }
    }
    if (seen && last_kw > star) {
        id_info_t tmp = scope->id_info[star];
        scope->id_info[star] = scope->id_info[last_kw];
        scope->id_info[last_kw] = tmp;
    }
}

static void number_free_vars(scope_t *scope) {
    scope_t *parent = scope->parent;
    size_t n_free = 0;
    for (size_t i = 0; i < parent->id_info_len; ++i) {
        id_info_t *pid = &parent->id_info[i];
        if (pid->kind != ID_INFO_KIND_CELL && pid->kind != ID_INFO_KIND_FREE) {
            continue;
        }
        id_info_t *id = find_free(scope, pid->qst);
        if (id != nullptr && id->kind == ID_INFO_KIND_FREE && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = n_free++;
            id->flags |= 0x80;  // numbered in this walk (cleared below)
        }
    }
    if (n_free == 0) {
        return;
    }
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->flags & 0x80) {
            id->flags &= ~0x80;
        } else if (id->kind == ID_INFO_KIND_LOCAL || id->kind == ID_INFO_KIND_CELL
                   || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num += n_free;
        }
    }
    scope->num_pos_args += n_free;
    scope->num_locals += n_free;
}

bool scope_compute_things(scope_t *scope) {
    if (scope->id_overflow) {
        return false;
    }
    move_star_param_last(scope);
    size_t n_locals = 0;
    bool function_like = scope->kind >= SCOPE_LAMBDA;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (scope->kind == SCOPE_CLASS && id->qst == XO_QSTR___class__) {
            continue;
        }
        if (function_like && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)n_locals++;
        }
    }
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)n_locals++;
        }
    }
    if (n_locals + (scope->parent != nullptr ? scope->parent->id_info_len : 0) > 0xFFFF) {
        return false;
    }
    scope->num_locals = (uint16_t)n_locals;
    if (scope->parent != nullptr) {
        number_free_vars(scope);
    }
    return true;
}
