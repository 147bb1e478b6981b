// The interactive prompt's text helpers: the continuation test and name completion.
#include "py/repl.h"

#include <cstring>

#include "py/modbuiltins.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

// ---- Continuation -------------------------------------------------------------------------------

static bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (unsigned char)c >= 0x80;
}

// Whether [text] begins a compound statement: a decorator, or a compound keyword followed
// by something that cannot continue the name.
static bool starts_compound(const char *text) {
    static const char *const keywords[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    if (text[0] == '@') {
        return true;
    }
    for (const char *word : keywords) {
        size_t n = std::strlen(word);
        if (std::strncmp(text, word, n) == 0 && !is_name_char(text[n])) {
            return true;
        }
    }
    return false;
}

enum quote_t { Q_NONE, Q_1_SINGLE, Q_1_DOUBLE, Q_3_SINGLE, Q_3_DOUBLE };

// Advances over the quote character at [p] given the current state [*q]; returns the
// characters consumed. A quote inside a string of another kind changes nothing.
static size_t scan_quote(const char *p, quote_t *q, quote_t one, quote_t three) {
    bool triple = p[1] == p[0] && p[2] == p[0];
    if (triple && (*q == Q_NONE || *q == three)) {
        *q = *q == Q_NONE ? three : Q_NONE;
        return 3;
    }
    if (*q == Q_NONE || *q == one) {
        *q = *q == Q_NONE ? one : Q_NONE;
    }
    return 1;
}

bool xo_repl_continue_with_input(const char *input) {
    if (input[0] == '\0') {
        return false;
    }
    quote_t q = Q_NONE;
    int paren = 0, bracket = 0, brace = 0;
    const char *p = input;
    while (*p != '\0') {
        char c = *p;
        if (c == '\\' && p[1] != '\0' && (q != Q_NONE || p[1] == '\'' || p[1] == '"')) {
            p += 2;  // an escaped character never opens or closes anything
            continue;
        }
        if (c == '\'') {
            p += scan_quote(p, &q, Q_1_SINGLE, Q_3_SINGLE);
            continue;
        }
        if (c == '"') {
            p += scan_quote(p, &q, Q_1_DOUBLE, Q_3_DOUBLE);
            continue;
        }
        if (q == Q_NONE && c == '#') {
            // A comment runs to the end of its line: quotes and brackets in it count for
            // nothing (else "f()  # see (1" would ask for more lines for ever).
            while (p[1] != '\0' && p[1] != '\n') {
                p++;
            }
        } else if (q == Q_NONE) {
            paren += (c == '(') - (c == ')');
            bracket += (c == '[') - (c == ']');
            brace += (c == '{') - (c == '}');
        }
        p++;
    }
    char last = p[-1];
    if (q == Q_3_SINGLE || q == Q_3_DOUBLE || paren > 0 || bracket > 0 || brace > 0 || last == '\\') {
        return true;
    }
    return starts_compound(input) && last != '\n';
}

// ---- Completion ---------------------------------------------------------------------------------

static bool is_dotted_name_char(char c) { return is_name_char(c) || c == '.'; }

// Looks [attr] up on [obj] for completion, with warnings silenced; only the exceptions a
// probe must never hide get through.
static bool probe(xo_obj_t obj, qstr attr, xo_obj_t *found) {
    uint8_t action = XO_STATE_THREAD(warnings_action);
    XO_STATE_THREAD(warnings_action) = 2;  // ignore
    xo_obj_t dest[2];
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_builtin_probe_attr(obj, attr, dest);
        nlr_pop();
    } else {
        XO_STATE_THREAD(warnings_action) = action;
        nlr_jump(nlr.ret_val);
    }
    XO_STATE_THREAD(warnings_action) = action;
    *found = dest[0];
    return dest[0] != XO_OBJ_NULL;
}

// Walks the complete components of the dotted name [name, end) up to its last '.' and
// sets [*obj] to the object they name and [*partial] to the last, partial component.
// Returns false when a component does not exist.
static bool resolve_prefix(const char *name, const char *end, xo_obj_t *obj, const char **partial) {
    *obj = (xo_obj_t)&xo_module___main__;
    const char *part = name;
    for (const char *dot; (dot = (const char *)std::memchr(part, '.', (size_t)(end - part))) != nullptr;
         part = dot + 1) {
        qstr q = qstr_find_strn(part, (size_t)(dot - part));
        if (q == 0 || !probe(*obj, q, obj)) {
            return false;
        }
    }
    *partial = part;
    return true;
}

// The candidates of one completion: how many, the first, and the length all of them share.
struct matches_t {
    size_t count;
    qstr first;
    size_t common;
};

// Whether [name] is in either table of built-in modules (without fetching the module,
// which could run its initialiser).
static bool module_exists(qstr name) {
    for (bool extensible : {false, true}) {
        xo_map_t *table = const_cast<xo_map_t *>(xo_module_builtin_table(extensible));
        if (xo_map_lookup(table, XO_OBJ_NEW_QSTR(name), XO_MAP_LOOKUP) != nullptr) {
            return true;
        }
    }
    return false;
}

static bool candidate(xo_obj_t obj, qstr q, const char *partial, size_t plen, bool modules) {
    size_t len;
    const char *text = (const char *)qstr_data(q, &len);
    if (plen == 0 ? text[0] == '_' : len < plen || std::strncmp(text, partial, plen) != 0) {
        return false;
    }
    if (modules) {
        return module_exists(q);
    }
    xo_obj_t found;
    return probe(obj, q, &found);
}

static void add_match(matches_t *m, qstr q) {
    size_t len;
    const char *text = (const char *)qstr_data(q, &len);
    if (m->count++ == 0) {
        m->first = q;
        m->common = len;
        return;
    }
    const char *first = (const char *)qstr_data(m->first, &len);
    size_t n = 0;
    while (n < m->common && first[n] == text[n]) {
        n++;
    }
    m->common = n;
}

// Prints every candidate on 16-column slots, at least two spaces apart, lines of at most
// 64 columns, starting on a new line.
static void print_candidates(const xo_print_t *print, xo_obj_t obj, const char *partial, size_t plen,
                             bool modules) {
    const size_t slot = 16, line_width = 64;
    size_t col = 0, n = xo_builtin_qstr_count();
    xo_print_str(print, "\n");
    for (size_t q = XO_QSTR___dir__; q < n; q++) {
        if (!candidate(obj, (qstr)q, partial, plen, modules)) {
            continue;
        }
        size_t len;
        const char *text = (const char *)qstr_data((qstr)q, &len);
        if (col > 0) {
            size_t target = (col + 2 + slot - 1) / slot * slot;
            if (target + len > line_width) {
                xo_print_str(print, "\n");
                col = 0;
            } else {
                xo_print_strn(print, "", 0, 0, ' ', (int)(target - col));
                col = target;
            }
        }
        xo_print_strn(print, text, len, 0, ' ', 0);
        col += len;
    }
    xo_print_str(print, "\n");
}

size_t xo_repl_autocomplete(const char *str, size_t len, const xo_print_t *print, const char **compl_str) {
    const char *end = str + len, *name = end;
    while (name > str && is_dotted_name_char(name[-1])) {
        name--;
    }
    xo_obj_t obj;
    const char *partial;
    if (!resolve_prefix(name, end, &obj, &partial)) {
        return 0;
    }
    size_t plen = (size_t)(end - partial);
    bool modules = len >= 7 && std::strncmp(str, "import ", 7) == 0;
    matches_t m = {0, 0, 0};
    size_t n = xo_builtin_qstr_count();
    for (size_t q = XO_QSTR___dir__; q < n; q++) {
        if (candidate(obj, (qstr)q, partial, plen, modules)) {
            add_match(&m, (qstr)q);
        }
    }
    if (m.count == 0) {
        static const char import_word[] = "import ";
        if (partial == str && plen >= 1 && plen <= 6 && std::strncmp(str, import_word, plen) == 0) {
            *compl_str = import_word + plen;
            return 7 - plen;
        }
        return 0;
    }
    if (m.count == 1 || m.common > plen) {
        size_t first_len;
        *compl_str = (const char *)qstr_data(m.first, &first_len) + plen;
        return m.common - plen;
    }
    print_candidates(print, obj, partial, plen, modules);
    return (size_t)-1;
}
