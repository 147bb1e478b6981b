// Test helpers for the compiler tests: a fresh interpreter per test, parsing a source and
// describing the tree or the exception. Include from exactly one file of a test program.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ports/zephyr-cp/host/vfs_host.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/objstr.h"
#include "tests/core/value_test_support.h"

// Each test runs on a fresh interpreter with a heap big enough for a standard-library
// module's tree.
class CompilerTest : public vtest::Interp {
protected:
    size_t heap_bytes() const override { return 8 * 1024 * 1024; }
    // Source files are read through the filesystem: the host's tree, mounted at "/".
    void SetUp() override {
        vtest::Interp::SetUp();
        xo_vfs_host_mount_root();
    }
};

// A scratch file path of this process: tests of other checkouts may run at the same time.
inline std::string temp_path(const std::string &name) {
    return ::testing::TempDir() + "tl" + std::to_string(getpid()) + "_" + name;
}

// The type name of the exception [exc].
inline std::string test_exception_type(void *exc) {
    return qstr_str(xo_obj_get_type(exc)->name);
}

// "Type: message" of the exception [exc] (just "Type" without a message).
inline std::string test_exception_text(void *exc) {
    std::string msg = exception_message(exc);
    return test_exception_type(exc) + (msg.empty() ? "" : ": " + msg);
}

// The line of the innermost traceback entry of [exc] (0 when none).
inline size_t test_exception_line(void *exc) {
    size_t n, *values;
    xo_obj_exception_get_traceback(exc, &n, &values);
    return n >= 3 ? values[1] : 0;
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
    vstr_t v;
    vstr_init(&v, 64);
    void *exc = test_parse_into(src.data(), src.size(), kind, &v);
    vstr_clear(&v);
    return exc == nullptr ? "" : test_exception_text(exc);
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
