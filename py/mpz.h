// Arbitrary-precision integers: the digit layer under the big `int` objects.
//
// An mpz_t is a sign and a magnitude. The magnitude is an array of 16-bit digits, least
// significant first, of which `len` are in use and `alloc` are allocated. Invariants:
// the most significant digit in use is never 0 (so the value 0 has len 0), zero is never
// negative, and a `fixed_dig` array belongs to someone else (a caller's stack buffer or
// constant data) and is never reallocated or freed.
//
// Functions named ..._inpl write their result into [dest], which may be one of the
// operands. Digit memory comes from the collected heap; temporaries are freed before a
// function returns, and left to the collector when an exception interrupts it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
#define MPZ_DIG_SIZE 16
#define MPZ_DIG_MASK 0xFFFFu

struct mpz_t {
    size_t neg : 1;
    size_t fixed_dig : 1;
    size_t alloc : 30;
    size_t len;
    mpz_dig_t *dig;
};

// Digits a stack buffer needs to hold any machine word: see mpz_init_fixed_from_int.
#define MPZ_NUM_DIG_FOR_INT 2
// Digits a stack buffer needs to hold any 64-bit value.
#define MPZ_NUM_DIG_FOR_LL 4

// Makes [z] the value 0, with no digits allocated.
void mpz_init_zero(mpz_t *z);
// Makes [z] the value [val], with its digits on the heap.
void mpz_init_from_int(mpz_t *z, xo_int_t val);
// Makes [z] the value [val] over the caller's [dig] buffer of [dig_alloc] digits (at least
// MPZ_NUM_DIG_FOR_INT); [z] then never allocates.
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t dig_alloc, xo_int_t val);
// Frees the digits of [z] unless they are fixed; [z] itself stays the caller's.
void mpz_deinit(mpz_t *z);
// Frees the digits of the heap-allocated [z] (from mpz_clone) and [z] itself.
void mpz_free(mpz_t *z);

// Ensures room for at least max([need], 2) digits, reallocating to exactly that size.
void mpz_need_dig(mpz_t *z, size_t need);
// Returns a new heap-allocated copy of [src] with digits of its own.
mpz_t *mpz_clone(const mpz_t *src);

// Sets [dest] to the value of [src].
void mpz_set(mpz_t *dest, const mpz_t *src);
// Sets [z] to the machine integer [val].
void mpz_set_from_int(mpz_t *z, xo_int_t val);
// Sets [z] to the 64-bit [val], read as signed when [is_signed].
void mpz_set_from_ll(mpz_t *z, int64_t val, bool is_signed);
// Sets [z] to the integer part of the finite float [f] (truncation toward zero).
void mpz_set_from_float(mpz_t *z, float f);
// Sets [z] to the digits of base [base] (at most 36) at the start of [str] ([len] bytes),
// negated when [neg]. Underscores are skipped; the scan stops at the first character that
// is not a digit of the base. Returns the number of characters used.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base);
// Sets [z] to the unsigned magnitude in the [len] bytes at [buf], most significant byte
// first when [big_endian].
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

// Returns a negative number, 0 or a positive number as [a] is below, equal to or above [b].
int mpz_cmp(const mpz_t *a, const mpz_t *b);
// True when [z] is 0.
inline bool mpz_is_zero(const mpz_t *z) {
    return z->len == 0;
}

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
// [dest] = ~[z] = -[z] - 1.
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
// [dest] = [lhs] shifted left by [rhs] bits, keeping the sign.
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
// [dest] = [lhs] shifted right by [rhs] bits, rounding toward minus infinity.
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Bitwise operations with the results of two's complement of unlimited width.
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// [dest] = [lhs] * [rhs]. Runs the background tasks once per digit of the multiplier, so a
// very long multiplication does not starve USB and the display.
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// [dest] = [base] ** [exp]; a negative exponent gives 0 (callers never pass one).
void mpz_pow_inpl(mpz_t *dest, const mpz_t *base, const mpz_t *exp);
// Floor division: [quo] = [lhs] // [rhs] and [rem] = [lhs] % [rhs], the remainder taking
// the divisor's sign. [rhs] is not 0. [quo] and [rem] are distinct from each other.
void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs);
// [quo] = [lhs] // [rhs] (floor division, [rhs] not 0) without forming the remainder.
void mpz_floor_div_inpl(mpz_t *quo, const mpz_t *lhs, const mpz_t *rhs);
// [rem] = [lhs] % [rhs] (the divisor's sign, [rhs] not 0) without forming the quotient.
void mpz_mod_inpl(mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs);

// Returns the hash of [z]: the low 32 bits of the magnitude, negated for a negative value,
// so a big integer holding a small value hashes like that small integer.
xo_int_t mpz_hash(const mpz_t *z);
// Stores the value of [z] in [value] and returns true when its magnitude is at most
// 2^31 - 1; returns false otherwise.
bool mpz_as_int_checked(const mpz_t *z, xo_int_t *value);
// Returns the low 32 bits of the magnitude of [z], negated for a negative value.
xo_int_t mpz_as_int_truncated(const mpz_t *z);
// Writes the two's complement of [z] into the [len] bytes of [buf] (most significant first
// when [big_endian]); unused bytes are sign fill. Returns whether the value fitted: with
// [as_signed] an exactly filled buffer must also have a top bit matching the sign.
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);
// Returns the value of [z] as a single-precision float (Horner's rule from the top digit).
float mpz_as_float(const mpz_t *z);
// Returns the size of a buffer large enough for mpz_as_str_inpl of [z] in [base] with
// [prefix] and grouping character [comma] (0 for none), terminator included.
size_t mpz_as_str_size(const mpz_t *z, unsigned base, const char *prefix, char comma);
// Writes the text of [z] in [base] (2 to 36) into [out] (mpz_as_str_size bytes): a '-'
// for negative values, then [prefix] (may be null), then the digits, with [base_char] ('a'
// or 'A') for digits above 9 and [comma] (0 for none) after every 3 digits in base 10 and
// every 4 in other bases. Zero is the prefix and "0", without a sign. Zero-terminates [out];
// returns the length. Long values take heap scratch for the conversion.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char,
                       char comma, char *out);

// Magnitude helpers: digit arrays without signs, least significant digit first.
// Compares two magnitudes; returns -1, 0 or 1.
int mpn_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen);
// [i] = [j] + [k] with [jlen] >= [klen]; returns the result's length ([jlen] or [jlen] + 1).
size_t mpn_add(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, const mpz_dig_t *k, size_t klen);
// [i] = [j] - [k] with [j] >= [k]; returns the result's length without leading zeros.
size_t mpn_sub(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, const mpz_dig_t *k, size_t klen);
// [i] = [j] >> [n] bits; returns the result's length (0 when every digit went).
size_t mpn_shr(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, size_t n);
// Returns [len] reduced past the zero digits at the most significant end of [dig].
size_t mpn_remove_trailing_zeros(const mpz_dig_t *dig, size_t len);
