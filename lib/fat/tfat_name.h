// File names of the FAT library: UTF-8 and UTF-16, letter case, 8.3 names and their tails.
#pragma once

#include <cstdint>

// Converts [len] bytes of UTF-8 [s] to UTF-16 in [out] (room for [max] units). Returns
// the number of units, or -1 when [s] is not valid UTF-8 or does not fit.
int tfat_utf8_to_utf16(const char *s, uint32_t len, uint16_t *out, uint32_t max);

// Converts [n] UTF-16 units to NUL-terminated UTF-8 in [out] of [cap] bytes (cap > 0); an
// unpaired surrogate becomes U+FFFD, so the text is always valid UTF-8. Returns the bytes
// written without the NUL, or -1 when it does not fit (out is then "").
int tfat_utf16_to_utf8(const uint16_t *s, uint32_t n, char *out, uint32_t cap);

// Returns [c] in upper case (ASCII and Latin-1 letters; others unchanged).
uint16_t tfat_upcase(uint16_t c);

// Returns whether the [n] units of [a] and [b] are equal regardless of letter case.
bool tfat_name_equal(const uint16_t *a, const uint16_t *b, uint32_t n);

// Returns whether [name] of [n] units may be stored as a long name: 1 to 255 units, no
// control characters or any of " * / : < > ? \ |, not ending in a space or period.
bool tfat_name_valid(const uint16_t *name, uint32_t n);

// The short (8.3) name made for a long name. [name] is padded with spaces, as on disk.
typedef struct {
    uint8_t name[11];
    uint8_t ntres;      // case flags for byte 12 of the entry (0x08 base, 0x10 extension)
    bool need_lfn;      // the long name differs from what the 8.3 entry alone can say
    bool need_tail;     // characters were lost or cut, so the basis needs a ~N tail
} tfat_sfn_t;

// Makes the short name of valid long name [name] of [n] units.
void tfat_sfn_make(const uint16_t *name, uint32_t n, tfat_sfn_t *out);

// Puts numeric tail ~[seq] into 8.3 [name], cutting the basis to make room.
void tfat_sfn_tail(uint8_t name[11], uint32_t seq);

// Returns the checksum of an 8.3 name that its long-name entries carry.
uint8_t tfat_sfn_sum(const uint8_t name[11]);

// Writes the name of 8.3 directory entry [entry] as UTF-16 into [out] (room for 12),
// with the entry's case flags applied. Returns the units written.
uint32_t tfat_sfn_text(const uint8_t *entry, uint16_t *out);

// Converts 8.3 label text (UTF-8, up to 11 characters) to the padded upper-case form in
// [out]. Returns false when a character cannot be in a label.
bool tfat_label_make(const char *label, uint8_t out[11]);
