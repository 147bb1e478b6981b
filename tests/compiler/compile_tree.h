// Test support for the compiler: parse trees written as S-expressions, compiled and shown
// through the disassembler.
//
// Tree text: (rule ...) is a node of that rule (rule:LINE sets its source line, children
// inherit it); a bare word is an identifier; an integer is a small-integer leaf; 'text' is
// a string leaf; #1.5 is a float constant; @KIND is a bare token (@KW_NONE, @OP_STAR...);
// - is an absent node. The
// blank scope slot of funcdef, lambdef, classdef and comp_for is added automatically.
#pragma once


#include <gtest/gtest.h>

#include "tests/compiler/compile_env.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/showbc.h"

namespace ctree {

inline const char *const kRuleNames[] = {
#define XO_G_AND(name, n, flags, ...) #name,
#define XO_G_OR(name, n, ...) #name,
#define XO_G_LIST(name, variant, ...) #name,
#define XO_G_CONST(name) #name,
#include "py/grammar.h"
#undef XO_G_AND
#undef XO_G_OR
#undef XO_G_LIST
#undef XO_G_CONST
};

struct Token {
    const char *name;
    int kind;
};
inline const Token kTokens[] = {
    {"NEWLINE", XO_TOKEN_NEWLINE}, {"ELLIPSIS", XO_TOKEN_ELLIPSIS}, {"KW_FALSE", XO_TOKEN_KW_FALSE},
    {"KW_NONE", XO_TOKEN_KW_NONE}, {"KW_TRUE", XO_TOKEN_KW_TRUE}, {"KW_IN", XO_TOKEN_KW_IN},
    {"OP_STAR", XO_TOKEN_OP_STAR}, {"OP_LESS", XO_TOKEN_OP_LESS}, {"OP_MORE", XO_TOKEN_OP_MORE},
    {"OP_DBL_EQUAL", XO_TOKEN_OP_DBL_EQUAL}, {"OP_PLUS", XO_TOKEN_OP_PLUS}, {"OP_MINUS", XO_TOKEN_OP_MINUS},
    {"OP_TILDE", XO_TOKEN_OP_TILDE}, {"DEL_PLUS_EQUAL", XO_TOKEN_DEL_PLUS_EQUAL}, {"DEL_PERIOD", XO_TOKEN_DEL_PERIOD},
};

class Reader {
  public:
    explicit Reader(const char *s) : p_(s) {}
    xo_parse_node_t read(uint32_t line) {
        skip();
        if (*p_ == '(') {
            ++p_;
            std::string name = word();
            uint32_t l = line;
            size_t colon = name.find(':');
            if (colon != std::string::npos) {
                l = (uint32_t)atoi(name.c_str() + colon + 1);
                name.resize(colon);
            }
            int rule = rule_number(name);
            std::vector<xo_parse_node_t> kids;
            for (skip(); *p_ != ')'; skip()) {
                kids.push_back(read(l));
            }
            ++p_;
            if (rule == RULE_funcdef || rule == RULE_lambdef || rule == RULE_lambdef_nocond || rule == RULE_classdef
                || rule == RULE_comp_for) {
                kids.push_back(XO_PARSE_NODE_NULL);
            }
            auto *pns = (xo_parse_node_struct_t *)calloc(1, sizeof(xo_parse_node_struct_t) + kids.size() * sizeof(xo_parse_node_t) + 4);
            pns->source_line = l;
            pns->kind_num_nodes = (uint32_t)rule | (uint32_t)(kids.size() << 8);
            for (size_t i = 0; i < kids.size(); ++i) {
                pns->nodes[i] = kids[i];
            }
            return (xo_parse_node_t)pns;
        }
        if (*p_ == '\'') {
            const char *start = ++p_;
            while (*p_ != '\'') {
                ++p_;
            }
            qstr q = qstr_from_strn(start, p_ - start);
            ++p_;
            return xo_parse_node_new_leaf(XO_PARSE_NODE_STRING, q);
        }
        std::string w = word();
        if (w[0] == '#') {
            // A float constant: a const_object node holding the float object.
            auto *pns = (xo_parse_node_struct_t *)calloc(1, sizeof(xo_parse_node_struct_t) + sizeof(xo_parse_node_t));
            pns->source_line = line;
            pns->kind_num_nodes = RULE_const_object | (1u << 8);
            pns->nodes[0] = (xo_parse_node_t)xo_obj_new_float((float)atof(w.c_str() + 1));
            return (xo_parse_node_t)pns;
        }
        if (w == "-") {
            return XO_PARSE_NODE_NULL;
        }
        if (w[0] == '@') {
            for (const Token &t : kTokens) {
                if (w.substr(1) == t.name) {
                    return xo_parse_node_new_leaf(XO_PARSE_NODE_TOKEN, t.kind);
                }
            }
            ADD_FAILURE() << "unknown token " << w;
            return XO_PARSE_NODE_NULL;
        }
        if (isdigit((unsigned char)w[0]) || (w[0] == '-' && w.size() > 1)) {
            return xo_parse_node_new_small_int(atoi(w.c_str()));
        }
        return xo_parse_node_new_leaf(XO_PARSE_NODE_ID, qstr_from_str(w.c_str()));
    }

  private:
    void skip() {
        while (*p_ == ' ' || *p_ == '\n') {
            ++p_;
        }
    }
    std::string word() {
        skip();
        const char *start = p_;
        while (*p_ != 0 && *p_ != ' ' && *p_ != '\n' && *p_ != '(' && *p_ != ')') {
            ++p_;
        }
        return std::string(start, p_ - start);
    }
    static int rule_number(const std::string &name) {
        for (size_t i = 0; i < sizeof(kRuleNames) / sizeof(kRuleNames[0]); ++i) {
            if (name == kRuleNames[i]) {
                return (int)i;
            }
        }
        ADD_FAILURE() << "unknown rule " << name;
        return 0;
    }
    const char *p_;
};

inline xo_parse_tree_t tree(const char *text) {
    Reader r(text);
    xo_parse_tree_t t;
    t.root = r.read(1);
    t.chunk = nullptr;
    return t;
}

inline void append(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

// Compiles [text] and returns the disassembly, or "error: <message> line N" on a
// SyntaxError.
inline std::string compile(const char *text, bool is_repl = false) {
    xo_parse_tree_t t = tree(text);
    xo_compiled_module_t cm;
    xo_compile_to_raw_code(&t, qstr_from_str("t.py"), is_repl, &cm);
    std::string s;
    if (cm.error != nullptr) {
        char buf[256];
        decompress(cm.error, buf);
        return std::string("error: ") + buf + " line " + std::to_string(cm.error_line);
    }
    xo_print_t print = {&s, append};
    xo_bytecode_print(&print, cm.rc, &cm.constants);
    return s;
}

// Parses and compiles [len] bytes of source at [src] into [cm]; returns the exception the
// lexer or parser raised, or null. (No C++ objects live in this frame: a jump resumes it.)
__attribute__((noinline)) inline void *compile_source_into(const char *src, size_t len, bool is_repl,
                                                           xo_compiled_module_t *cm) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_lexer_t *lex = xo_lexer_new_from_str_len(qstr_from_str("t.py"), src, len, 0);
        xo_parse_tree_t t = xo_parse(lex, is_repl ? XO_PARSE_SINGLE_INPUT : XO_PARSE_FILE_INPUT);
        xo_compile_to_raw_code(&t, qstr_from_str("t.py"), is_repl, cm);
        nlr_pop();
        return nullptr;
    }
    return nlr.ret_val;
}

// The disassembly of Python source [src], "error: <message> line N" for a compile error,
// or "parse error" when the parser rejects it.
inline std::string compile_src(const std::string &src, bool is_repl = false) {
    xo_compiled_module_t cm;
    if (compile_source_into(src.data(), src.size(), is_repl, &cm) != nullptr) {
        return "parse error";
    }
    if (cm.error != nullptr) {
        char buf[256];
        decompress(cm.error, buf);
        return std::string("error: ") + buf + " line " + std::to_string(cm.error_line);
    }
    std::string s;
    xo_print_t print = {&s, append};
    xo_bytecode_print(&print, cm.rc, &cm.constants);
    return s;
}

// The instruction text of a disassembly: the decoded column only, one per line, for the
// functions named [fun] (all when null).
inline std::string ops(const std::string &dump, const char *fun = nullptr) {
    std::string out;
    bool in = fun == nullptr;
    size_t pos = 0;
    while (pos < dump.size()) {
        size_t eol = dump.find('\n', pos);
        if (eol == std::string::npos) {
            eol = dump.size();
        }
        std::string line = dump.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.rfind("fun ", 0) == 0) {
            in = fun == nullptr || line == std::string("fun ") + fun;
            continue;
        }
        if (!in || line.size() < 8 || line[6] != ':' || !isdigit((unsigned char)line[2])) {
            continue;
        }
        size_t i = 7;
        for (;;) {
            while (i < line.size() && line[i] == ' ') {
                ++i;
            }
            if (i + 2 <= line.size() && isxdigit((unsigned char)line[i]) && isxdigit((unsigned char)line[i + 1])
                && !isupper((unsigned char)line[i]) && !isupper((unsigned char)line[i + 1])
                && (i + 2 == line.size() || line[i + 2] == ' ')) {
                i += 2;
                continue;
            }
            break;
        }
        out += line.substr(i) + "\n";
    }
    return out;
}

}  // namespace ctree

// Until the parser is in the tree: the node queries the compiler calls (weak, so the
// parser's own definitions replace them).
__attribute__((weak)) bool xo_parse_node_is_const_false(xo_parse_node_t pn) {
    return pn == xo_parse_node_new_small_int(0) || xo_parse_node_is_token_kind(pn, XO_TOKEN_KW_FALSE)
           || xo_parse_node_is_token_kind(pn, XO_TOKEN_KW_NONE)
           || (xo_parse_node_is_string(pn) && xo_parse_node_leaf_arg(pn) == XO_QSTR_);
}
__attribute__((weak)) bool xo_parse_node_is_const_true(xo_parse_node_t pn) {
    return (xo_parse_node_is_small_int(pn) && pn != xo_parse_node_new_small_int(0))
           || xo_parse_node_is_token_kind(pn, XO_TOKEN_KW_TRUE)
           || (xo_parse_node_is_string(pn) && xo_parse_node_leaf_arg(pn) != XO_QSTR_);
}
__attribute__((weak)) size_t xo_parse_node_extract_list(xo_parse_node_t *pn, size_t rule, xo_parse_node_t **nodes) {
    if (xo_parse_node_is_null(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (xo_parse_node_is_struct_kind(*pn, rule)) {
        xo_parse_node_struct_t *pns = xo_parse_node_struct(*pn);
        *nodes = pns->nodes;
        return xo_parse_node_struct_num_nodes(pns);
    }
    *nodes = pn;
    return 1;
}
__attribute__((weak)) void xo_parse_tree_clear(xo_parse_tree_t *tree) {
    tree->chunk = nullptr;
}
