// Print sinks and the formatter: xo_print_t, padding, xo_printf with %q for interned strings
// and %S for compressed messages, and the number printers used by string formatting.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "py/misc.h"

// A compressed message text (supervisor/shared/translate/translate.h).
struct compressed_string;
typedef const struct compressed_string *xo_rom_error_text_t;

// Writes [len] bytes at [str] to the sink whose opaque state is [data].
typedef void (*xo_print_strn_t)(void *data, const char *str, size_t len);

// A print sink: where text goes (console, builder, stream).
typedef struct _xo_print_t {
    void *data;
    xo_print_strn_t print_strn;
} xo_print_t;

// A sink with the separators used when lists and dicts are written as JSON.
typedef struct _xo_print_ext_t {
    xo_print_t base;
    const char *item_separator;
    const char *key_separator;
} xo_print_ext_t;

// The console output the predefined sinks write through (implemented by the supervisor's
// console): every "\n" not directly after a "\r" goes out as "\r\n".
void xo_hal_stdout_tx_strn_cooked(const char *str, size_t len);

// The console, through the newline-translating console output.
extern const xo_print_t xo_plat_print;
// sys.stdout.
extern const xo_print_t xo_sys_stdout_print;

// When set, the two sinks above write here instead, untranslated: host tools that run
// programs without a board console (tarnlight-run) send program output to their stdout.
extern void (*xo_print_console_redirect)(const char *str, size_t len);

// Flags of the padding routine and the number printers.
#define XO_PRINT_FLAG_LEFT (0x001)
#define XO_PRINT_FLAG_SIGN (0x002)
#define XO_PRINT_FLAG_SPACE_SIGN (0x004)
#define XO_PRINT_FLAG_PREFIX (0x008)
#define XO_PRINT_FLAG_PAD_AFTER_SIGN (0x010)
#define XO_PRINT_FLAG_CENTER (0x020)
#define XO_PRINT_FLAG_PERCENT (0x040)
#define XO_PRINT_FLAG_OCTAL_LETTER (0x080)
#define XO_PRINT_FLAG_DECIMAL_POINT (0x100)
// Bits 9 to 16 hold a digit-group separator character ('_' or ','), 0 for none.
#define XO_PRINT_SEP_SHIFT (9)
#define XO_PRINT_GET_SEP(flags) (((flags) >> XO_PRINT_SEP_SHIFT) & 0xFF)

// Writes the zero-terminated [str] to [print]; returns the bytes written.
int xo_print_str(const xo_print_t *print, const char *str);
// Writes [len] bytes at [str] padded to [width] with [fill] (placement and digit-group
// patterns chosen by [flags]); returns the characters written.
int xo_print_strn(const xo_print_t *print, const char *str, size_t len, unsigned flags,
                  char fill, int width);
// Formats like printf into [print] (directives: % b c d u x X p P s q S e f g E F G, with
// flags - + space 0, width, precision and an ignored l); returns the characters written.
int xo_printf(const xo_print_t *print, const char *fmt, ...);
// xo_printf with a va_list.
int xo_vprintf(const xo_print_t *print, const char *fmt, va_list args);
// xo_printf whose format is the compressed message [compressed_fmt].
int xo_cprintf(const xo_print_t *print, xo_rom_error_text_t compressed_fmt, ...);
// xo_cprintf with a va_list.
int xo_vcprintf(const xo_print_t *print, xo_rom_error_text_t compressed_fmt, va_list args);

// Prints the integer (small int or int object; anything else through xo_obj_get_int) [x]
// in [base] 2, 8, 10 or 16 with letters from [base_char] ('a' or 'A'), sign, prefix and
// separator from [flags], padded with [fill] to [width], digits zero-padded to [prec].
// Returns the characters written.
int xo_print_xo_int(const xo_print_t *print, void *x, unsigned base, int base_char,
                    unsigned flags, char fill, int width, int prec);
// Prints [f] in format [fmt] ('e', 'f', 'g' or upper case) with [prec] digits, padded with
// [fill] to [width] as [flags] say. Returns the characters written.
int xo_print_float(const xo_print_t *print, xo_float_t f, char fmt, unsigned flags, char fill,
                   int width, int prec);
