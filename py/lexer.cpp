// The lexer: the look-ahead window, white space and indentation, names and keywords,
// numbers, operators, string and bytes literals, and the rewriting of f-strings.
#include "py/lexer.h"

#include <cstring>

#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/translate/translate.h"

#define CHAR_EOF ((unichar)-1)

// ---- character classes (all safe for CHAR_EOF)

static bool is_space(unichar c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static bool is_digit(unichar c) {
    return c >= '0' && c <= '9';
}

static bool is_letter(unichar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static bool is_hex_digit(unichar c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static unsigned hex_value(unichar c) {
    return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

static bool is_quote(unichar c) {
    return c == '\'' || c == '"';
}

// A byte of 128 or more is taken as part of a UTF-8 encoded identifier.
static bool is_name_head(unichar c) {
    return is_letter(c) || c == '_' || (c >= 0x80 && c != CHAR_EOF);
}

// ---- the window

static unichar read_source(xo_lexer_t *lex) {
    if (lex->fstring_args_idx > 0) {
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            return (uint8_t)lex->fstring_args.buf[lex->fstring_args_idx++];
        }
        return 0;
    }
    return (unichar)lex->reader.readbyte(lex->reader.data);
}

static void next_char(xo_lexer_t *lex) {
    if (lex->chr0 == '\n') {
        lex->line += 1;
        lex->column = 1;
    } else if (lex->chr0 == '\t') {
        lex->column = ((lex->column + 7) & ~(size_t)7) + 1;
    } else {
        lex->column += 1;
    }
    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;
    lex->chr2 = read_source(lex);
    if (lex->fstring_args_idx > 0 && lex->chr0 == 0) {
        // The injected format call is used up: the source resumes where it stopped.
        lex->chr0 = lex->chr0_saved;
        lex->chr1 = lex->chr1_saved;
        lex->chr2 = lex->chr2_saved;
        lex->line = lex->line_saved;
        lex->column = lex->column_saved;
        lex->fstring_args.len = 0;
        lex->fstring_args_idx = 0;
    }
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = read_source(lex);
        }
    }
    if (lex->chr2 == CHAR_EOF && lex->chr1 != CHAR_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n'; // every non-empty last line ends with a newline
    }
}

static void start_injection(xo_lexer_t *lex) {
    vstr_add_byte(&lex->fstring_args, ')');
    lex->chr0_saved = lex->chr0;
    lex->chr1_saved = lex->chr1;
    lex->chr2_saved = lex->chr2;
    lex->line_saved = lex->line;
    lex->column_saved = lex->column;
    lex->chr0 = (uint8_t)lex->fstring_args.buf[0];
    lex->chr1 = (uint8_t)lex->fstring_args.buf[1];
    lex->chr2 = (uint8_t)lex->fstring_args.buf[2];
    lex->fstring_args_idx = 3;
}

static bool is_collecting_fstring(xo_lexer_t *lex) {
    return lex->fstring_args.len > 0 && lex->fstring_args_idx == 0;
}

// Skips white space, comments and line continuations. Returns true when it stopped at a
// newline that ends a logical line (only if [stop_at_newline] and outside brackets).
static bool skip_whitespace(xo_lexer_t *lex, bool stop_at_newline) {
    while (lex->chr0 != CHAR_EOF) {
        if (lex->chr0 == '\n') {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (is_space(lex->chr0)) {
            next_char(lex);
        } else if (lex->chr0 == '#') {
            while (lex->chr0 != CHAR_EOF && lex->chr0 != '\n') {
                next_char(lex);
            }
        } else if (lex->chr0 == '\\' && lex->chr1 == '\n') {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// ---- indentation

static void indent_push(xo_lexer_t *lex, size_t n) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        size_t alloc = lex->alloc_indent_level + 8;
        lex->indent_level = (uint16_t *)m_realloc(lex->indent_level, alloc * sizeof(uint16_t));
        lex->alloc_indent_level = alloc;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)n;
}

static size_t indent_top(xo_lexer_t *lex) {
    return lex->indent_level[lex->num_indent_level - 1];
}

// Compares the indentation of the line just reached with the stack (the current token is
// the NEWLINE that ended the previous line).
static void process_indentation(xo_lexer_t *lex) {
    size_t n = lex->column - 1;
    if (n > indent_top(lex)) {
        indent_push(lex, n);
        lex->emit_dent = 1;
    } else if (n < indent_top(lex)) {
        while (lex->num_indent_level > 1 && n < indent_top(lex)) {
            lex->num_indent_level -= 1;
            lex->emit_dent -= 1;
        }
        if (n != indent_top(lex)) {
            lex->tok_kind = XO_TOKEN_DEDENT_MISMATCH;
        }
    }
}

// ---- names and numbers

// ORDER TOKENS: kind = XO_TOKEN_KW_FALSE + index; byte-wise ascending.
static const char *const tok_kw[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break",
    "class", "continue", "def", "del", "elif", "else", "except", "finally", "for", "from",
    "global", "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise",
    "return", "try", "while", "with", "yield",
};
static_assert(sizeof(tok_kw) / sizeof(tok_kw[0]) == XO_TOKEN_KW_YIELD - XO_TOKEN_KW_FALSE + 1,
    "one keyword per keyword kind");

static void lex_name(xo_lexer_t *lex) {
    lex->tok_kind = XO_TOKEN_NAME;
    while (is_name_head(lex->chr0) || is_digit(lex->chr0)) {
        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
        next_char(lex);
    }
    const char *s = vstr_null_terminated_str(&lex->vstr);
    for (size_t i = 0; i < sizeof(tok_kw) / sizeof(tok_kw[0]); i++) {
        int cmp = strcmp(s, tok_kw[i]);
        if (cmp == 0) {
            lex->tok_kind = (uint8_t)(XO_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == XO_TOKEN_KW___DEBUG__) {
                lex->tok_kind = XO_STATE_VM(xo_optimise_value) == 0 ? XO_TOKEN_KW_TRUE : XO_TOKEN_KW_FALSE;
            }
            break;
        }
        if (cmp < 0) {
            break; // the table is sorted: no later entry can match
        }
    }
}

// Letters are taken blindly ("12abc" is one token); the number parser rejects bad text.
static void lex_number(xo_lexer_t *lex) {
    lex->tok_kind = lex->chr0 == '.' ? XO_TOKEN_FLOAT_OR_IMAG : XO_TOKEN_INTEGER;
    unichar c1 = lex->chr1 | 0x20;
    bool based = lex->chr0 == '0' && (c1 == 'b' || c1 == 'o' || c1 == 'x');
    vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
    next_char(lex);
    for (;;) {
        unichar c = lex->chr0;
        if (!based && (c == 'e' || c == 'E')) {
            lex->tok_kind = XO_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, (uint8_t)c);
            next_char(lex);
            if (lex->chr0 == '+' || lex->chr0 == '-') {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                next_char(lex);
            }
        } else if (is_letter(c) || is_digit(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = XO_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (uint8_t)c);
            next_char(lex);
        } else if (c == '_') {
            next_char(lex);
        } else {
            break;
        }
    }
}

// ---- operators and delimiters

// A plain character starts a token; "eX": take X and stop if it follows, else try the next
// pair; "cX": take X and go on if it follows, else stop. The final "!" and "." are special.
static const char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";

// ORDER TOKENS: one kind per position of tok_enc (pairs count once; "!" and "." excluded).
static const uint8_t tok_enc_kind[] = {
    XO_TOKEN_DEL_PAREN_OPEN, XO_TOKEN_DEL_PAREN_CLOSE, XO_TOKEN_DEL_BRACKET_OPEN,
    XO_TOKEN_DEL_BRACKET_CLOSE, XO_TOKEN_DEL_BRACE_OPEN, XO_TOKEN_DEL_BRACE_CLOSE,
    XO_TOKEN_DEL_COMMA, XO_TOKEN_DEL_SEMICOLON, XO_TOKEN_OP_TILDE,
    XO_TOKEN_DEL_COLON, XO_TOKEN_OP_ASSIGN,
    XO_TOKEN_OP_LESS, XO_TOKEN_OP_LESS_EQUAL, XO_TOKEN_OP_DBL_LESS, XO_TOKEN_DEL_DBL_LESS_EQUAL,
    XO_TOKEN_OP_MORE, XO_TOKEN_OP_MORE_EQUAL, XO_TOKEN_OP_DBL_MORE, XO_TOKEN_DEL_DBL_MORE_EQUAL,
    XO_TOKEN_OP_STAR, XO_TOKEN_DEL_STAR_EQUAL, XO_TOKEN_OP_DBL_STAR, XO_TOKEN_DEL_DBL_STAR_EQUAL,
    XO_TOKEN_OP_PLUS, XO_TOKEN_DEL_PLUS_EQUAL,
    XO_TOKEN_OP_MINUS, XO_TOKEN_DEL_MINUS_EQUAL, XO_TOKEN_DEL_MINUS_MORE,
    XO_TOKEN_OP_AMPERSAND, XO_TOKEN_DEL_AMPERSAND_EQUAL,
    XO_TOKEN_OP_PIPE, XO_TOKEN_DEL_PIPE_EQUAL,
    XO_TOKEN_OP_SLASH, XO_TOKEN_DEL_SLASH_EQUAL, XO_TOKEN_OP_DBL_SLASH, XO_TOKEN_DEL_DBL_SLASH_EQUAL,
    XO_TOKEN_OP_PERCENT, XO_TOKEN_DEL_PERCENT_EQUAL,
    XO_TOKEN_OP_CARET, XO_TOKEN_DEL_CARET_EQUAL,
    XO_TOKEN_OP_AT, XO_TOKEN_DEL_AT_EQUAL,
    XO_TOKEN_DEL_EQUAL, XO_TOKEN_OP_DBL_EQUAL,
};
static_assert(sizeof(tok_enc_kind) == 44, "one kind per operator position");

static void lex_operator(xo_lexer_t *lex) {
    const char *t = tok_enc;
    size_t index = 0;
    for (; *t != 0 && lex->chr0 != (uint8_t)*t; t++) {
        if (*t == 'e' || *t == 'c') {
            t += 1; // the pair's letter is not a starting character
        }
        index += 1;
    }
    next_char(lex); // one character is consumed even when nothing matches
    if (*t == 0) {
        lex->tok_kind = XO_TOKEN_INVALID;
    } else if (*t == '!') {
        if (lex->chr0 == '=') {
            next_char(lex);
            lex->tok_kind = XO_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = XO_TOKEN_INVALID;
        }
    } else if (*t == '.') {
        if (lex->chr0 == '.' && lex->chr1 == '.') {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = XO_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = XO_TOKEN_DEL_PERIOD;
        }
    } else {
        size_t taken = index;
        for (t += 1; *t == 'e' || *t == 'c'; t += 2) {
            index += 1;
            if (lex->chr0 == (uint8_t)t[1]) {
                next_char(lex);
                taken = index;
                if (*t == 'e') {
                    break;
                }
            } else if (*t == 'c') {
                break;
            }
        }
        lex->tok_kind = tok_enc_kind[taken];
    }
    switch (lex->tok_kind) {
        case XO_TOKEN_DEL_PAREN_OPEN:
        case XO_TOKEN_DEL_BRACKET_OPEN:
        case XO_TOKEN_DEL_BRACE_OPEN:
            lex->nested_bracket_level += 1;
            break;
        case XO_TOKEN_DEL_PAREN_CLOSE:
        case XO_TOKEN_DEL_BRACKET_CLOSE:
        case XO_TOKEN_DEL_BRACE_CLOSE:
            lex->nested_bracket_level -= 1;
            break;
        default:
            break;
    }
}

// ---- string and bytes literals

static bool is_string_start(xo_lexer_t *lex) {
    unichar c0 = lex->chr0, c1 = lex->chr1;
    if (is_quote(c0)) {
        return true;
    }
    if ((c0 == 'u' || c0 == 'r' || c0 == 'b' || c0 == 'f') && is_quote(c1)) {
        return true;
    }
    bool pair = (c0 == 'r' && c1 == 'b') || (c0 == 'b' && c1 == 'r')
        || (c0 == 'r' && c1 == 'f') || (c0 == 'f' && c1 == 'r');
    return pair && is_quote(lex->chr2);
}

// Doubles every brace in v[from..len), so that str.format takes them literally.
static void double_braces(vstr_t *v, size_t from) {
    for (size_t i = from; i < v->len; i++) {
        if (v->buf[i] == '{' || v->buf[i] == '}') {
            vstr_ins_byte(v, i, (uint8_t)v->buf[i]);
            i += 1;
        }
    }
}

// Stores one literal character (a byte of the source or an escape's value). Inside a token
// that becomes a format string, braces that are text are doubled.
static void store_text_byte(xo_lexer_t *lex, uint8_t b) {
    if ((b == '{' || b == '}') && is_collecting_fstring(lex)) {
        vstr_add_byte(&lex->vstr, b);
    }
    vstr_add_byte(&lex->vstr, b);
}

// Stores an escape's value; false when it cannot be represented.
static bool store_escape_value(xo_lexer_t *lex, unichar value) {
    if (lex->tok_kind == XO_TOKEN_BYTES) {
        if (value >= 256) {
            return false;
        }
        vstr_add_byte(&lex->vstr, (uint8_t)value);
    } else {
        if (value >= 0x110000) {
            return false;
        }
        if (value < 0x80) {
            store_text_byte(lex, (uint8_t)value);
        } else {
            vstr_add_char(&lex->vstr, value);
        }
    }
    return true;
}

static bool read_hex_digits(xo_lexer_t *lex, unsigned n, unichar *value) {
    unichar v = 0;
    for (unsigned i = 0; i < n; i++) {
        if (!is_hex_digit(lex->chr0)) {
            return false;
        }
        v = v * 16 + hex_value(lex->chr0);
        next_char(lex);
    }
    *value = v;
    return true;
}

// Decodes the escape after a backslash (already consumed). Returns false for a bad escape.
static bool lex_escape(xo_lexer_t *lex) {
    unichar c = lex->chr0;
    unichar value;
    switch (c) {
        case CHAR_EOF:
            return true; // the literal is left open; the caller reports it
        case '\n':
            next_char(lex); // continuation: nothing stored
            return true;
        case '\\': case '\'': case '"': value = c; break;
        case 'a': value = 7; break;
        case 'b': value = 8; break;
        case 'f': value = 12; break;
        case 'n': value = 10; break;
        case 'r': value = 13; break;
        case 't': value = 9; break;
        case 'v': value = 11; break;
        case 'N':
            xo_raise_msg(&xo_type_NotImplementedError, XO_ERROR_TEXT("unicode name escapes"));
        case 'x': case 'u': case 'U': {
            if (c != 'x' && lex->tok_kind == XO_TOKEN_BYTES) {
                vstr_add_byte(&lex->vstr, '\\');
                vstr_add_byte(&lex->vstr, (uint8_t)c);
                next_char(lex);
                return true;
            }
            next_char(lex);
            unsigned n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
            return read_hex_digits(lex, n, &value) && store_escape_value(lex, value);
        }
        default:
            if (c >= '0' && c <= '7') {
                value = c - '0';
                next_char(lex);
                for (int i = 0; i < 2 && lex->chr0 >= '0' && lex->chr0 <= '7'; i++) {
                    value = value * 8 + (lex->chr0 - '0');
                    next_char(lex);
                }
                return store_escape_value(lex, value);
            }
            // Unknown escape: kept as written, the character byte for byte.
            vstr_add_byte(&lex->vstr, '\\');
            store_text_byte(lex, (uint8_t)c);
            next_char(lex);
            return true;
    }
    next_char(lex);
    return store_escape_value(lex, value);
}

// Copies one f-string field's expression (chr0 is its opening brace) into the format
// call's arguments. Returns false for a field that is empty or not closed before the end of
// the input (or of the line, in a single-quoted literal).
static bool lex_fstring_field(xo_lexer_t *lex, size_t num_quotes) {
    vstr_t *args = &lex->fstring_args;
    next_char(lex);
    vstr_add_byte(args, '(');
    size_t expr_start = args->len;
    int depth = 0;
    for (;;) {
        unichar c = lex->chr0;
        if (c == CHAR_EOF || (c == '\n' && num_quotes == 1)) {
            return false;
        }
        if (depth == 0) {
            bool conversion = c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's')
                && (lex->chr2 == ':' || lex->chr2 == '}');
            if (c == ':' || c == '}' || conversion) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            depth += 1;
        } else if (c == ']' || c == '}') {
            depth -= 1;
        }
        vstr_add_byte(args, (uint8_t)c);
        next_char(lex);
    }
    bool empty = true;
    for (size_t i = expr_start; i < args->len; i++) {
        empty = empty && is_space((uint8_t)args->buf[i]);
    }
    if (empty) {
        return false;
    }
    if (args->buf[args->len - 1] == '=') {
        // "{x=}": the expression's text is shown before its value.
        size_t text_start = lex->vstr.len;
        vstr_add_strn(&lex->vstr, args->buf + expr_start, args->len - expr_start);
        double_braces(&lex->vstr, text_start);
        args->len -= 1;
    }
    vstr_add_strn(args, "),", 2);
    vstr_add_byte(&lex->vstr, '{');
    return true;
}

// Scans one literal from its opening quote. On a bad escape or a bad f-string field the
// token becomes INVALID; without its closing quotes LONELY_STRING_OPEN.
static void lex_one_literal(xo_lexer_t *lex, bool is_raw, bool is_fstring) {
    unichar quote = lex->chr0;
    next_char(lex);
    size_t num_quotes = 1;
    if (lex->chr0 == quote && lex->chr1 == quote) {
        next_char(lex);
        next_char(lex);
        num_quotes = 3;
    }
    size_t n_closing = 0;
    while (lex->chr0 != CHAR_EOF && n_closing < num_quotes
           && (num_quotes > 1 || lex->chr0 != '\n')) {
        unichar c = lex->chr0;
        if (c == quote) {
            n_closing += 1;
            vstr_add_byte(&lex->vstr, (uint8_t)c);
            next_char(lex);
            continue;
        }
        n_closing = 0;
        if (is_fstring && c == '{') {
            if (lex->chr1 == '{') {
                vstr_add_strn(&lex->vstr, "{{", 2); // an escaped brace stays escaped for format
                next_char(lex);
                next_char(lex);
            } else if (!lex_fstring_field(lex, num_quotes)) {
                lex->tok_kind = XO_TOKEN_INVALID;
                return;
            }
        } else if (is_fstring && c == '}') {
            vstr_add_byte(&lex->vstr, '}'); // "}}" is stored as is, a lone one format rejects
            next_char(lex);
        } else if (c == '\\' && is_raw) {
            vstr_add_byte(&lex->vstr, '\\');
            next_char(lex);
            if (lex->chr0 == quote || lex->chr0 == '\\') {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0); // it cannot close the literal
                next_char(lex);
            }
        } else if (c == '\\') {
            next_char(lex);
            if (!lex_escape(lex)) {
                lex->tok_kind = XO_TOKEN_INVALID;
                return;
            }
        } else {
            store_text_byte(lex, (uint8_t)c);
            next_char(lex);
        }
    }
    if (n_closing < num_quotes) {
        lex->tok_kind = XO_TOKEN_LONELY_STRING_OPEN;
    } else {
        vstr_cut_tail_bytes(&lex->vstr, num_quotes);
    }
}

// Makes the current token a format string. False for an f-string met while a format call is
// being injected: a nested f-string would overwrite the text being injected.
static bool begin_fstring(xo_lexer_t *lex) {
    if (lex->fstring_args_idx > 0) {
        return false;
    }
    if (lex->fstring_args.len == 0) {
        vstr_add_str(&lex->fstring_args, ".format(");
        double_braces(&lex->vstr, 0); // text of plain literals already joined to this token
    }
    return true;
}

// Scans adjacent literals of one kind (str or bytes) into one token.
static void lex_literals(xo_lexer_t *lex) {
    bool first = true;
    do {
        bool is_raw = false, is_bytes = false, is_fstring = false;
        size_t n_prefix = is_quote(lex->chr0) ? 0 : is_quote(lex->chr1) ? 1 : 2;
        unichar prefix[2] = {lex->chr0, lex->chr1};
        for (size_t i = 0; i < n_prefix; i++) {
            is_raw = is_raw || prefix[i] == 'r';
            is_bytes = is_bytes || prefix[i] == 'b';
            is_fstring = is_fstring || prefix[i] == 'f';
        }
        uint8_t kind = is_bytes ? XO_TOKEN_BYTES : XO_TOKEN_STRING;
        if (!first && kind != lex->tok_kind) {
            break; // a literal of the other kind starts the next token
        }
        lex->tok_kind = kind;
        first = false;
        for (size_t i = 0; i < n_prefix; i++) {
            next_char(lex);
        }
        if (is_fstring && !begin_fstring(lex)) {
            lex->tok_kind = XO_TOKEN_INVALID;
            return;
        }
        lex_one_literal(lex, is_raw, is_fstring);
        if (lex->tok_kind != kind) {
            if (is_collecting_fstring(lex)) {
                lex->fstring_args.len = 0; // nothing is injected after a broken literal
            }
            return;
        }
        skip_whitespace(lex, true);
    } while (is_string_start(lex));
}

// ---- tokens

void xo_lexer_to_next(xo_lexer_t *lex) {
    if (is_collecting_fstring(lex)) {
        start_injection(lex);
    }
    lex->vstr.len = 0;
    bool at_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;
    if (lex->emit_dent < 0) {
        lex->tok_kind = XO_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = XO_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (at_newline) {
        skip_whitespace(lex, false); // blank and comment-only lines vanish
        lex->tok_kind = XO_TOKEN_NEWLINE;
        process_indentation(lex);
    } else if (lex->chr0 == CHAR_EOF) {
        lex->tok_kind = XO_TOKEN_END;
    } else if (is_string_start(lex)) {
        lex_literals(lex);
    } else if (is_name_head(lex->chr0)) {
        lex_name(lex);
    } else if (is_digit(lex->chr0) || (lex->chr0 == '.' && is_digit(lex->chr1))) {
        lex_number(lex);
    } else {
        lex_operator(lex);
    }
}

// ---- life cycle

xo_lexer_t *xo_lexer_new(qstr src_name, xo_reader_t reader) {
    xo_lexer_t *lex = (xo_lexer_t *)m_malloc(sizeof(xo_lexer_t));
    lex->source_name = src_name;
    lex->reader = reader;
    lex->line = 1;
    lex->column = (size_t)-2; // the three priming reads leave it at 1
    lex->emit_dent = 0;
    lex->nested_bracket_level = 0;
    lex->alloc_indent_level = 10;
    lex->num_indent_level = 1;
    lex->indent_level = (uint16_t *)m_malloc(10 * sizeof(uint16_t));
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, 32);
    vstr_init(&lex->fstring_args, 0);
    lex->fstring_args_idx = 0;
    // Primed from "end of input" so that an empty source gives END at once rather than a
    // newline made up for a last line that does not exist.
    lex->chr0 = lex->chr1 = lex->chr2 = CHAR_EOF;
    next_char(lex);
    next_char(lex);
    next_char(lex);
    xo_lexer_to_next(lex);
    if (lex->tok_column != 1 && lex->tok_kind != XO_TOKEN_NEWLINE) {
        lex->tok_kind = XO_TOKEN_INDENT; // the parser reports "unexpected indent"
    }
    return lex;
}

xo_lexer_t *xo_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    xo_reader_t reader;
    xo_reader_new_mem(&reader, (const uint8_t *)str, len, free_len);
    return xo_lexer_new(src_name, reader);
}

xo_lexer_t *xo_lexer_new_from_file(qstr filename) {
    xo_reader_t reader;
    xo_reader_new_file(&reader, filename);
    return xo_lexer_new(filename, reader);
}

void xo_lexer_free(xo_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_free(lex->indent_level);
    m_free(lex);
}
