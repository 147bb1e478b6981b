// settings.toml: the key scanner over the file's bytes and the typed readers.
#pragma once

#include <cstddef>

#include "py/misc.h"
#include "py/obj.h"
#include "py/reader.h"

// The file holds `KEY = value` lines before its first table header ("[..."); every lookup
// scans it from the start, one byte at a time, and nothing is cached. A value is either a
// double-quoted string with escapes (\b \t \n \v \f \r, \uXXXX, \UXXXXXXXX, any other
// escaped character for itself) followed by nothing but white space or a comment, or the
// unquoted text up to the end of the line or a "#", with trailing white space removed.
// The first matching line wins. No lookup raises; results are codes.
typedef enum {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,       // no internal volume, or the file cannot be opened
    SETTINGS_ERR_UNICODE = 2,    // a \u or \U escape beyond U+10FFFF
    SETTINGS_ERR_LENGTH = 3,     // the value does not fit the caller's buffer
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,  // a syntax error, or a value of the wrong kind
} settings_err_t;

// Opens the settings file as a byte source in [reader]; returns false when there is no
// file (or no volume to hold it).
typedef bool (*settings_open_fun_t)(xo_reader_t *reader);

// Makes [open] the way every lookup reaches the file (the internal volume installs its own
// when it is mounted; tests install memory sources). Null: no file.
void settings_set_source(settings_open_fun_t open);

// Scans for [key] and appends its value's bytes to [vstr]; [quoted] (may be null) tells
// whether the value was a quoted string. Returns a result code; on anything but
// SETTINGS_OK the builder may hold part of a value. Raises MemoryError only when a
// growable [vstr] cannot grow (the file is closed first).
[[nodiscard]] settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);

// settings_get_vstr without the quoted flag (the value text in both cases).
[[nodiscard]] settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);

// Scans [key] into [buffer] of [size] bytes and zero-terminates it; SETTINGS_ERR_LENGTH
// when the value and its terminator do not fit. [quoted] as above.
[[nodiscard]] settings_err_t settings_get_buf_terminated(const char *key, char *buffer, size_t size, bool *quoted);

// As settings_get_buf_terminated, and the value must be a quoted string (else
// SETTINGS_ERR_BAD_VALUE). Prints the error report for malformed entries.
[[nodiscard]] settings_err_t settings_get_str(const char *key, char *buffer, size_t size);

// Reads an unquoted integer into [value]: optional sign, 0x/0X for hexadecimal, a leading 0
// for octal, else decimal, at most 15 characters, saturated at the 32-bit limits. Prints
// the error report for malformed entries.
[[nodiscard]] settings_err_t settings_get_int(const char *key, xo_int_t *value);

// Reads an unquoted `true` or `false` into [value].
[[nodiscard]] settings_err_t settings_get_bool(const char *key, bool *value);

// Reads the value as an object into [value]: a quoted value gives a str (SETTINGS_ERR_BAD_VALUE
// when its bytes are not valid UTF-8); otherwise the first of bool, int and float that
// parses. Needs the interpreter (the objects are made on its heap); prints nothing. Raises
// MemoryError only.
[[nodiscard]] settings_err_t settings_get_obj(const char *key, xo_obj_t *value);

// Reads the value text, quoted or not, as a str into [value] (os.getenv's view);
// SETTINGS_ERR_BAD_VALUE when it is not valid UTF-8. Prints nothing. Raises MemoryError only.
[[nodiscard]] settings_err_t settings_get_raw_obj(const char *key, xo_obj_t *value);

// Prints the console report for [result] about [key]: "An error occurred while retrieving
// '<key>':", then the reason, for results 2, 3 and 5; nothing for the others.
void settings_print_error(const char *key, settings_err_t result);
