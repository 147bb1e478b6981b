// Word-sized magnitude kernels: packing digits into 32-bit words, long multiplication,
// division by one word through a reciprocal, and normalised long division.
#include "py/mpw.h"

#include <cstring>

#include "py/misc.h"
#include "supervisor/shared/background_callback.h"

size_t mpw_normalise(const mpw_word_t *w, size_t len) {
    while (len > 0 && w[len - 1] == 0) {
        len--;
    }
    return len;
}

size_t mpw_pack(mpw_word_t *w, const mpz_dig_t *d, size_t dlen) {
    size_t n = 0;
    for (; 2 * n + 1 < dlen; n++) {
        w[n] = mpw_load_pair(d + 2 * n);
    }
    if (2 * n < dlen) {
        w[n] = d[2 * n];
        n++;
    }
    return mpw_normalise(w, n);
}

size_t mpw_unpack(mpz_dig_t *d, const mpw_word_t *w, size_t wlen) {
    for (size_t n = 0; n < wlen; n++) {
        mpw_store_pair(d + 2 * n, w[n]);
    }
    return mpn_remove_trailing_zeros(d, 2 * wlen);
}

size_t mpw_mul(mpw_word_t *i, const mpw_word_t *j, size_t jlen, const mpw_word_t *k,
               size_t klen) {
    if (klen > jlen) {
        // The shorter operand drives the outer loop: fewer rows and background passes.
        const mpw_word_t *t = j;
        j = k;
        k = t;
        size_t tl = jlen;
        jlen = klen;
        klen = tl;
    }
    std::memset(i, 0, (jlen + klen) * sizeof(mpw_word_t));
    for (size_t a = 0; a < klen; a++) {
        mpw_dbl_word_t m = k[a];
        if (m != 0) {
            mpw_word_t *row = i + a;
            mpw_word_t carry = 0;
            for (size_t b = 0; b < jlen; b++) {
                mpw_dbl_word_t p = m * j[b] + row[b] + carry;
                row[b] = (mpw_word_t)p;
                carry = (mpw_word_t)(p >> MPW_WORD_BITS);
            }
            row[jlen] = carry;
        }
        background_callback_run_all();
    }
    return mpw_normalise(i, jlen + klen);
}

size_t mpw_mul_add_1(mpw_word_t *w, size_t len, mpw_word_t m, mpw_word_t a) {
    mpw_word_t carry = a;
    for (size_t n = 0; n < len; n++) {
        mpw_dbl_word_t p = (mpw_dbl_word_t)m * w[n] + carry;
        w[n] = (mpw_word_t)p;
        carry = (mpw_word_t)(p >> MPW_WORD_BITS);
    }
    if (carry != 0) {
        w[len++] = (mpw_word_t)carry;
    }
    return len;
}

// ---- Division by one word ------------------------------------------------------------
// A two-word division by a normalised divisor d (top bit set) with the reciprocal
// v = floor((2^64 - 1) / d) - 2^32: one full and one low multiplication and two corrections
// replace the 64-by-32-bit division, which a 32-bit processor has no instruction for.

void mpw_divisor_init(mpw_divisor_t *div, mpw_word_t d) {
    div->shift = (unsigned)__builtin_clz(d);
    div->norm = d << div->shift;
    div->inv = (mpw_word_t)(UINT64_MAX / div->norm);  // the quotient less 2^32
}

// Divides [hi]:[lo] ([hi] below the normalised divisor) by it; returns the quotient and
// stores the remainder in [rem].
static inline mpw_word_t div_2by1(mpw_word_t hi, mpw_word_t lo, const mpw_divisor_t *div,
                                  mpw_word_t *rem) {
    mpw_dbl_word_t q = (mpw_dbl_word_t)div->inv * hi;
    q += ((mpw_dbl_word_t)(hi + 1) << MPW_WORD_BITS) | lo;
    mpw_word_t q1 = (mpw_word_t)(q >> MPW_WORD_BITS);
    mpw_word_t r = lo - q1 * div->norm;
    if (r > (mpw_word_t)q) {
        q1--;
        r += div->norm;
    }
    if (r >= div->norm) {
        q1++;
        r -= div->norm;
    }
    *rem = r;
    return q1;
}

mpw_word_t mpw_div_1(mpw_word_t *w, size_t *len, const mpw_divisor_t *div) {
    unsigned s = div->shift;
    // The dividend is shifted by s bits on the fly; the remainder is shifted back.
    mpw_word_t r = 0;
    for (size_t n = *len; n-- > 0;) {
        mpw_word_t u = w[n];
        mpw_word_t hi = (r << s) | (s != 0 ? u >> (MPW_WORD_BITS - s) : 0);
        mpw_word_t rn;
        w[n] = div_2by1(hi, u << s, div, &rn);
        r = rn >> s;
    }
    *len = mpw_normalise(w, *len);
    return r;
}

// ---- Long division -------------------------------------------------------------------

// The quotient word estimated from the top three words [u2]:[u1]:[u0] of the remainder
// and the top two words [v1]:[v0] of the normalised divisor ([top] prepared from v1): at
// most one too large.
static mpw_word_t estimate(mpw_word_t u2, mpw_word_t u1, mpw_word_t u0, mpw_word_t v0,
                           const mpw_divisor_t *top) {
    mpw_word_t qhat;
    mpw_dbl_word_t rhat;
    if (u2 >= top->norm) {
        // The remainder's top equals the divisor's: the estimate saturates.
        qhat = UINT32_MAX;
        rhat = (mpw_dbl_word_t)u1 + u2;
    } else {
        mpw_word_t r;
        qhat = div_2by1(u2, u1, top, &r);
        rhat = r;
    }
    while (rhat <= UINT32_MAX &&
           (mpw_dbl_word_t)qhat * v0 > ((rhat << MPW_WORD_BITS) | u0)) {
        qhat--;
        rhat += top->norm;
    }
    return qhat;
}

// [u] -= [q] * [v] over [n] + 1 words; returns whether the result went negative. The
// borrow joins the product's carry word, which has room for it, so the loop keeps one word
// of carry.
static bool submul(mpw_word_t *u, const mpw_word_t *v, size_t n, mpw_word_t q) {
    mpw_word_t carry = 0;
    for (size_t k = 0; k < n; k++) {
        mpw_dbl_word_t p = (mpw_dbl_word_t)q * v[k] + carry;
        mpw_word_t low = (mpw_word_t)p;
        carry = (mpw_word_t)(p >> MPW_WORD_BITS);
        mpw_word_t x = u[k];
        u[k] = x - low;
        carry += x < low;
    }
    mpw_word_t x = u[n];
    u[n] = x - carry;
    return x < carry;
}

// [u] += [v] over [n] words plus the carry into u[n], which wraps back to the sign's zero.
static void add_back(mpw_word_t *u, const mpw_word_t *v, size_t n) {
    mpw_dbl_word_t sum = 0;
    for (size_t k = 0; k < n; k++) {
        sum += (mpw_dbl_word_t)u[k] + v[k];
        u[k] = (mpw_word_t)sum;
        sum >>= MPW_WORD_BITS;
    }
    u[n] += (mpw_word_t)sum;
}

// The word [hi] shifted left by [s] bits (below 32), filled from the top of [lo].
static inline mpw_word_t shl_pair(mpw_word_t hi, mpw_word_t lo, unsigned s) {
    return s == 0 ? hi : (hi << s) | (lo >> (MPW_WORD_BITS - s));
}

void mpw_divmod(mpw_word_t *num, size_t *numlen, mpw_word_t *quo, size_t *quolen,
                const mpw_word_t *den, size_t denlen) {
    size_t ulen = *numlen;
    if (denlen == 1) {
        mpw_divisor_t div;
        mpw_divisor_init(&div, den[0]);
        std::memcpy(quo, num, ulen * sizeof(mpw_word_t));
        *quolen = ulen;
        num[0] = mpw_div_1(quo, quolen, &div);
        *numlen = num[0] != 0 ? 1 : 0;
        return;
    }
    // Each quotient word is estimated from the top words of remainder and divisor as they
    // would be if both were shifted until the divisor's top bit is set; the shifted words
    // are formed as needed, so neither number is shifted as a whole.
    unsigned s = (unsigned)__builtin_clz(den[denlen - 1]);
    mpw_word_t below_v0 = denlen > 2 ? den[denlen - 3] : 0;
    mpw_divisor_t top;
    mpw_divisor_init(&top, shl_pair(den[denlen - 1], den[denlen - 2], s));
    mpw_word_t v0 = shl_pair(den[denlen - 2], below_v0, s);

    num[ulen] = 0;
    size_t qlen = ulen - denlen + 1;
    for (size_t j = qlen; j-- > 0;) {
        mpw_word_t *u = num + j;
        mpw_word_t below = j + denlen >= 3 ? num[j + denlen - 3] : 0;
        mpw_word_t u2 = shl_pair(u[denlen], u[denlen - 1], s);
        mpw_word_t u1 = shl_pair(u[denlen - 1], u[denlen - 2], s);
        mpw_word_t u0 = shl_pair(u[denlen - 2], below, s);
        mpw_word_t q = estimate(u2, u1, u0, v0, &top);
        if (submul(u, den, denlen, q)) {
            // The estimate was one too large: add the divisor back.
            q--;
            add_back(u, den, denlen);
        }
        quo[j] = q;
    }
    *quolen = mpw_normalise(quo, qlen);
    *numlen = mpw_normalise(num, denlen);
}

// ---- A quotient of one word, read from the digits ------------------------------------

// Word [k] of the [len] digits [d]: two digits, the last one alone, or 0 past the end.
static inline mpw_word_t digit_word(const mpz_dig_t *d, size_t len, size_t k) {
    size_t i = 2 * k;
    if (i + 1 < len) {
        return mpw_load_pair(d + i);
    }
    return i < len ? d[i] : 0;
}

mpw_word_t mpw_div_1_digits(mpz_dig_t *q, const mpz_dig_t *n, size_t nlen,
                            const mpw_divisor_t *div) {
    unsigned s = div->shift;
    // As in mpw_div_1: the dividend shifted by s bits on the fly, the remainder back.
    mpw_word_t r = 0;
    for (size_t k = mpw_words_for_digits(nlen); k-- > 0;) {
        mpw_word_t u = digit_word(n, nlen, k);
        mpw_word_t hi = (r << s) | (s != 0 ? u >> (MPW_WORD_BITS - s) : 0);
        mpw_word_t rn;
        mpw_word_t qw = div_2by1(hi, u << s, div, &rn);
        if (q != nullptr) {
            mpw_store_pair(q + 2 * k, qw);
        }
        r = rn >> s;
    }
    return r;
}

// Whether [n] - [q] * [d] over [words] words of the digit arrays ([nlen] >= [dlen]) is
// negative, without storing it; [zero] says whether it is 0.
static bool submul_is_negative(const mpz_dig_t *n, size_t nlen, const mpz_dig_t *d, size_t dlen,
                               size_t words, mpw_word_t q, bool *zero) {
    mpw_word_t carry = 0, any = 0;
    size_t k = 0;
    // Over the divisor's whole pairs (the dividend is no shorter) the words are read plainly.
    for (; 2 * k + 1 < dlen; k++) {
        mpw_dbl_word_t p = (mpw_dbl_word_t)q * mpw_load_pair(d + 2 * k) + carry;
        mpw_word_t low = (mpw_word_t)p;
        carry = (mpw_word_t)(p >> MPW_WORD_BITS);
        mpw_word_t x = mpw_load_pair(n + 2 * k);
        any |= x - low;
        carry += x < low;
    }
    for (; k < words; k++) {
        mpw_dbl_word_t p = (mpw_dbl_word_t)q * digit_word(d, dlen, k) + carry;
        mpw_word_t low = (mpw_word_t)p;
        carry = (mpw_word_t)(p >> MPW_WORD_BITS);
        mpw_word_t x = digit_word(n, nlen, k);
        any |= x - low;
        carry += x < low;
    }
    *zero = any == 0 && carry == 0;
    return carry != 0;
}

// The sign of [n] - [q] * [d] as far as the top words tell it. With the words from [low]
// = [dw] - 3 up taken as N and D (four words of the dividend, three of the divisor) and the
// rest as n' and d' (both below B^low, B = 2^32), the difference is
// (N - q * D) * B^low + n' - q * d', whose second part lies between -B^(low + 1) and
// B^low. So N - q * D below 0 makes it negative, and at least B makes it positive; only in
// between, when the remainder is tiny against the divisor, the lower words decide.
enum top_sign { TOP_NEGATIVE, TOP_POSITIVE, TOP_UNDECIDED };

static top_sign submul_top_sign(const mpz_dig_t *n, size_t nlen, const mpz_dig_t *d, size_t dlen,
                                size_t dw, mpw_word_t q) {
    size_t low = dw - 3;
    mpw_word_t u[4], v[3];
    for (size_t k = 0; k < 3; k++) {
        u[k] = digit_word(n, nlen, low + k);
        v[k] = digit_word(d, dlen, low + k);
    }
    u[3] = digit_word(n, nlen, low + 3);
    if (submul(u, v, 3, q)) {
        return TOP_NEGATIVE;
    }
    return (u[1] | u[2] | u[3]) != 0 ? TOP_POSITIVE : TOP_UNDECIDED;
}

mpw_word_t mpw_quotient_word(const mpz_dig_t *n, size_t nlen, const mpz_dig_t *d, size_t dlen,
                             bool *exact) {
    size_t dw = mpw_words_for_digits(dlen);
    auto nword = [&](size_t k) { return digit_word(n, nlen, k); };
    auto dword = [&](size_t k) { return digit_word(d, dlen, k); };
    unsigned s = (unsigned)__builtin_clz(dword(dw - 1));
    mpw_divisor_t top;
    mpw_divisor_init(&top, shl_pair(dword(dw - 1), dword(dw - 2), s));
    mpw_word_t v0 = shl_pair(dword(dw - 2), dw > 2 ? dword(dw - 3) : 0, s);
    mpw_word_t u2 = shl_pair(nword(dw), nword(dw - 1), s);
    mpw_word_t u1 = shl_pair(nword(dw - 1), nword(dw - 2), s);
    mpw_word_t u0 = shl_pair(nword(dw - 2), dw > 2 ? nword(dw - 3) : 0, s);
    mpw_word_t q = estimate(u2, u1, u0, v0, &top);
    if (dw >= 4) {
        top_sign sign = submul_top_sign(n, nlen, d, dlen, dw, q);
        if (sign == TOP_NEGATIVE) {
            q--;  // the estimate is at most one too large
            sign = submul_top_sign(n, nlen, d, dlen, dw, q);
        }
        if (sign == TOP_POSITIVE) {
            *exact = false;
            return q;
        }
    }
    if (submul_is_negative(n, nlen, d, dlen, dw + 1, q, exact)) {
        q--;  // the estimate is at most one too large
        submul_is_negative(n, nlen, d, dlen, dw + 1, q, exact);
    }
    return q;
}

// ---- Digit text ----------------------------------------------------------------------

// Below this many words a number is converted to text by repeated division by one word;
// above it, splitting by a power of the base halves the work of each level.
#define MPW_TEXT_SPLIT_WORDS 40

// Returns the value of the digit character [c], or 36 when it is none.
static unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;  // lower case
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return 36;
}

// The largest power of [base] that fits a word, and its exponent in [chars]: text is
// converted that many characters per pass over the words.
static mpw_word_t word_chunk(unsigned base, unsigned *chars) {
    mpw_word_t chunk = base;
    *chars = 1;
    while ((mpw_dbl_word_t)chunk * base <= UINT32_MAX) {
        chunk *= base;
        (*chars)++;
    }
    return chunk;
}

// Bits per character of [base] when it is a power of two, else 0.
static unsigned power_of_two_bits(unsigned base) {
    return (base & (base - 1)) == 0 ? (unsigned)__builtin_ctz(base) : 0;
}

size_t mpw_text_words(size_t len, unsigned base) {
    unsigned bits = 1;
    while ((1u << bits) < base) {
        bits++;
    }
    return (len / MPW_WORD_BITS + 1) * bits + 1;
}

size_t mpw_from_text(mpw_word_t *w, const char *str, size_t len, unsigned base, size_t *used) {
    unsigned chunk_chars;
    word_chunk(base, &chunk_chars);
    size_t wlen = 0;
    mpw_word_t value = 0, scale = 1;
    unsigned gathered = 0;
    size_t n = 0;
    for (; n < len; n++) {
        char c = str[n];
        if (c == '_') {
            continue;
        }
        unsigned d = digit_value(c);
        if (d >= base) {
            break;
        }
        value = value * base + d;
        scale *= base;
        if (++gathered == chunk_chars) {
            wlen = mpw_mul_add_1(w, wlen, scale, value);
            value = 0;
            scale = 1;
            gathered = 0;
        }
    }
    if (gathered != 0) {
        wlen = mpw_mul_add_1(w, wlen, scale, value);
    }
    *used = n;
    return mpw_normalise(w, wlen);
}

static inline char digit_char(unsigned d, char base_char) {
    return (char)(d < 10 ? '0' + d : base_char + d - 10);
}

// The text of [w] for a base of [bits] bits per character, read straight from the bits.
static char *power_of_two_text(const mpw_word_t *w, size_t len, unsigned bits, char base_char,
                               char *end) {
    size_t total = (len - 1) * MPW_WORD_BITS + (MPW_WORD_BITS - __builtin_clz(w[len - 1]));
    mpw_word_t mask = (1u << bits) - 1;
    char *p = end;
    for (size_t pos = 0; pos < total; pos += bits) {
        size_t word = pos / MPW_WORD_BITS;
        unsigned off = pos % MPW_WORD_BITS;
        mpw_word_t v = w[word] >> off;
        if (off + bits > MPW_WORD_BITS && word + 1 < len) {
            v |= w[word + 1] << (MPW_WORD_BITS - off);
        }
        *--p = digit_char(v & mask, base_char);
    }
    return p;
}

// What the conversion of one number keeps: its base, the one-word chunk, and the powers
// chunk^(2^i) by which long numbers are split (each a heap block of its own, held here on
// the machine stack so the collector keeps it).
struct text_job {
    unsigned base;
    char base_char;
    unsigned chunk_chars;
    mpw_divisor_t chunk;
    unsigned n_powers;
    mpw_word_t *power[32];
    size_t power_len[32];
};

// Writes one chunk [part] as [n] characters (at most chunk_chars) ending before [p].
static char *chunk_text(const text_job *job, mpw_word_t part, unsigned n, char *p) {
    if (job->base == 10) {
        // A constant divisor becomes a multiplication.
        for (unsigned c = 0; c < n; c++) {
            *--p = (char)('0' + part % 10);
            part /= 10;
        }
        return p;
    }
    for (unsigned c = 0; c < n; c++) {
        *--p = digit_char(part % job->base, job->base_char);
        part /= job->base;
    }
    return p;
}

// Repeated division by the chunk: the digits of [w] ([len] words, used up) ending before
// [end], padded with zeros to [width] characters (0: no padding).
static char *short_text(const text_job *job, mpw_word_t *w, size_t len, char *end,
                        size_t width) {
    char *p = end;
    while (len > 0) {
        mpw_word_t part = mpw_div_1(w, &len, &job->chunk);
        if (len > 0) {
            // A chunk below the top one is written in full, with its leading zeros.
            p = chunk_text(job, part, job->chunk_chars, p);
        } else {
            for (; part != 0; part /= job->base) {
                *--p = digit_char(part % job->base, job->base_char);
            }
        }
    }
    while ((size_t)(end - p) < width) {
        *--p = '0';
    }
    return p;
}

// The digits of [w] ([len] words, used up, room for one more) ending before [end], padded
// to [width]: the number is divided by the largest power of the chunk with at most half
// its words; the remainder gives exactly that power's number of characters, the quotient
// the characters before them.
static char *split_text(const text_job *job, mpw_word_t *w, size_t len, char *end,
                        size_t width) {
    if (len <= MPW_TEXT_SPLIT_WORDS) {
        return short_text(job, w, len, end, width);
    }
    unsigned i = job->n_powers - 1;
    while (job->power_len[i] > (len + 1) / 2) {
        i--;
    }
    size_t plen = job->power_len[i];
    size_t low_chars = (size_t)job->chunk_chars << i;
    mpw_word_t *quo = (mpw_word_t *)m_malloc_without_collect(
        xo_size_mul(len - plen + 2, sizeof(mpw_word_t)));
    size_t qlen;
    mpw_divmod(w, &len, quo, &qlen, job->power[i], plen);
    char *mid = split_text(job, w, len, end, low_chars);
    char *p = split_text(job, quo, qlen, mid, width > low_chars ? width - low_chars : 0);
    m_free(quo);
    return p;
}

// Computes the powers chunk^(2^i) while they have at most half the words of a number of
// [len] words.
static void make_powers(text_job *job, size_t len) {
    mpw_word_t *first = (mpw_word_t *)m_malloc_without_collect(sizeof(mpw_word_t));
    first[0] = job->chunk.norm >> job->chunk.shift;
    job->power[0] = first;
    job->power_len[0] = 1;
    job->n_powers = 1;
    while (job->n_powers < 32) {
        unsigned top = job->n_powers - 1;
        size_t plen = job->power_len[top];
        if (2 * plen - 1 > (len + 1) / 2) {
            break;
        }
        mpw_word_t *sq = (mpw_word_t *)m_malloc_without_collect(
            xo_size_mul(2 * plen, sizeof(mpw_word_t)));
        size_t sqlen = mpw_mul(sq, job->power[top], plen, job->power[top], plen);
        if (sqlen > (len + 1) / 2) {
            m_free(sq);
            break;
        }
        job->power[job->n_powers] = sq;
        job->power_len[job->n_powers] = sqlen;
        job->n_powers++;
    }
}

char *mpw_to_text(mpw_word_t *w, size_t len, unsigned base, char base_char, char *end) {
    unsigned bits = power_of_two_bits(base);
    if (bits != 0) {
        return power_of_two_text(w, len, bits, base_char, end);
    }
    text_job job;
    job.base = base;
    job.base_char = base_char;
    mpw_divisor_init(&job.chunk, word_chunk(base, &job.chunk_chars));
    if (len <= MPW_TEXT_SPLIT_WORDS) {
        return short_text(&job, w, len, end, 0);
    }
    make_powers(&job, len);
    char *p = split_text(&job, w, len, end, 0);
    for (unsigned i = 0; i < job.n_powers; i++) {
        m_free(job.power[i]);
    }
    return p;
}
