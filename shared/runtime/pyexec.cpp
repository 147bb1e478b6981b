// The runner and the friendly and raw REPLs over the console.
#include "shared/runtime/pyexec.h"

#include <cstdio>
#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/xoconfig.h"
#include "py/reader.h"
#include "shared/readline/readline.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/translate/translate.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

const char pyexec_banner[] = XO_BOARD_BANNER;

static void out(const char *s) { xo_hal_stdout_tx_str(s); }
static void out_byte(char c) { xo_hal_stdout_tx_strn(&c, 1); }

// ---- Running -------------------------------------------------------------------------------

// What a run compiles: the file [filename] when that is not null, else the bytes of
// [reader] when that is not null, else [len] bytes of text at [text].
struct pyexec_source_t {
    const char *text;
    size_t len;
    const char *filename;
    const xo_reader_t *reader;
};

// Compiles [source] (compiled for the prompt, printing expression statements, when
// [is_repl]) and runs it in __main__'s namespace, so that REPL lines share their
// variables. File input records the source name as __file__. Raises what the code raises.
static xo_lexer_t *lexer_for(const pyexec_source_t *source, qstr name) {
    if (source->filename != nullptr) {
        return xo_lexer_new_from_file(name);
    }
    if (source->reader != nullptr) {
        return xo_lexer_new(name, *source->reader);
    }
    return xo_lexer_new_from_str_len(name, source->text, source->len, 0);
}

// CTRL-C becomes the interrupt only once the program runs: while the source is read from
// the console (raw paste), CTRL-C is a byte of the stream that ends it.
static void compile_and_run(const pyexec_source_t *source, bool is_repl, bool is_file, bool interruptible) {
    xo_obj_dict_t *main = &XO_STATE_VM(dict_main);
    qstr name = source->filename != nullptr ? qstr_from_str(source->filename) : XO_QSTR__lt_stdin_gt_;
    xo_lexer_t *lex = lexer_for(source, name);
    if (is_file) {
        xo_obj_dict_store(main, XO_OBJ_NEW_QSTR(XO_QSTR___file__), XO_OBJ_NEW_QSTR(name));
    }
    xo_globals_set(main);
    xo_locals_set(main);
    xo_parse_tree_t tree = xo_parse(lex, is_file ? XO_PARSE_FILE_INPUT : XO_PARSE_SINGLE_INPUT);
    xo_obj_t fun = xo_compile(tree, name, is_repl);
    if (is_file) {
        gc_collect();
    }
    if (interruptible) {
        xo_hal_set_interrupt_char(3);
    }
    xo_call_function_n_kw(fun, 0, 0, nullptr);
}

// Runs [source] as compile_and_run does and returns the uncaught exception, or null. The
// caller's namespaces are restored either way.
static xo_obj_t pyexec_run_source(const pyexec_source_t *source, bool is_repl, bool is_file,
                                  bool interruptible) {
    xo_obj_dict_t *old_globals = xo_globals_get();
    xo_obj_dict_t *old_locals = xo_locals_get();
    xo_obj_t exc = XO_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        compile_and_run(source, is_repl, is_file, interruptible);
        nlr_pop();
    } else {
        exc = (xo_obj_t)nlr.ret_val;
    }
    xo_globals_set(old_globals);
    xo_locals_set(old_locals);
    return exc;
}

// Copies the innermost traceback entry of [exc] into [result].
static void record_traceback(xo_obj_t exc, pyexec_result_t *result) {
    result->exception = exc;
    result->exception_line = -1;
    result->exception_filename[0] = '\0';
    size_t n = 0, *values = nullptr;
    xo_obj_exception_get_traceback(exc, &n, &values);
    if (n >= 3) {
        result->exception_line = (int)values[1];
        std::snprintf(result->exception_filename, sizeof result->exception_filename, "%s",
                      qstr_str((qstr)values[0]));
    }
}

// The result code of a run that ended with [exc], printing what the user must see.
static int result_of_exception(xo_obj_t exc) {
    if (xo_obj_exception_match(exc, &xo_type_SystemExit)) {
        xo_obj_t value = xo_obj_exception_get_value(exc);
        int code = 0;
        if (value == xo_const_none) {
            code = 0;
        } else if (xo_obj_is_small_int(value)) {
            code = (int)xo_obj_small_int_value(value);
        } else {
            xo_obj_print_helper(&xo_plat_print, value, PRINT_STR);
            xo_print_str(&xo_plat_print, "\n");
            code = 1;
        }
        return code | PYEXEC_RESULT_EXIT;
    }
    if (xo_obj_exception_match(exc, &xo_type_ReloadException)) {
        return PYEXEC_RESULT_RELOAD;
    }
    xo_obj_print_exception(&xo_plat_print, exc);
    return xo_obj_exception_match(exc, &xo_type_KeyboardInterrupt) ? PYEXEC_RESULT_INTERRUPTED
                                                                   : PYEXEC_RESULT_ERROR;
}

static int run_source(const pyexec_source_t *source, pyexec_input_kind_t kind, unsigned flags,
                      pyexec_result_t *result) {
    xo_obj_t exc = pyexec_run_source(source, (flags & PYEXEC_FLAG_IS_REPL) != 0, kind == PYEXEC_INPUT_FILE,
                                     !(flags & PYEXEC_FLAG_NO_INTERRUPT));
    xo_hal_set_interrupt_char(-1);
    int code = 0;
    if (exc == XO_OBJ_NULL) {
        // A request that came in after the last check belongs to this run.
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            xo_handle_pending_internal(XO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
            nlr_pop();
        } else {
            exc = (xo_obj_t)nlr.ret_val;
        }
    }
    if (exc != XO_OBJ_NULL) {
        xo_handle_pending_internal(XO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    }
    if (flags & PYEXEC_FLAG_PRINT_EOF) {
        out_byte(0x04);
    }
    if (exc != XO_OBJ_NULL) {
        code = result_of_exception(exc);
    }
    if (result != nullptr) {
        result->return_code = code;
        result->exception = XO_OBJ_NULL;
        if (code != 0) {
            record_traceback(exc, result);
        }
    }
    if (flags & PYEXEC_FLAG_PRINT_EOF) {
        out_byte(0x04);
    }
    return code;
}

int parse_compile_execute(const void *source, pyexec_input_kind_t input_kind, unsigned exec_flags,
                          pyexec_result_t *result) {
    pyexec_source_t what = {nullptr, 0, nullptr, nullptr};
    if (exec_flags & PYEXEC_FLAG_SOURCE_IS_FILENAME) {
        what.filename = static_cast<const char *>(source);
    } else if (exec_flags & PYEXEC_FLAG_SOURCE_IS_READER) {
        what.reader = static_cast<const xo_reader_t *>(source);
    } else {
        const vstr_t *text = static_cast<const vstr_t *>(source);
        what.text = text->buf;
        what.len = text->len;
    }
    return run_source(&what, input_kind, exec_flags, result);
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, PYEXEC_INPUT_FILE, PYEXEC_FLAG_SOURCE_IS_FILENAME, result);
}

// ---- Friendly REPL --------------------------------------------------------------------------

static void friendly_banner(void) {
    out("\r\n");
    out(pyexec_banner);
    out("\r\n");
}

// Paste mode: raw bytes until CTRL-D (run) or CTRL-C (drop). Returns the run's code, or
// -1 when cancelled.
static int paste_mode(vstr_t *line) {
    serial_write_compressed(XO_ERROR_TEXT("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "));
    vstr_reset(line);
    for (;;) {
        int c = xo_hal_stdin_rx_chr();
        if (c == 3) {
            out("\r\n");
            return -1;
        }
        if (c == 4) {
            out("\r\n");
            return parse_compile_execute(line, PYEXEC_INPUT_FILE, 0x16, nullptr);
        }
        vstr_add_byte(line, (byte)c);
        if (c == '\r') {
            out("\r\n=== ");
        } else {
            out_byte((char)c);
        }
    }
}

// Reads the further lines of a statement. Returns false when CTRL-C abandoned it.
static bool continuation_lines(vstr_t *line) {
    while (xo_repl_continue_with_input(vstr_null_terminated_str(line))) {
        vstr_add_byte(line, '\n');
        int r = readline(line, "... ");
        if (r == 3) {
            out("\r\n");
            return false;
        }
        if (r == 4) {
            break;
        }
    }
    return true;
}

// One prompt: returns a code for the run loop, or -1 to prompt again.
static int friendly_prompt(vstr_t *line) {
    if (gc_alloc_possible() && gc_is_locked()) {
        gc_unlock();
    }
    vstr_reset(line);
    int r = readline(line, ">>> ");
    switch (r) {
        case 1:
            out("\r\n");
            pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
            return 0;
        case 2: out("\r\n"); friendly_banner(); return -1;
        case 3: out("\r\n"); return -1;
        case 4: out("\r\n"); return PYEXEC_RESULT_EXIT;
        case 5: {
            int code = paste_mode(line);
            return code >= 0 && (code & 0x900) ? code : -1;
        }
        default: break;
    }
    if (line->len == 0 || !continuation_lines(line)) {
        return -1;
    }
    int code = parse_compile_execute(line, PYEXEC_INPUT_SINGLE, 0x16, nullptr);
    return code & 0x900 ? code : -1;
}

int pyexec_friendly_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    friendly_banner();
    for (;;) {
        nlr_buf_t nlr;
        int code = -1;
        if (nlr_push(&nlr) == 0) {
            code = friendly_prompt(&line);
            nlr_pop();
        } else {
            // An exception reached the prompt (CTRL-C while waiting): show it, prompt again.
            XO_STATE_THREAD(xo_pending_exception).store(XO_OBJ_NULL, std::memory_order_relaxed);
            out("\r\n");
            xo_obj_print_exception(&xo_plat_print, (xo_obj_t)nlr.ret_val);
        }
        if (code >= 0) {
            return code;
        }
    }
}

// ---- Raw REPL ------------------------------------------------------------------------------

// Raw paste: the source streams from the console into the lexer, so a program of any
// length compiles without being held whole in memory. The host may send window_max bytes
// ahead; each time window_max bytes have been consumed the board grants a further window
// with 0x01. CTRL-D ends the source, CTRL-C ends it and raises KeyboardInterrupt; either is
// acknowledged with 0x04.
struct xo_reader_stdin_t {
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
};

static constexpr uint16_t RAW_PASTE_WINDOW = 128;

static xo_uint_t stdin_reader_readbyte(void *data) {
    xo_reader_stdin_t *r = static_cast<xo_reader_stdin_t *>(data);
    if (r->eof) {
        return XO_READER_EOF;
    }
    int c = xo_hal_stdin_rx_chr();
    if (c == 3 || c == 4) {
        r->eof = true;
        out_byte(0x04);
        if (c == 3) {
            xo_sched_keyboard_interrupt();
            serial_raise_pending();
        }
        return XO_READER_EOF;
    }
    if (--r->window_remain == 0) {
        out_byte(0x01);
        r->window_remain = r->window_max;
    }
    return (xo_uint_t)(uint8_t)c;
}

// The host's bytes after a stop, up to its CTRL-C or CTRL-D. Never raises: the close runs
// while an exception unwinds the parser.
static void discard_until_end(void) {
    for (;;) {
        background_callback_run_all();
        if (serial_bytes_available() > 0) {
            char c = serial_read();
            if (c == 3 || c == 4) {
                return;
            }
            continue;
        }
        port_interrupt_after_ticks(16);
        port_idle_until_interrupt();
    }
}

// The compiler stopped reading before the end (a syntax error): tell the host to stop
// sending, and drop what it sent meanwhile.
static void stdin_reader_close(void *data) {
    xo_reader_stdin_t *r = static_cast<xo_reader_stdin_t *>(data);
    if (!r->eof) {
        r->eof = true;
        out_byte(0x04);
        discard_until_end();
    }
}

// Returns the run's code.
static int raw_paste(void) {
    const char accept[] = {'R', 0x01, (char)(RAW_PASTE_WINDOW & 0xFF), (char)(RAW_PASTE_WINDOW >> 8), 0x01};
    xo_hal_stdout_tx_strn(accept, sizeof accept);
    // The 0x01 just sent grants a second window on top of the first.
    xo_reader_stdin_t state = {false, RAW_PASTE_WINDOW, RAW_PASTE_WINDOW};
    xo_reader_t reader = {&state, stdin_reader_readbyte, stdin_reader_close};
    return parse_compile_execute(&reader, PYEXEC_INPUT_FILE, PYEXEC_FLAG_PRINT_EOF | PYEXEC_FLAG_SOURCE_IS_READER,
                                 nullptr);
}

// Reads one raw-REPL buffer. Returns a code for the run loop, -1 for the ">" prompt, -2
// for the banner again.
static int raw_command(vstr_t *line) {
    vstr_reset(line);
    out(">");
    for (;;) {
        int c = xo_hal_stdin_rx_chr();
        if (c == 1) {
            if (line->len == 2 && line->buf[0] == 0x05 && line->buf[1] == 'A') {
                int code = raw_paste();
                return code & PYEXEC_RESULT_EXIT ? code : -1;
            }
            if (line->len == 2 && line->buf[0] == 0x05) {
                xo_hal_stdout_tx_strn("R\0", 2);
                return -1;
            }
            return -2;
        }
        if (c == 2) {
            out("\r\n");
            pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
            return 0;
        }
        if (c == 3) {
            vstr_reset(line);
        } else if (c == 4) {
            out("OK");
            if (line->len == 0) {
                out("\r\n");
                return PYEXEC_RESULT_EXIT;
            }
            int code = parse_compile_execute(line, PYEXEC_INPUT_FILE, 0x11, nullptr);
            return code & 0x900 ? code : -1;
        } else {
            vstr_add_byte(line, (byte)c);
        }
    }
}

int pyexec_raw_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    int code = -2;
    for (;;) {
        if (code == -2) {
            serial_write_compressed(XO_ERROR_TEXT("raw REPL; CTRL-B to exit\r\n"));
        }
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            code = raw_command(&line);
            nlr_pop();
        } else {
            XO_STATE_THREAD(xo_pending_exception).store(XO_OBJ_NULL, std::memory_order_relaxed);
            code = -1;
        }
        if (code >= 0) {
            return code;
        }
    }
}
