// Magnitude kernels on 32-bit words, for the quadratic work of big integers: long
// multiplication, long division and the conversions to and from digit text.
//
// A word magnitude is an array of 32-bit words, least significant first; its length counts
// the words in use and the top word in use is never 0 (so 0 has length 0). The 16-bit
// digits of an mpz_t are packed into words before such work and unpacked after it: the
// packing is linear, the work it saves is quadratic, and each word step handles the bits
// of four digit steps.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/mpz.h"

typedef uint32_t mpw_word_t;
typedef uint64_t mpw_dbl_word_t;
#define MPW_WORD_BITS 32

// Two neighbouring digits as one word, the lower digit in the low half. On a little-endian
// machine (the only kind this builds for) that is the word the pair occupies in memory.
static_assert(std::endian::native == std::endian::little, "digit pairs are read as words");
inline mpw_word_t mpw_load_pair(const mpz_dig_t *d) {
    mpw_word_t w;
    std::memcpy(&w, d, sizeof w);
    return w;
}
inline void mpw_store_pair(mpz_dig_t *d, mpw_word_t w) {
    std::memcpy(d, &w, sizeof w);
}

// Words needed to hold [n_dig] 16-bit digits.
inline size_t mpw_words_for_digits(size_t n_dig) {
    return (n_dig + 1) / 2;
}

// Packs the [dlen] digits [d] into [w] (room for mpw_words_for_digits(dlen) words);
// returns the word length.
size_t mpw_pack(mpw_word_t *w, const mpz_dig_t *d, size_t dlen);
// Unpacks the [wlen] words [w] into [d] (room for 2 * [wlen] digits); returns the digit
// length.
size_t mpw_unpack(mpz_dig_t *d, const mpw_word_t *w, size_t wlen);
// Returns [len] reduced past the zero words at the top of [w].
size_t mpw_normalise(const mpw_word_t *w, size_t len);

// [i] = [j] * [k]; [i] has room for [jlen] + [klen] words and is distinct from both.
// Runs the background tasks once per word of the shorter operand. Returns the length.
size_t mpw_mul(mpw_word_t *i, const mpw_word_t *j, size_t jlen, const mpw_word_t *k,
               size_t klen);
// [w] = [w] * [m] + [a] in place over [len] words ([w] has room for one more); returns the
// new length.
size_t mpw_mul_add_1(mpw_word_t *w, size_t len, mpw_word_t m, mpw_word_t a);

// A one-word divisor prepared for repeated division: the divisor shifted until its top bit
// is set, the shift, and the reciprocal that replaces each two-word division by two
// multiplications.
struct mpw_divisor_t {
    mpw_word_t norm;
    mpw_word_t inv;
    unsigned shift;
};

// Prepares [d] (not 0) as a divisor.
void mpw_divisor_init(mpw_divisor_t *div, mpw_word_t d);
// [w] = [w] / [div] in place over [*len] words; stores the new length in [len] and returns
// the remainder.
mpw_word_t mpw_div_1(mpw_word_t *w, size_t *len, const mpw_divisor_t *div);

// [q] = [n] / [div] for the [nlen] digits [n], read and written as words straight from and
// into the digit arrays: [q] (null when only the remainder is wanted) has room for
// 2 * mpw_words_for_digits(nlen) digits and may be [n]. Returns the remainder.
mpw_word_t mpw_div_1_digits(mpz_dig_t *q, const mpz_dig_t *n, size_t nlen,
                            const mpw_divisor_t *div);

// Long division of magnitudes: [num] ([*numlen] words, room for one more) becomes the
// remainder and [quo] (room for [*numlen] - [denlen] + 1 words) the quotient, with their
// lengths stored in [numlen] and [quolen]. [den] ([denlen] >= 1 words, top word not 0) is
// not larger than [num].
void mpw_divmod(mpw_word_t *num, size_t *numlen, mpw_word_t *quo, size_t *quolen,
                const mpw_word_t *den, size_t denlen);

// floor([n] / [d]) for digit arrays of [nlen] and [dlen] (at least 3) digits whose quotient
// is known to fit a word (n < d * 2^32), read from the digits without copying them; [exact]
// says whether the division leaves no remainder.
mpw_word_t mpw_quotient_word(const mpz_dig_t *n, size_t nlen, const mpz_dig_t *d, size_t dlen,
                             bool *exact);

// ---- Digit text ----------------------------------------------------------------------

// Words of room mpw_from_text needs for [len] characters in [base].
size_t mpw_text_words(size_t len, unsigned base);
// Reads the digits of [base] (2 to 36) at the start of [str] ([len] bytes) into [w] (room
// for mpw_text_words(len, base) words): `0`-`9`, then letters of either case from 10;
// underscores are skipped and the scan stops at the first character that is not a digit of
// the base. Stores the number of characters used in [used]; returns the word length.
size_t mpw_from_text(mpw_word_t *w, const char *str, size_t len, unsigned base, size_t *used);
// Writes the digits of [w] ([len] words, not 0; the words are used up and [w] needs room
// for one more) in [base] (2 to 36), with [base_char] ('a' or 'A') for digits above 9, so
// that the text ends just before [end] (the caller's buffer has room for every digit).
// Returns the first character. Very long numbers are split by powers of the base and the
// halves converted separately, which needs heap scratch.
char *mpw_to_text(mpw_word_t *w, size_t len, unsigned base, char base_char, char *end);
