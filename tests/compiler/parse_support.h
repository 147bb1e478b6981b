// Test helpers for the compiler tests: parse a source and describe the tree or the error.
#pragma once

#include <string>

#include "py/parse.h"

// The printed tree of [src] parsed as [kind], or "Type: message line N" when it raises.
inline std::string test_parse_tree(const std::string &src, xo_parse_input_kind_t kind) {
    nlr_buf_t nlr;
    std::string out;
    if (nlr_push(&nlr) == 0) {
        xo_lexer_t *lex = xo_lexer_new_from_str_len(qstr_from_str("<t>"), src.data(), src.size(), 0);
        xo_parse_tree_t tree = xo_parse(lex, kind);
        vstr_t v;
        vstr_init(&v, 64);
        xo_parse_node_print(&v, tree.root, 0);
        out.assign(v.buf, v.len);
        vstr_clear(&v);
        xo_parse_tree_clear(&tree);
        nlr_pop();
        return out;
    }
    // TODO(exceptions): read the real exception object once it exists.
    xo_shim_obj *e = (xo_shim_obj *)nlr.ret_val;
    out = std::string(e->exc_type) + ": " + e->msg;
    if (e->line != 0) {
        out += " line " + std::to_string(e->line);
    }
    return out;
}

// The "Type: message" of the exception that parsing [src] raises, or "" when it parses.
inline std::string test_parse_error(const std::string &src, xo_parse_input_kind_t kind) {
    std::string r = test_parse_tree(src, kind);
    size_t colon = r.find(':');
    size_t line = r.rfind(" line ");
    if (colon == std::string::npos || r.find('\n') != std::string::npos || r.find('(') < colon) {
        return "";
    }
    return line != std::string::npos ? r.substr(0, line) : r;
}

// The exception type that opening [path] raises, or "" when it opens.
inline std::string test_parse_error_file(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_lexer_t *lex = xo_lexer_new_from_file(qstr_from_str(path));
        xo_lexer_free(lex);
        nlr_pop();
        return "";
    }
    return ((xo_shim_obj *)nlr.ret_val)->exc_type;
}
