// ASCII character classes and the UTF-8 helpers that every walker of text uses.
#pragma once

#include <cstddef>

#include "py/misc.h"

// Class tests on one character: only codes below 128 belong to any class (space is the
// space character and 9 to 13; letters and hexadecimal digits are the ASCII ones).
bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
bool unichar_isprint(unichar c);
// A letter, a digit or '_'.
bool unichar_isident(unichar c);
// [c] with an ASCII upper-case (lower-case) letter changed to the other case.
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
// The value 0 to 15 of the hexadecimal digit [c].
unsigned unichar_xdigit_value(unichar c);

// Whether the byte [b] continues a UTF-8 sequence (0x80 to 0xBF).
static inline bool utf8_is_cont(byte b) { return (b & 0xC0) == 0x80; }
// The character whose encoding starts at [p]: the lead byte's payload, then 6 bits from
// each continuation byte that follows (never more than the lead byte announces).
unichar utf8_get_char(const byte *p);
// The start of the character after the one at [p].
const byte *utf8_next_char(const byte *p);
// The number of characters in [s, p).
size_t utf8_ptr_to_index(const byte *s, const byte *p);
// The number of characters in the [len] bytes at [p].
size_t utf8_charlen(const byte *p, size_t len);
// Whether the [len] bytes at [p] are well-formed UTF-8 (lead bytes up to 0xF7 with the
// right number of continuation bytes; overlong forms and surrogates are let through).
bool utf8_check(const byte *p, size_t len);
// The byte length announced by the lead byte [b] (1 for ASCII and stray bytes).
size_t utf8_seq_len(byte b);
// Writes the UTF-8 encoding of [c] (below 0x110000) into [out]; returns its length (1-4).
size_t utf8_encode(unichar c, byte *out);
