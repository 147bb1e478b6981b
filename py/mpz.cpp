// Arbitrary-precision integer arithmetic on 16-bit digits: magnitudes, signs, two's
// complement bitwise operations, long division and conversions to and from text and bytes.
#include "py/mpz.h"

#include <cstring>
#include <utility>

#include "py/misc.h"
#include "py/mpw.h"
#include "supervisor/shared/background_callback.h"

// ---- Magnitudes ----------------------------------------------------------------------

size_t mpn_remove_trailing_zeros(const mpz_dig_t *dig, size_t len) {
    while (len > 0 && dig[len - 1] == 0) {
        len--;
    }
    return len;
}

int mpn_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen > blen ? 1 : -1;
    }
    while (alen-- > 0) {
        if (a[alen] != b[alen]) {
            return a[alen] > b[alen] ? 1 : -1;
        }
    }
    return 0;
}

// Digit loops below take two digits at a time as one word; a carry or borrow between words
// is 0 or 1, the same as between digits. An odd last digit of the shorter operand is taken
// as a word with a zero top half when the longer one goes on, else on its own. Once the
// carry through the rest of the longer operand dies out, its remaining digits are copied
// (or, in place, left as they are).

// x + y + [*carry] as one word, the carry out stored back. Kept in one word so that a
// 32-bit processor keeps the loop in registers.
static inline mpw_word_t add_word(mpw_word_t x, mpw_word_t y, mpw_word_t *carry) {
    mpw_word_t s, t;
    bool c1 = __builtin_add_overflow(x, y, &s);
    bool c2 = __builtin_add_overflow(s, *carry, &t);
    *carry = c1 | c2;
    return t;
}

// x - y - [*borrow] as one word, the borrow out stored back.
static inline mpw_word_t sub_word(mpw_word_t x, mpw_word_t y, mpw_word_t *borrow) {
    mpw_word_t s, t;
    bool b1 = __builtin_sub_overflow(x, y, &s);
    bool b2 = __builtin_sub_overflow(s, *borrow, &t);
    *borrow = b1 | b2;
    return t;
}

// [i] = [j] + [k] over [ndig] digits (a multiple of 4), four digits a step as one 64-bit
// sum, whose inner carry the processor's add-with-carry handles; returns the carry out.
static mpw_word_t add_quads(mpz_dig_t *i, const mpz_dig_t *j, const mpz_dig_t *k, size_t ndig) {
    mpw_word_t carry = 0;
    for (const mpz_dig_t *end = j + ndig; j != end; i += 4, j += 4, k += 4) {
        uint64_t x, y, s, t;
        std::memcpy(&x, j, sizeof x);
        std::memcpy(&y, k, sizeof y);
        // At most one of the two sums overflows.
        mpw_word_t c1 = __builtin_add_overflow(x, y, &s);
        mpw_word_t c2 = __builtin_add_overflow(s, (uint64_t)carry, &t);
        carry = c1 + c2;
        std::memcpy(i, &t, sizeof t);
    }
    return carry;
}

// [i] = [j] - [k] over [ndig] digits (a multiple of 4) as [j] + ~[k] + 1, four digits a step
// like add_quads (a 64-bit subtraction compiles worse on a 32-bit processor); returns the
// borrow out.
static mpw_word_t sub_quads(mpz_dig_t *i, const mpz_dig_t *j, const mpz_dig_t *k, size_t ndig) {
    mpw_word_t carry = 1;
    for (const mpz_dig_t *end = j + ndig; j != end; i += 4, j += 4, k += 4) {
        uint64_t x, y, s, t;
        std::memcpy(&x, j, sizeof x);
        std::memcpy(&y, k, sizeof y);
        mpw_word_t c1 = __builtin_add_overflow(x, ~y, &s);
        mpw_word_t c2 = __builtin_add_overflow(s, (uint64_t)carry, &t);
        carry = c1 + c2;
        std::memcpy(i, &t, sizeof t);
    }
    return 1 - carry;
}

// Copies digits [n] to [len] of [j] into [i] unless they are the same array.
static void copy_rest(mpz_dig_t *i, const mpz_dig_t *j, size_t n, size_t len) {
    if (i != j && n < len) {
        std::memcpy(i + n, j + n, (len - n) * sizeof(mpz_dig_t));
    }
}

size_t mpn_add(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, const mpz_dig_t *k, size_t klen) {
    size_t n = klen & ~(size_t)3;
    mpw_word_t carry = add_quads(i, j, k, n);
    if (n + 1 < klen) {
        mpw_store_pair(i + n, add_word(mpw_load_pair(j + n), mpw_load_pair(k + n), &carry));
        n += 2;
    }
    if (n < klen) {
        if (n + 1 < jlen) {
            mpw_store_pair(i + n, add_word(mpw_load_pair(j + n), k[n], &carry));
            n += 2;
        } else {
            mpw_word_t d = (mpw_word_t)j[n] + k[n] + carry;
            i[n++] = d & MPZ_DIG_MASK;
            carry = d >> MPZ_DIG_SIZE;
        }
    }
    for (; carry != 0 && n + 1 < jlen; n += 2) {
        mpw_word_t w = mpw_load_pair(j + n) + 1;
        mpw_store_pair(i + n, w);
        carry = w == 0;
    }
    if (carry != 0 && n < jlen) {
        mpw_word_t d = (mpw_word_t)j[n] + 1;
        i[n++] = d & MPZ_DIG_MASK;
        carry = d >> MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        i[jlen] = 1;
        return jlen + 1;
    }
    copy_rest(i, j, n, jlen);
    return jlen;
}

size_t mpn_sub(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, const mpz_dig_t *k, size_t klen) {
    size_t n = klen & ~(size_t)3;
    mpw_word_t borrow = sub_quads(i, j, k, n);
    if (n + 1 < klen) {
        mpw_store_pair(i + n, sub_word(mpw_load_pair(j + n), mpw_load_pair(k + n), &borrow));
        n += 2;
    }
    if (n < klen) {
        if (n + 1 < jlen) {
            mpw_store_pair(i + n, sub_word(mpw_load_pair(j + n), k[n], &borrow));
            n += 2;
        } else {
            mpw_word_t d = (mpw_word_t)j[n] - k[n] - borrow;
            i[n++] = d & MPZ_DIG_MASK;
            borrow = (d >> MPZ_DIG_SIZE) & 1;
        }
    }
    for (; borrow != 0 && n + 1 < jlen; n += 2) {
        mpw_word_t w = mpw_load_pair(j + n);
        mpw_store_pair(i + n, w - 1);
        borrow = w == 0;
    }
    if (borrow != 0 && n < jlen) {
        // j >= k: the borrow ends here at the latest.
        i[n] = j[n] - 1;
        n++;
    }
    copy_rest(i, j, n, jlen);
    return mpn_remove_trailing_zeros(i, jlen);
}

// [i] = [j] << [n] bits; [i] has room for jlen + n / 16 + 1 digits. Works from the top, so
// [i] may be [j]. Returns the result's length.
static size_t mpn_shl(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, size_t n) {
    size_t whole = n / MPZ_DIG_SIZE;
    unsigned bits = n % MPZ_DIG_SIZE;
    size_t len = jlen + whole + 1;
    mpz_dbl_dig_t window = 0;
    for (size_t src = jlen; src-- > 0;) {
        window = (window << MPZ_DIG_SIZE) | j[src];
        i[src + whole + 1] = (window >> (MPZ_DIG_SIZE - bits)) & MPZ_DIG_MASK;
    }
    i[whole] = (window << bits) & MPZ_DIG_MASK;
    for (size_t d = 0; d < whole; d++) {
        i[d] = 0;
    }
    return mpn_remove_trailing_zeros(i, len);
}

size_t mpn_shr(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, size_t n) {
    size_t whole = n / MPZ_DIG_SIZE;
    if (whole >= jlen) {
        return 0;
    }
    unsigned bits = n % MPZ_DIG_SIZE;
    size_t len = jlen - whole;
    for (size_t d = 0; d < len; d++) {
        mpz_dbl_dig_t pair = j[d + whole];
        if (d + whole + 1 < jlen) {
            pair |= (mpz_dbl_dig_t)j[d + whole + 1] << MPZ_DIG_SIZE;
        }
        i[d] = (pair >> bits) & MPZ_DIG_MASK;
    }
    return mpn_remove_trailing_zeros(i, len);
}

// ---- Life cycle ----------------------------------------------------------------------

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, xo_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t dig_alloc, xo_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = dig_alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig) {
        m_del(mpz_dig_t, z->dig, z->alloc);
        z->dig = nullptr;
        z->alloc = 0;
    }
}

void mpz_free(mpz_t *z) {
    if (z != nullptr) {
        mpz_deinit(z);
        m_del_obj(mpz_t, z);
    }
}

void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < 2) {
        need = 2;
    }
    if (z->dig == nullptr) {
        // Digits hold no pointers: the collector need not scan them (a move keeps that).
        z->dig = (mpz_dig_t *)m_malloc_without_collect(xo_size_mul(need, sizeof(mpz_dig_t)));
        z->alloc = need;
    } else if (z->alloc < need) {
        // A fixed array is sized by its owner for every value it is given.
        z->dig = m_renew(mpz_dig_t, z->dig, z->alloc, need);
        z->alloc = need;
    }
}

mpz_t *mpz_clone(const mpz_t *src) {
    mpz_t *z = m_new_obj(mpz_t);
    mpz_init_zero(z);
    mpz_set(z, src);
    return z;
}

// A temporary copy of [src] when it is [dest] (so [dest] can be overwritten), else [src].
static const mpz_t *operand_apart_from(mpz_t *dest, const mpz_t *src, mpz_t **copy) {
    if (src != dest) {
        return src;
    }
    if (*copy == nullptr) {
        *copy = mpz_clone(src);
    }
    return *copy;
}

// Word scratch for the word kernels: a buffer on the machine stack when the request is
// small, else a heap block (held here, so the collector keeps it) that release frees.
struct word_scratch {
    mpw_word_t local[64];
    mpw_word_t *words;
};

static mpw_word_t *scratch_take(word_scratch *s, size_t n) {
    s->words = s->local;
    if (n > XO_ARRAY_SIZE(s->local)) {
        s->words = (mpw_word_t *)m_malloc_without_collect(xo_size_mul(n, sizeof(mpw_word_t)));
    }
    return s->words;
}

static void scratch_release(word_scratch *s) {
    if (s->words != s->local) {
        m_free(s->words);
    }
}

// Sets the magnitude of [z] to the [wlen] words [w], keeping its sign bit.
static void set_from_words(mpz_t *z, const mpw_word_t *w, size_t wlen) {
    mpz_need_dig(z, 2 * wlen);
    z->len = mpw_unpack(z->dig, w, wlen);
}

// ---- Setting values ------------------------------------------------------------------

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    dest->len = src->len;
    dest->neg = src->neg;
    std::memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
}

// Sets [z] to the magnitude [mag] with sign [neg].
static void set_from_magnitude(mpz_t *z, uint64_t mag, bool neg) {
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_LL);
    size_t len = 0;
    while (mag != 0) {
        z->dig[len++] = mag & MPZ_DIG_MASK;
        mag >>= MPZ_DIG_SIZE;
    }
    z->len = len;
    z->neg = neg && len != 0;
}

void mpz_set_from_int(mpz_t *z, xo_int_t val) {
    if (z->fixed_dig) {
        // A stack buffer for one machine word holds exactly 2 digits.
        uint32_t mag = val < 0 ? 0u - (uint32_t)val : (uint32_t)val;
        z->dig[0] = mag & MPZ_DIG_MASK;
        z->dig[1] = mag >> MPZ_DIG_SIZE;
        z->len = mpn_remove_trailing_zeros(z->dig, 2);
        z->neg = val < 0;
        return;
    }
    set_from_magnitude(z, val < 0 ? 0u - (uint32_t)val : (uint32_t)val, val < 0);
}

void mpz_set_from_ll(mpz_t *z, int64_t val, bool is_signed) {
    bool neg = is_signed && val < 0;
    uint64_t mag = neg ? 0u - (uint64_t)val : (uint64_t)val;
    set_from_magnitude(z, mag, neg);
}

void mpz_set_from_float(mpz_t *z, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bool neg = (bits >> 31) != 0;
    int exponent = (int)((bits >> 23) & 0xFF) - 127;
    if (exponent < 0) {
        z->len = 0;  // magnitude below 1
        z->neg = 0;
        return;
    }
    uint32_t significand = (bits & 0x7FFFFF) | 0x800000;
    if (exponent <= 23) {
        set_from_magnitude(z, significand >> (23 - exponent), neg);
        return;
    }
    set_from_magnitude(z, significand, neg);
    bool keep_neg = z->neg;
    mpz_shl_inpl(z, z, exponent - 23);
    z->neg = keep_neg;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base) {
    word_scratch s;
    mpw_word_t *w = scratch_take(&s, mpw_text_words(len, base));
    size_t used;
    size_t wlen = mpw_from_text(w, str, len, base, &used);
    set_from_words(z, w, wlen);
    scratch_release(&s);
    z->neg = neg && z->len != 0;
    return used;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    mpz_need_dig(z, (len + 1) / 2);
    std::memset(z->dig, 0, z->alloc * sizeof(mpz_dig_t));
    for (size_t n = 0; n < len; n++) {
        uint8_t byte = big_endian ? buf[len - 1 - n] : buf[n];
        z->dig[n / 2] |= (mpz_dig_t)byte << (8 * (n % 2));
    }
    z->len = mpn_remove_trailing_zeros(z->dig, (len + 1) / 2);
    z->neg = 0;
}

// ---- Comparison and signs ------------------------------------------------------------

int mpz_cmp(const mpz_t *a, const mpz_t *b) {
    if (a->neg != b->neg) {
        return a->neg ? -1 : 1;
    }
    int c = mpn_cmp(a->dig, a->len, b->dig, b->len);
    return a->neg ? -c : c;
}

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len != 0 && !z->neg;
}

// Adds [small] to the magnitude of [z] in place.
static void magnitude_add_small(mpz_t *z, mpz_dig_t small) {
    mpz_need_dig(z, z->len + 1);
    mpz_dig_t one = small;
    z->len = mpn_add(z->dig, z->dig, z->len, &one, z->len > 0 ? 1 : 0);
    if (z->len == 0 && small != 0) {
        z->dig[0] = small;
        z->len = 1;
    }
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    bool was_neg = z->neg;
    mpz_set(dest, z);
    if (was_neg) {
        // ~x for x < 0 is |x| - 1, not negative.
        mpz_dig_t one = 1;
        dest->len = mpn_sub(dest->dig, dest->dig, dest->len, &one, 1);
        dest->neg = 0;
    } else {
        magnitude_add_small(dest, 1);
        dest->neg = 1;
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0) {
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    size_t need = lhs->len + rhs / MPZ_DIG_SIZE + 1;
    bool neg = lhs->neg;
    size_t len = lhs->len;
    if (dest != lhs) {
        mpz_set(dest, lhs);
    }
    mpz_need_dig(dest, need);
    dest->len = mpn_shl(dest->dig, dest->dig, len, rhs);
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    bool neg = lhs->neg;
    bool lost_one_bits = false;
    if (neg) {
        size_t whole = rhs / MPZ_DIG_SIZE;
        for (size_t n = 0; n < whole && n < lhs->len && !lost_one_bits; n++) {
            lost_one_bits = lhs->dig[n] != 0;
        }
        if (!lost_one_bits && whole < lhs->len) {
            lost_one_bits = (lhs->dig[whole] & ((1u << (rhs % MPZ_DIG_SIZE)) - 1)) != 0;
        }
        if (whole >= lhs->len) {
            lost_one_bits = true;
        }
    }
    if (dest != lhs) {
        mpz_need_dig(dest, lhs->len);
    }
    dest->len = mpn_shr(dest->dig, lhs->dig, lhs->len, rhs);
    dest->neg = 0;
    if (lost_one_bits) {
        // Round toward minus infinity: -1 >> n stays -1.
        magnitude_add_small(dest, 1);
    }
    dest->neg = neg && dest->len != 0;
}

// ---- Addition and subtraction --------------------------------------------------------

// [dest] = [lhs] + [rhs] with [rhs] negated first when [subtract].
static void add_signed(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool subtract) {
    bool lneg = lhs->neg;
    bool rneg = rhs->neg != subtract;
    const mpz_t *big = lhs, *small = rhs;
    bool big_neg = lneg, small_neg = rneg;
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        big = rhs;
        small = lhs;
        big_neg = rneg;
        small_neg = lneg;
    }
    size_t blen = big->len, slen = small->len;
    // Growing [dest] may move the digits of an operand that is [dest] itself, so the digit
    // pointers are read after the growth.
    mpz_need_dig(dest, blen + 1);
    const mpz_dig_t *bdig = big->dig, *sdig = small->dig;
    if (big_neg == small_neg) {
        dest->len = mpn_add(dest->dig, bdig, blen, sdig, slen);
    } else {
        dest->len = mpn_sub(dest->dig, bdig, blen, sdig, slen);
    }
    dest->neg = big_neg && dest->len != 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    add_signed(dest, lhs, rhs, false);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    add_signed(dest, lhs, rhs, true);
}

// ---- Bitwise operations in two's complement ------------------------------------------

enum bitwise_op { BITWISE_AND, BITWISE_OR, BITWISE_XOR };

// The digits of a value in two's complement, produced on the fly: a negative value's
// digits are inverted with a carry that starts at 1, and digits past its length are the
// sign fill.
struct twos_digits {
    const mpz_dig_t *dig;
    size_t len;
    bool neg;
    mpz_dbl_dig_t carry;

    mpz_dig_t next(size_t n) {
        mpz_dbl_dig_t d = n < len ? dig[n] : 0;
        if (!neg) {
            return d;
        }
        carry += (~d) & MPZ_DIG_MASK;
        mpz_dig_t out = carry & MPZ_DIG_MASK;
        carry >>= MPZ_DIG_SIZE;
        return out;
    }
};

static void bitwise(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bitwise_op op) {
    bool lneg = lhs->neg, rneg = rhs->neg;
    bool result_neg = op == BITWISE_AND   ? (lneg && rneg)
                      : op == BITWISE_OR ? (lneg || rneg)
                                         : (lneg != rneg);
    size_t len = lhs->len > rhs->len ? lhs->len : rhs->len;
    // One more digit: the two's complement of a negative result may need it.
    mpz_need_dig(dest, len + 1);
    twos_digits a = {lhs->dig, lhs->len, lneg, 1};
    twos_digits b = {rhs->dig, rhs->len, rneg, 1};
    mpz_dbl_dig_t back_carry = 1;
    for (size_t n = 0; n < len + 1; n++) {
        // Reading digit n of both operands before writing digit n keeps dest == operand safe.
        mpz_dig_t x = a.next(n), y = b.next(n);
        mpz_dig_t r = op == BITWISE_AND ? (x & y) : op == BITWISE_OR ? (x | y) : (x ^ y);
        if (result_neg) {
            back_carry += (~r) & MPZ_DIG_MASK;
            r = back_carry & MPZ_DIG_MASK;
            back_carry >>= MPZ_DIG_SIZE;
        }
        dest->dig[n] = r;
    }
    dest->len = mpn_remove_trailing_zeros(dest->dig, len + 1);
    dest->neg = result_neg && dest->len != 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, lhs, rhs, BITWISE_AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, lhs, rhs, BITWISE_OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, lhs, rhs, BITWISE_XOR);
}

// ---- Multiplication, powers and division ---------------------------------------------

// Below this many digits in the shorter operand a product is formed on the digits
// directly, its value read as one word; from it on, packing into words pays for itself.
#define MPZ_MUL_WORDS_MIN_DIG 3

// [i] = [j] * [m] for a multiplier of one word, two digits of [j] at a time; [i] (room for
// [jlen] + 2 digits) is distinct from [j]. Returns the length.
// [i] = [j] * [m] + [carry] over the word at [j]; returns the carry out.
static inline mpw_word_t mul_word_step(mpz_dig_t *i, const mpz_dig_t *j, mpw_word_t m,
                                       mpw_word_t carry) {
    mpw_dbl_word_t p = (mpw_dbl_word_t)m * mpw_load_pair(j) + carry;
    mpw_store_pair(i, (mpw_word_t)p);
    return (mpw_word_t)(p >> MPW_WORD_BITS);
}

static size_t mul_by_word(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, mpw_word_t m) {
    size_t whole = jlen & ~(size_t)7;
    mpw_word_t carry = 0;
    // Four words a pass, a quarter of the loop overhead; moving pointers keep the memory
    // operands in the simple form the processor runs fastest.
    mpz_dig_t *ip = i;
    for (const mpz_dig_t *jp = j, *end = j + whole; jp != end; jp += 8, ip += 8) {
        carry = mul_word_step(ip, jp, m, carry);
        carry = mul_word_step(ip + 2, jp + 2, m, carry);
        carry = mul_word_step(ip + 4, jp + 4, m, carry);
        carry = mul_word_step(ip + 6, jp + 6, m, carry);
    }
    size_t n = whole;
    for (; n + 1 < jlen; n += 2) {
        carry = mul_word_step(i + n, j + n, m, carry);
    }
    if (n < jlen) {
        mpw_dbl_word_t p = (mpw_dbl_word_t)m * (mpw_word_t)j[n] + carry;
        i[n++] = p & MPZ_DIG_MASK;
        carry = (mpw_word_t)(p >> MPZ_DIG_SIZE);
    }
    for (; carry != 0; carry >>= MPZ_DIG_SIZE) {
        i[n++] = carry & MPZ_DIG_MASK;
    }
    background_callback_run_all();
    return mpn_remove_trailing_zeros(i, n);
}

// [i] = [j] * [k] over words: [i] (room for whole words of both) is distinct from both.
static size_t mul_by_words(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, const mpz_dig_t *k,
                           size_t klen) {
    size_t jw = mpw_words_for_digits(jlen), kw = mpw_words_for_digits(klen);
    word_scratch s;
    mpw_word_t *a = scratch_take(&s, 2 * (jw + kw));
    mpw_word_t *b = a + jw, *prod = b + kw;
    jw = mpw_pack(a, j, jlen);
    kw = mpw_pack(b, k, klen);
    size_t plen = mpw_mul(prod, a, jw, b, kw);
    size_t len = mpw_unpack(i, prod, plen);
    scratch_release(&s);
    return len;
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    mpz_t *copy = nullptr;
    const mpz_t *a = operand_apart_from(dest, lhs, &copy);
    const mpz_t *b = operand_apart_from(dest, rhs, &copy);
    bool neg = a->neg != b->neg;
    if (a->len < MPZ_MUL_WORDS_MIN_DIG || b->len < MPZ_MUL_WORDS_MIN_DIG) {
        if (a->len < b->len) {
            std::swap(a, b);
        }
        mpz_need_dig(dest, a->len + 2);
        mpw_word_t m = b->dig[0] | (b->len > 1 ? (mpw_word_t)b->dig[1] << MPZ_DIG_SIZE : 0);
        dest->len = mul_by_word(dest->dig, a->dig, a->len, m);
    } else {
        // Rounded up to whole words, which the word product writes in full.
        mpz_need_dig(dest, 2 * (mpw_words_for_digits(a->len) + mpw_words_for_digits(b->len)));
        dest->len = mul_by_words(dest->dig, a->dig, a->len, b->dig, b->len);
    }
    dest->neg = neg;
    mpz_free(copy);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *base, const mpz_t *exp) {
    if (exp->neg) {
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    if (exp->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (base->len == 0) {
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    mpz_t *x = mpz_clone(base);
    mpz_t *n = mpz_clone(exp);
    mpz_set_from_int(dest, 1);
    for (;;) {
        if (n->dig[0] & 1) {
            mpz_mul_inpl(dest, dest, x);
        }
        n->len = mpn_shr(n->dig, n->dig, n->len, 1);
        if (n->len == 0) {
            break;
        }
        mpz_mul_inpl(x, x, x);
    }
    mpz_free(x);
    mpz_free(n);
}

// [quo], [rem] = |[lhs]| divmod |[rhs]| for |lhs| > |rhs| > 0, by long division on words;
// either part may be null when it is not wanted. Returns whether the remainder is not 0.
static bool divide_magnitudes(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    size_t nw = mpw_words_for_digits(lhs->len), dw = mpw_words_for_digits(rhs->len);
    word_scratch s;
    mpw_word_t *num = scratch_take(&s, 2 * nw + 2);
    mpw_word_t *den = num + nw + 1, *q = den + dw;
    nw = mpw_pack(num, lhs->dig, lhs->len);
    dw = mpw_pack(den, rhs->dig, rhs->len);
    size_t qw;
    mpw_divmod(num, &nw, q, &qw, den, dw);
    if (quo != nullptr) {
        set_from_words(quo, q, qw);
    }
    if (rem != nullptr) {
        set_from_words(rem, num, nw);
    }
    scratch_release(&s);
    return nw != 0;
}

// [quo], [rem] = |[lhs]| divmod |[rhs]| for |lhs| > |rhs| > 0 and [rhs] of one word: the
// words are divided straight out of the dividend's digits into the quotient's, without
// scratch. Either part may be null. Returns whether the remainder is not 0.
static bool divide_by_word(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    mpw_word_t d = rhs->dig[0];
    if (rhs->len > 1) {
        d |= (mpw_word_t)rhs->dig[1] << MPZ_DIG_SIZE;
    }
    mpw_divisor_t div;
    mpw_divisor_init(&div, d);
    size_t qdig = 2 * mpw_words_for_digits(lhs->len);
    mpz_dig_t *q = nullptr;
    if (quo != nullptr) {
        mpz_need_dig(quo, qdig);  // [quo] is not [lhs]: the caller made sure
        q = quo->dig;
    }
    mpw_word_t r = mpw_div_1_digits(q, lhs->dig, lhs->len, &div);
    if (quo != nullptr) {
        quo->len = mpn_remove_trailing_zeros(q, qdig);
    }
    if (rem != nullptr) {
        set_from_words(rem, &r, r != 0 ? 1 : 0);
    }
    return r != 0;
}

// Whether |[lhs]| // |[rhs]| (|lhs| > |rhs|, [rhs] of at least 3 digits) fits a word: the
// dividend has at most one word more than the divisor, and then less than the divisor in
// its words above the lowest.
static bool quotient_fits_word(const mpz_t *lhs, const mpz_t *rhs) {
    if (rhs->len < 3) {
        return false;
    }
    size_t nw = mpw_words_for_digits(lhs->len), dw = mpw_words_for_digits(rhs->len);
    return nw == dw || (nw == dw + 1 && mpn_cmp(lhs->dig + 2, lhs->len - 2, rhs->dig, rhs->len) < 0);
}

// Floor division with either part null when it is not wanted.
static void divmod_parts(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_t *lcopy = nullptr, *rcopy = nullptr;
    if (lhs == quo || lhs == rem) {
        lhs = lcopy = mpz_clone(lhs);
    }
    if (rhs == quo || rhs == rem) {
        rhs = rcopy = mpz_clone(rhs);
    }
    bool rem_nonzero;
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    if (c < 0) {
        if (quo != nullptr) {
            quo->len = 0;
        }
        if (rem != nullptr) {
            mpz_set(rem, lhs);
        }
        rem_nonzero = lhs->len != 0;
    } else if (c == 0) {
        if (quo != nullptr) {
            mpz_set_from_int(quo, 1);
        }
        if (rem != nullptr) {
            rem->len = 0;
        }
        rem_nonzero = false;
    } else if (rem == nullptr && quotient_fits_word(lhs, rhs)) {
        // A quotient of one word needs neither a copy of the dividend nor the remainder.
        bool exact;
        mpw_word_t q = mpw_quotient_word(lhs->dig, lhs->len, rhs->dig, rhs->len, &exact);
        set_from_words(quo, &q, q != 0 ? 1 : 0);
        rem_nonzero = !exact;
    } else if (rhs->len <= 2) {
        rem_nonzero = divide_by_word(quo, rem, lhs, rhs);
    } else {
        rem_nonzero = divide_magnitudes(quo, rem, lhs, rhs);
    }
    bool lneg = lhs->neg, rneg = rhs->neg;
    if (quo != nullptr) {
        quo->neg = lneg != rneg && quo->len != 0;
    }
    if (rem != nullptr) {
        rem->neg = lneg && rem->len != 0;
    }
    if (lneg != rneg && rem_nonzero) {
        // Floor division: one less for the quotient, the divisor added to the remainder.
        if (quo != nullptr) {
            quo->neg = 0;
            magnitude_add_small(quo, 1);
            quo->neg = 1;
        }
        if (rem != nullptr) {
            mpz_add_inpl(rem, rem, rhs);
        }
    }
    mpz_free(lcopy);
    mpz_free(rcopy);
}

void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    divmod_parts(quo, rem, lhs, rhs);
}

void mpz_floor_div_inpl(mpz_t *quo, const mpz_t *lhs, const mpz_t *rhs) {
    divmod_parts(quo, nullptr, lhs, rhs);
}

void mpz_mod_inpl(mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    divmod_parts(nullptr, rem, lhs, rhs);
}

// ---- Conversions out -----------------------------------------------------------------

xo_int_t mpz_hash(const mpz_t *z) {
    uint32_t word = 0;
    for (size_t n = z->len; n-- > 0;) {
        word = (word << MPZ_DIG_SIZE) + z->dig[n];
    }
    return z->neg ? -(xo_int_t)word : (xo_int_t)word;
}

xo_int_t mpz_as_int_truncated(const mpz_t *z) {
    return mpz_hash(z);
}

bool mpz_as_int_checked(const mpz_t *z, xo_int_t *value) {
    uint32_t word = 0;
    for (size_t n = z->len; n-- > 0;) {
        if (word & 0xFFFF8000u) {
            return false;
        }
        word = (word << MPZ_DIG_SIZE) + z->dig[n];
    }
    *value = z->neg ? -(xo_int_t)word : (xo_int_t)word;
    return true;
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    uint8_t fill = z->neg ? 0xFF : 0x00;
    std::memset(buf, fill, len);
    twos_digits digits = {z->dig, z->len, static_cast<bool>(z->neg), 1};
    bool fits = true;
    size_t bytes_of_value = z->len * 2;
    uint8_t last = fill;
    for (size_t n = 0; n < bytes_of_value; n += 2) {
        mpz_dig_t d = digits.next(n / 2);
        for (size_t half = 0; half < 2; half++) {
            uint8_t byte = (d >> (8 * half)) & 0xFF;
            size_t pos = n + half;
            if (pos < len) {
                buf[big_endian ? len - 1 - pos : pos] = byte;
                last = byte;
            } else if (byte != fill) {
                fits = false;
            }
        }
    }
    if (fits && as_signed && len > 0 && bytes_of_value >= len) {
        // The top byte written must carry the sign in its highest bit.
        fits = ((last & 0x80) != 0) == static_cast<bool>(z->neg);
    }
    return fits;
}

float mpz_as_float(const mpz_t *z) {
    float value = 0.0f;
    for (size_t n = z->len; n-- > 0;) {
        value = value * 65536.0f + z->dig[n];
    }
    return z->neg ? -value : value;
}

// Digits per grouping character: 3 in base 10, 4 in other bases.
static unsigned group_size(unsigned base) {
    return base == 10 ? 3 : 4;
}

size_t mpz_as_str_size(const mpz_t *z, unsigned base, const char *prefix, char comma) {
    unsigned bits_per_char = 0;
    for (unsigned b = base; b > 1; b >>= 1) {
        bits_per_char++;
    }
    size_t chars = (z->len * MPZ_DIG_SIZE) / bits_per_char + 1;
    if (comma) {
        chars += chars / group_size(base);
    }
    return chars + (prefix ? std::strlen(prefix) : 0) + 3;  // sign, terminator, slack
}

// Lays out the text of a value: '-' when [neg], [prefix], then the [ndig] digits at
// [digits] with [comma] (0 for none) before every [group] digits counted from the right.
// [digits] lies inside [out] far enough on that moving them forward never overtakes them.
static size_t lay_out_text(char *out, bool neg, const char *prefix, const char *digits,
                           size_t ndig, char comma, unsigned group) {
    char *o = out;
    if (neg) {
        *o++ = '-';
    }
    if (prefix != nullptr) {  // memmove from a null pointer is undefined even for 0 bytes
        size_t prefix_len = std::strlen(prefix);
        std::memmove(o, prefix, prefix_len);
        o += prefix_len;
    }
    if (comma == 0) {
        std::memmove(o, digits, ndig);
        o += ndig;
    } else {
        size_t to_group = ndig % group == 0 ? group : ndig % group;
        for (size_t n = 0; n < ndig; n++) {
            if (to_group-- == 0) {
                *o++ = comma;
                to_group = group - 1;
            }
            *o++ = digits[n];
        }
    }
    *o = 0;
    return o - out;
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char,
                       char comma, char *out) {
    if (z->len == 0) {
        return lay_out_text(out, false, prefix, "0", 1, 0, 1);
    }
    // The digits are written at the end of the buffer and then moved to their places: the
    // buffer's size has room for every sign, prefix and grouping character before them.
    char *end = out + mpz_as_str_size(z, base, prefix, comma) - 1;
    word_scratch s;
    mpw_word_t *w = scratch_take(&s, mpw_words_for_digits(z->len) + 1);
    size_t wlen = mpw_pack(w, z->dig, z->len);
    char *digits = mpw_to_text(w, wlen, base, base_char, end);
    scratch_release(&s);
    return lay_out_text(out, z->neg, prefix, digits, (size_t)(end - digits), comma,
                        group_size(base));
}
