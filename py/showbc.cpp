// The bytecode disassembler: prelude, line table and one line per instruction.
#include "py/showbc.h"

#include <cstdarg>
#include <cstdio>

#include "py/bc0.h"

// Formats into a fixed buffer and passes the text to print_strn with its length, so one call
// prints at most 159 characters and drops the rest.
static void out(const xo_print_t *print, const char *fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had: for 200 characters n is 200 while
    // buf holds 159 and the terminator. Without the clamp print_strn would read past buf.
    if (n > (int)sizeof(buf) - 1) {
        n = sizeof(buf) - 1;
    }
    print->print_strn(print->data, buf, n);
}

// An index in the bytecode is local to the module; the table turns it into the qstr that qstr_str
// understands. The index must lie within the table, as nothing here checks it.
static const char *qstr_name(const xo_module_constants_t *cm, uint32_t index) {
    return qstr_str(cm->qstr_table[index]);
}

static void out_hex(const xo_print_t *print, const byte *p, const byte *top) {
    for (; p < top; ++p) {
        out(print, " %02x", *p);
    }
}

// Decodes the instruction at [ip] into [text]; returns the address after it. [*max_child]
// is raised to the highest child index the instruction names.
static const byte *decode_one(const byte *ip, const byte *code_start, const xo_module_constants_t *cm,
                              char *text, size_t size, int *max_child) {
    byte op = *ip++;
    const xo_bc_opcode_info_t &info = xo_bc_opcode_info(op);
    // For an unassigned opcode just the one byte is consumed, so the listing resumes at the byte
    // after it.
    if (info.name == nullptr) {
        snprintf(text, size, "?? 0x%02x", op);
        return ip;
    }
    // In the MULTI families the operand is part of the opcode byte and no further bytes are read.
    // Here the value is the distance from 0x80, so opcode 0x83 prints 3.
    if (info.base == XO_BC_LOAD_CONST_SMALL_INT_MULTI) {
        snprintf(text, size, "LOAD_CONST_SMALL_INT %d", (int)op - 0x80);
        return ip;
    }
    if (info.base == XO_BC_LOAD_FAST_MULTI || info.base == XO_BC_STORE_FAST_MULTI) {
        snprintf(text, size, "%s %d", info.base == XO_BC_LOAD_FAST_MULTI ? "LOAD_FAST" : "STORE_FAST",
                 op - info.base);
        return ip;
    }
    if (info.base == XO_BC_UNARY_OP_MULTI || info.base == XO_BC_BINARY_OP_MULTI) {
        snprintf(text, size, "%s %d", info.base == XO_BC_UNARY_OP_MULTI ? "UNARY_OP" : "BINARY_OP",
                 op - info.base);
        return ip;
    }
    // The form decides how many operand bytes follow. Each case must move ip past exactly those
    // bytes, because the returned address is taken as the start of the next instruction.
    switch (info.form) {
        case XO_BC_FORM_QSTR: {
            uint32_t idx = xo_decode_uint(&ip);
            snprintf(text, size, "%s %s", info.name, qstr_name(cm, idx));
            break;
        }
        case XO_BC_FORM_UINT: {
            uint32_t v = xo_decode_uint(&ip);
            // Calls pack two counts into one operand, the low byte and the byte above it: v =
            // 0x0102 prints n=2 nkw=1.
            if (op == XO_BC_CALL_FUNCTION || op == XO_BC_CALL_FUNCTION_VAR_KW || op == XO_BC_CALL_METHOD
                || op == XO_BC_CALL_METHOD_VAR_KW) {
                snprintf(text, size, "%s n=%u nkw=%u", info.name, v & 0xFF, (v >> 8) & 0xFF);
            } else if (op == XO_BC_UNPACK_EX) {
                snprintf(text, size, "%s before=%u after=%u", info.name, v & 0xFF, (v >> 8) & 0xFF);
            } else if (op == XO_BC_STORE_COMP) {
                // The low two bits are the kind and the rest is the index: v = 13 prints index=3
                // kind=1.
                snprintf(text, size, "%s index=%u kind=%u", info.name, v >> 2, v & 3);
            } else if (op == XO_BC_LOAD_CONST_OBJ) {
                snprintf(text, size, "%s const[%u]", info.name, v);
            } else {
                if (op == XO_BC_MAKE_FUNCTION || op == XO_BC_MAKE_FUNCTION_DEFARGS) {
                    *max_child = (int)v > *max_child ? (int)v : *max_child;
                }
                snprintf(text, size, "%s %u", info.name, v);
            }
            break;
        }
        case XO_BC_FORM_SINT:
            snprintf(text, size, "%s %d", info.name, (int)xo_decode_sint(&ip));
            break;
        case XO_BC_FORM_UINT_BYTE: {
            uint32_t child = xo_decode_uint(&ip);
            *max_child = (int)child > *max_child ? (int)child : *max_child;
            // The child index is decoded in a statement of its own because the cell count is the
            // byte right after it, and C++ does not fix the order in which arguments are
            // evaluated.
            snprintf(text, size, "%s %u cells=%u", info.name, child, *ip++);
            break;
        }
        case XO_BC_FORM_SLABEL:
        case XO_BC_FORM_ULABEL:
        case XO_BC_FORM_SLABEL_BYTE: {
            int32_t off = xo_bc_decode_jump_offset(&ip, info.form != XO_BC_FORM_ULABEL);
            // A jump counts from the end of its offset field. If that field ends at offset 12 and
            // off is -5, the target is 7. For SLABEL_BYTE this must be computed before the depth
            // byte is read, or the target would be one too high.
            long target = (long)(ip - code_start) + off;
            if (info.form == XO_BC_FORM_SLABEL_BYTE) {
                // The low seven bits hold the depth and the top bit adds the suffix: 0x82 prints
                // "depth=2 for".
                byte depth = *ip++;
                snprintf(text, size, "%s %ld depth=%u%s", info.name, target, depth & 0x7F,
                         (depth & 0x80) ? " for" : "");
            } else {
                snprintf(text, size, "%s %ld", info.name, target);
            }
            break;
        }
        default:
            snprintf(text, size, "%s", info.name);
            break;
    }
    return ip;
}

// Returns the highest child index named by the instructions, or -1 when none names a child. ip_top
// must fall on an instruction boundary, since decoding looks at it just between instructions.
static int print_code(const xo_print_t *print, const byte *code_start, const byte *ip, const byte *ip_top,
                      const xo_module_constants_t *cm) {
    int max_child = -1;
    while (ip < ip_top) {
        char text[96];
        const byte *next = decode_one(ip, code_start, cm, text, sizeof(text), &max_child);
        out(print, "  %04u:", (unsigned)(ip - code_start));
        out_hex(print, ip, next);
        // Each byte takes three columns, so a two-byte instruction gets three pads to line up with
        // a five-byte one. Longer instructions get none and push their text to the right.
        for (long pad = next - ip; pad < 5; ++pad) {
            out(print, "   ");
        }
        out(print, "  %s\n", text);
        ip = next;
    }
    return max_child;
}

void xo_bytecode_print_code(const xo_print_t *print, const byte *code_start, const byte *ip,
                            const byte *ip_top, const xo_module_constants_t *constants) {
    print_code(print, code_start, ip, ip_top, constants);
}

static void print_fun(const xo_print_t *print, const xo_raw_code_t *rc, const xo_module_constants_t *cm) {
    xo_bc_prelude_t pre;
    xo_bc_decode_prelude(rc->fun_data, &pre);
    const byte *code_end = rc->fun_data + rc->fun_data_len;
    out(print, "fun %s\n", qstr_name(cm, pre.name_idx));
    out(print, "  prelude:");
    out_hex(print, rc->fun_data, pre.opcodes);
    out(print, "\n  n_state=%u n_exc_stack=%u flags=0x%02x n_pos=%u n_kwonly=%u n_def=%u n_info=%u n_cell=%u\n",
        pre.sig.n_state, pre.sig.n_exc_stack, pre.sig.scope_flags, pre.sig.n_pos_args, pre.sig.n_kwonly_args,
        pre.sig.n_def_pos_args, pre.n_info, pre.n_cell);
    out(print, "  args:");
    const byte *a = pre.arg_names;
    for (uint32_t i = 0; i < pre.sig.n_pos_args + pre.sig.n_kwonly_args; ++i) {
        out(print, " %s", qstr_name(cm, xo_decode_uint(&a)));
    }
    out(print, "\n  cells:");
    for (uint32_t i = 0; i < pre.n_cell; ++i) {
        out(print, " %u", pre.cells[i]);
    }
    out(print, "\n  lines:");
    uint32_t last = 0;
    for (const byte *ip = pre.opcodes; ip < code_end; ++ip) {
        uint32_t line = xo_bytecode_get_source_line(pre.line_info, pre.line_info_top, ip - pre.opcodes);
        if (line != last) {
            out(print, " %u@%u", line, (unsigned)(ip - pre.opcodes));
            last = line;
        }
    }
    out(print, "\n");
    int max_child = print_code(print, pre.opcodes, pre.opcodes, code_end, cm);
    (void)max_child;
    // Children come from the list in rc rather than from the indices in the instructions, so one
    // that no instruction names is printed too. All levels share the same constants.
    for (size_t i = 0; i < rc->n_children; ++i) {
        print_fun(print, rc->children[i], cm);
    }
}

void xo_bytecode_print(const xo_print_t *print, const xo_raw_code_t *rc, const xo_module_constants_t *constants) {
    print_fun(print, rc, constants);
}
