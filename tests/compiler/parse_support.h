// Test helpers for the compiler tests: parse a source and describe the tree or the error.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "py/parse.h"
#include "py/parse_shim.h"

// A scratch file path of this process: tests of other checkouts may run at the same time.
inline std::string temp_path(const std::string &name) {
    return ::testing::TempDir() + "tl" + std::to_string(getpid()) + "_" + name;
}

// "Type: message" of the exception [exc].
// TODO(exceptions): read the real exception object once it links.
inline std::string test_exception_text(void *exc) {
    xo_shim::obj *e = (xo_shim::obj *)exc;
    std::string out = e->type->name;
    if (e->msg != nullptr) {
        char buf[256];
        out += std::string(": ") + decompress(e->msg, buf);
    }
    return out;
}

// The line of the traceback entry of the exception [exc] (0 when none).
inline size_t test_exception_line(void *exc) {
    return ((xo_shim::obj *)exc)->line;
}

// The exception type name of [exc].
inline std::string test_exception_type(void *exc) {
    return ((xo_shim::obj *)exc)->type->name;
}

// Parses [len] bytes at [src] as [kind] and prints the tree into [out]; returns the
// exception raised, or null. (The handler lives in a frame with no C++ objects: a frame
// holding one, such as a std::string return value, is not safe to resume by a jump.)
__attribute__((noinline)) inline void *test_parse_into(const char *src, size_t len, xo_parse_input_kind_t kind, vstr_t *out) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_lexer_t *lex = xo_lexer_new_from_str_len(qstr_from_str("<t>"), src, len, 0);
        xo_parse_tree_t tree = xo_parse(lex, kind);
        xo_parse_node_print(out, tree.root, 0);
        xo_parse_tree_clear(&tree);
        nlr_pop();
        return nullptr;
    }
    return nlr.ret_val;
}

// The printed tree of [src] parsed as [kind], or "Type: message line N" when it raises.
inline std::string test_parse_tree(const std::string &src, xo_parse_input_kind_t kind) {
    vstr_t v;
    vstr_init(&v, 64);
    void *exc = test_parse_into(src.data(), src.size(), kind, &v);
    std::string out(v.buf, v.len);
    vstr_clear(&v);
    if (exc != nullptr) {
        out = test_exception_text(exc);
        if (test_exception_line(exc) != 0) {
            out += " line " + std::to_string(test_exception_line(exc));
        }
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

// The exception that opening [path] raises, or null when it opens.
__attribute__((noinline)) inline void *test_open_file_exception(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_lexer_t *lex = xo_lexer_new_from_file(qstr_from_str(path));
        xo_lexer_free(lex);
        nlr_pop();
        return nullptr;
    }
    return nlr.ret_val;
}

// The exception type that opening [path] raises, or "" when it opens.
inline std::string test_parse_error_file(const char *path) {
    void *exc = test_open_file_exception(path);
    return exc == nullptr ? "" : test_exception_type(exc);
}
