// The lexer: turns the bytes of a reader into one token at a time for the parser.
#pragma once

#include "py/reader.h"

// Token kinds, in their fixed numbering (the parser's grammar tables and constant folding,
// and the compiler, rely on the ranges: keywords 14..49, operators 50..70, augmented
// assignments 71..83 in the order of operators 58..70, delimiters 84..95).
typedef enum _xo_token_kind_t {
    XO_TOKEN_END, // 0
    XO_TOKEN_INVALID,
    XO_TOKEN_DEDENT_MISMATCH,
    XO_TOKEN_LONELY_STRING_OPEN,
    XO_TOKEN_MALFORMED_FSTRING, // reserved: never produced
    XO_TOKEN_NEWLINE, // 5
    XO_TOKEN_INDENT,
    XO_TOKEN_DEDENT,
    XO_TOKEN_NAME,
    XO_TOKEN_INTEGER,
    XO_TOKEN_FLOAT_OR_IMAG, // 10
    XO_TOKEN_STRING,
    XO_TOKEN_BYTES,
    XO_TOKEN_ELLIPSIS,

    XO_TOKEN_KW_FALSE, // 14
    XO_TOKEN_KW_NONE,
    XO_TOKEN_KW_TRUE,
    XO_TOKEN_KW___DEBUG__,
    XO_TOKEN_KW_AND,
    XO_TOKEN_KW_AS,
    XO_TOKEN_KW_ASSERT,
    XO_TOKEN_KW_ASYNC,
    XO_TOKEN_KW_AWAIT,
    XO_TOKEN_KW_BREAK,
    XO_TOKEN_KW_CLASS,
    XO_TOKEN_KW_CONTINUE,
    XO_TOKEN_KW_DEF,
    XO_TOKEN_KW_DEL,
    XO_TOKEN_KW_ELIF,
    XO_TOKEN_KW_ELSE,
    XO_TOKEN_KW_EXCEPT,
    XO_TOKEN_KW_FINALLY,
    XO_TOKEN_KW_FOR,
    XO_TOKEN_KW_FROM,
    XO_TOKEN_KW_GLOBAL,
    XO_TOKEN_KW_IF,
    XO_TOKEN_KW_IMPORT,
    XO_TOKEN_KW_IN,
    XO_TOKEN_KW_IS,
    XO_TOKEN_KW_LAMBDA,
    XO_TOKEN_KW_NONLOCAL,
    XO_TOKEN_KW_NOT,
    XO_TOKEN_KW_OR,
    XO_TOKEN_KW_PASS,
    XO_TOKEN_KW_RAISE,
    XO_TOKEN_KW_RETURN,
    XO_TOKEN_KW_TRY,
    XO_TOKEN_KW_WHILE,
    XO_TOKEN_KW_WITH,
    XO_TOKEN_KW_YIELD,

    XO_TOKEN_OP_ASSIGN, // 50  :=
    XO_TOKEN_OP_TILDE,
    XO_TOKEN_OP_LESS,
    XO_TOKEN_OP_MORE,
    XO_TOKEN_OP_DBL_EQUAL,
    XO_TOKEN_OP_LESS_EQUAL,
    XO_TOKEN_OP_MORE_EQUAL,
    XO_TOKEN_OP_NOT_EQUAL,
    XO_TOKEN_OP_PIPE, // 58
    XO_TOKEN_OP_CARET,
    XO_TOKEN_OP_AMPERSAND,
    XO_TOKEN_OP_DBL_LESS, // 61
    XO_TOKEN_OP_DBL_MORE,
    XO_TOKEN_OP_PLUS,
    XO_TOKEN_OP_MINUS,
    XO_TOKEN_OP_STAR,
    XO_TOKEN_OP_AT,
    XO_TOKEN_OP_DBL_SLASH,
    XO_TOKEN_OP_SLASH,
    XO_TOKEN_OP_PERCENT, // 69
    XO_TOKEN_OP_DBL_STAR, // 70

    XO_TOKEN_DEL_PIPE_EQUAL, // 71
    XO_TOKEN_DEL_CARET_EQUAL,
    XO_TOKEN_DEL_AMPERSAND_EQUAL,
    XO_TOKEN_DEL_DBL_LESS_EQUAL,
    XO_TOKEN_DEL_DBL_MORE_EQUAL,
    XO_TOKEN_DEL_PLUS_EQUAL,
    XO_TOKEN_DEL_MINUS_EQUAL,
    XO_TOKEN_DEL_STAR_EQUAL,
    XO_TOKEN_DEL_AT_EQUAL,
    XO_TOKEN_DEL_DBL_SLASH_EQUAL,
    XO_TOKEN_DEL_SLASH_EQUAL,
    XO_TOKEN_DEL_PERCENT_EQUAL,
    XO_TOKEN_DEL_DBL_STAR_EQUAL, // 83

    XO_TOKEN_DEL_PAREN_OPEN, // 84
    XO_TOKEN_DEL_PAREN_CLOSE,
    XO_TOKEN_DEL_BRACKET_OPEN,
    XO_TOKEN_DEL_BRACKET_CLOSE,
    XO_TOKEN_DEL_BRACE_OPEN,
    XO_TOKEN_DEL_BRACE_CLOSE,
    XO_TOKEN_DEL_COMMA,
    XO_TOKEN_DEL_COLON,
    XO_TOKEN_DEL_PERIOD,
    XO_TOKEN_DEL_SEMICOLON,
    XO_TOKEN_DEL_EQUAL,
    XO_TOKEN_DEL_MINUS_MORE, // 95

    XO_TOKEN_NUMBER_OF, // 96: the count, not a token
} xo_token_kind_t;

static_assert(XO_TOKEN_KW_FALSE == 14 && XO_TOKEN_KW_YIELD == 49, "keyword kinds");
static_assert(XO_TOKEN_OP_ASSIGN == 50 && XO_TOKEN_OP_DBL_STAR == 70, "operator kinds");
static_assert(XO_TOKEN_DEL_PIPE_EQUAL - XO_TOKEN_OP_PIPE == 13
                  && XO_TOKEN_DEL_DBL_STAR_EQUAL - XO_TOKEN_OP_DBL_STAR == 13,
    "augmented assignments follow the operator order");
static_assert(XO_TOKEN_DEL_PAREN_OPEN == 84 && XO_TOKEN_NUMBER_OF == 96, "delimiter kinds");

// The lexer record. Invariants: chr0..chr2 is the look-ahead window (-1 is end of input,
// and the window always ends a non-empty last line with a newline); indent_level[0] is 0
// and is never popped; exactly one current token (tok_*, vstr) is held.
// f-string sub-state: fstring_args non-empty with fstring_args_idx 0 is "collecting" (the
// text of the .format(...) call being gathered while a literal is scanned); idx > 0 is
// "injecting" (the window reads from fstring_args, the source window is saved in
// chr*_saved); empty is idle.
typedef struct _xo_lexer_t {
    qstr source_name; // file name or pseudo-name, for SyntaxError tracebacks
    xo_reader_t reader;

    unichar chr0, chr1, chr2;
    unichar chr0_saved, chr1_saved, chr2_saved;

    size_t line; // position of chr0, 1-based
    size_t column;

    xo_int_t emit_dent; // INDENT (>0) or DEDENT (<0) tokens still to emit
    xo_int_t nested_bracket_level; // newlines are insignificant while > 0

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;

    size_t tok_line; // position of the current token's first character
    size_t tok_column;
    uint8_t tok_kind; // xo_token_kind_t
    vstr_t vstr; // the current token's text or decoded literal value
    vstr_t fstring_args;
    size_t fstring_args_idx;
    // The source position while a format call is injected: injected text must not move it
    // (a field's newlines were already counted when the field was collected).
    size_t line_saved, column_saved;
} xo_lexer_t;

// Creates a lexer over [reader] named [src_name] and reads the first token (an indented
// first token comes back as INDENT). Raises MemoryError.
xo_lexer_t *xo_lexer_new(qstr src_name, xo_reader_t reader);

// A lexer over the memory str[0..len); [free_len] is the reader's ownership word (0: the
// caller keeps the text; all ones: permanent data; otherwise the text is freed on close).
xo_lexer_t *xo_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);

// A lexer over the file named [filename] (also the source name). Raises OSError.
xo_lexer_t *xo_lexer_new_from_file(qstr filename);

// Closes the reader and frees the lexer; null is ignored.
void xo_lexer_free(xo_lexer_t *lex);

// Replaces the current token with the next one. END repeats at end of input. Raises
// NotImplementedError for a unicode name escape and MemoryError.
void xo_lexer_to_next(xo_lexer_t *lex);
