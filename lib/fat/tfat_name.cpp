// File names of the FAT library: UTF-8 and UTF-16, letter case, 8.3 names and their tails.
#include "lib/fat/tfat_name.h"

#include <cstring>

// The upper half of code page 437, the OEM set of 8.3 names.
static const uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Takes the sequence length from the lead byte and puts its payload bits in *cp. It returns 0 for
// 0x80-0xBF, which only continue a sequence, for 0xC0 and 0xC1, which could only start overlong
// forms, and for 0xF5 and up, which lie past U+10FFFF.
static int utf8_seq_len(uint8_t b, uint32_t *cp) {
    if (b < 0x80) { *cp = b; return 1; }
    if (b >= 0xC2 && b < 0xE0) { *cp = b & 0x1F; return 2; }
    if (b >= 0xE0 && b < 0xF0) { *cp = b & 0x0F; return 3; }
    if (b >= 0xF0 && b < 0xF5) { *cp = b & 0x07; return 4; }
    return 0;
}

// Decodes one code point at [s] (of [len] bytes); returns its byte length, 0 when invalid.
static int utf8_decode(const uint8_t *s, uint32_t len, uint32_t *cp) {
    // Reads s[0] before looking at len, so the caller must have at least one byte left.
    int n = utf8_seq_len(s[0], cp);
    if (n == 0 || (uint32_t)n > len) return 0;
    for (int i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        *cp = *cp << 6 | (s[i] & 0x3F);
    }
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past Unicode's end and encoded surrogates. For example, E0 80
    // AF decodes to 0x2F, below the least value 0x800 of a three-byte form, so a character has
    // just one accepted spelling.
    if (*cp < least[n] || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp < 0xE000)) return 0;
    return n;
}

// No terminator is written, and after -1 the buffer may hold the units converted so far.
int tfat_utf8_to_utf16(const char *s, uint32_t len, uint16_t *out, uint32_t max) {
    const uint8_t *p = (const uint8_t *)s;
    uint32_t n = 0;
    for (uint32_t i = 0; i < len;) {
        uint32_t cp;
        int k = utf8_decode(p + i, len - i, &cp);
        if (k == 0) return -1;
        i += (uint32_t)k;
        if (cp >= 0x10000) {
            if (n + 2 > max) return -1;
            // U+1F600 becomes 0xF600 here. Its upper ten bits, 0x3D, give 0xD83D and its lower
            // ten, 0x200, give 0xDE00.
            cp -= 0x10000;
            out[n++] = (uint16_t)(0xD800 | cp >> 10);
            out[n++] = (uint16_t)(0xDC00 | (cp & 0x3FF));
        } else {
            if (n + 1 > max) return -1;
            out[n++] = (uint16_t)cp;
        }
    }
    return (int)n;
}

// Writes 1 to 4 bytes without a NUL and returns how many. U+20AC takes three: E2 82 AC. The caller
// must pass a code point no higher than U+10FFFF.
static uint32_t utf8_encode(uint32_t cp, char *o) {
    if (cp < 0x80) { o[0] = (char)cp; return 1; }
    if (cp < 0x800) {
        o[0] = (char)(0xC0 | cp >> 6);
        o[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        o[0] = (char)(0xE0 | cp >> 12);
        o[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        o[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    o[0] = (char)(0xF0 | cp >> 18);
    o[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    o[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    o[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

int tfat_utf16_to_utf8(const uint16_t *s, uint32_t n, char *out, uint32_t cap) {
    uint32_t o = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t cp = s[i];
        // The i + 1 < n test keeps a high surrogate at the very end from reading past the input.
        // It then falls to the branch below as unpaired.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            // The ++i uses up the low half as well. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        char tmp[4];
        uint32_t k = utf8_encode(cp, tmp);
        // The extra 1 reserves the NUL, so a three-byte character needs a cap of at least 4.
        if (o + k + 1 > cap) {
            out[0] = 0;
            return -1;
        }
        memcpy(out + o, tmp, k);
        o += k;
    }
    out[o] = 0;
    return (int)o;
}

uint16_t tfat_upcase(uint16_t c) {
    if (c >= 'a' && c <= 'z') return (uint16_t)(c - 32);
    // 0xF7 is the division sign, which would otherwise turn into the multiplication sign 0xD7.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return (uint16_t)(c - 32);
    if (c == 0xFF) return 0x178;
    return c;
}

// Reads n units from both names, so callers must compare the lengths first.
bool tfat_name_equal(const uint16_t *a, const uint16_t *b, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        if (tfat_upcase(a[i]) != tfat_upcase(b[i])) return false;
    }
    return true;
}

bool tfat_name_valid(const uint16_t *name, uint32_t n) {
    if (n == 0 || n > 255) return false;
    for (uint32_t i = 0; i < n; i++) {
        uint16_t c = name[i];
        // The c < 0x80 test must precede the cast: 0x012A cut to a char would be '*'. Refusing c <
        // 0x20 first also matters, because strchr would match a 0 with its terminator.
        if (c < 0x20 || (c < 0x80 && strchr("\"*/:<>?\\|\x7F", (char)c))) return false;
    }
    return name[n - 1] != ' ' && name[n - 1] != '.';
}

// Returns the OEM byte of upper-case character [c], or 0 when the code page lacks it.
static uint8_t oem_byte(uint16_t c) {
    if (c < 0x80) return (uint8_t)c;
    for (int i = 0; i < 128; i++) {
        if (cp437_high[i] == c) return (uint8_t)(0x80 + i);
    }
    return 0;
}

// Letter-case state of one part of a name: bit 1 upper seen, bit 2 lower seen.
static uint8_t case_of(uint16_t c) {
    // Only ASCII letters count. The bits are ORed over a whole part, so 3 means mixed case, while
    // digits leave the state alone.
    if (c >= 'A' && c <= 'Z') return 1;
    if (c >= 'a' && c <= 'z') return 2;
    return 0;
}

// Appends [c] to part [dst] (of [cap] bytes, [*len] used); sets the flags it affects.
static void sfn_put(uint16_t c, uint8_t *dst, uint32_t cap, uint32_t *len, uint8_t *cases, tfat_sfn_t *out) {
    if (*len >= cap) {  // cut: the name does not fit 8.3
        out->need_lfn = out->need_tail = true;
        return;
    }
    *cases |= case_of(c);
    // A character outside ASCII needs the long name even when the code page has it. Only a missing
    // one also costs a tail.
    if (c >= 0x80) out->need_lfn = true;
    uint8_t b = oem_byte(tfat_upcase(c));
    // These characters are allowed in long names but not in short ones. b == 0 is tested first,
    // because strchr would find it as the terminator.
    if (b == 0 || (b < 0x80 && strchr("+,;=[]", (char)b))) {
        b = '_';
        out->need_lfn = out->need_tail = true;
    }
    dst[(*len)++] = b;
}

// Splits the name at its last period and fills both parts through sfn_put. "readme.txt" becomes
// README TXT with ntres 0x18 and needs no long name. "Read Me.text" becomes README TEX and needs
// both a long name and a tail, since a space and a letter were lost.
void tfat_sfn_make(const uint16_t *name, uint32_t n, tfat_sfn_t *out) {
    memset(out->name, ' ', 11);
    out->ntres = 0;
    out->need_lfn = out->need_tail = false;
    // Leading periods are dropped, so they never start an extension (".profile").
    uint32_t lead = 0;
    while (lead < n && name[lead] == '.') lead++;
    if (lead) out->need_lfn = out->need_tail = true;
    int32_t dot = -1;
    for (uint32_t i = lead; i < n; i++) {
        // The last period wins: "a.tar.gz" splits into "a.tar", stored as ATAR, and "gz".
        if (name[i] == '.') dot = (int32_t)i;
    }
    uint32_t blen = 0, elen = 0;
    uint8_t bcase = 0, ecase = 0;
    uint32_t base_end = dot < 0 ? n : (uint32_t)dot;
    for (uint32_t i = lead; i < base_end; i++) {
        if (name[i] == ' ' || name[i] == '.') {  // spaces and inner periods are dropped
            out->need_lfn = out->need_tail = true;
            continue;
        }
        sfn_put(name[i], out->name, 8, &blen, &bcase, out);
    }
    for (uint32_t i = base_end + 1; dot >= 0 && i < n; i++) {
        if (name[i] == ' ') {
            out->need_lfn = out->need_tail = true;
            continue;
        }
        sfn_put(name[i], out->name + 8, 3, &elen, &ecase, out);
    }
    if (blen == 0) out->name[blen++] = '_';  // only spaces or periods before the extension
    if (bcase == 3 || ecase == 3) out->need_lfn = true;  // mixed case needs the long name
    if (bcase == 2) out->ntres |= 0x08;
    if (ecase == 2) out->ntres |= 0x10;
    if (out->name[0] == 0xE5) out->name[0] = 0x05;  // 0xE5 would read as deleted
}

// Cuts the basis just enough for the tail: LONGFILE with 12 becomes LONGF~12, and AB with 1
// becomes AB~1. An existing tail counts as part of the basis, so start from the untailed name for
// each new number.
void tfat_sfn_tail(uint8_t name[11], uint32_t seq) {
    char tail[9];
    uint32_t t = 0;
    char digits[8];
    uint32_t nd = 0;
    do {
        digits[nd++] = (char)('0' + seq % 10);
        seq /= 10;
    } while (seq && nd < 7);
    tail[t++] = '~';
    while (nd) tail[t++] = digits[--nd];
    uint32_t keep = 0;
    while (keep < 8 && name[keep] != ' ') keep++;
    if (keep > 8 - t) keep = 8 - t;
    memcpy(name + keep, tail, t);
    for (uint32_t i = keep + t; i < 8; i++) name[i] = ' ';
}

uint8_t tfat_sfn_sum(const uint8_t name[11]) {
    uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the next byte, modulo 256: a sum of 0x01 becomes
    // 0x80 before the addition. All 11 bytes count, so a changed tail calls for a new sum.
    for (int i = 0; i < 11; i++) sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// Returns [c] in lower case (ASCII and Latin-1 letters), the inverse of tfat_upcase.
static uint16_t lowcase(uint16_t c) {
    if (c >= 'A' && c <= 'Z') return (uint16_t)(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return (uint16_t)(c + 32);
    // U+0178 is not mapped back to 0xFF, but cp437_high doesn't contain it, so oem_char never
    // passes it in.
    return c;
}

static uint16_t oem_char(uint8_t b, bool lower) {
    uint16_t c = b >= 0x80 ? cp437_high[b - 0x80] : b;
    return lower ? lowcase(c) : c;
}

uint32_t tfat_sfn_text(const uint8_t *entry, uint16_t *out) {
    uint32_t n = 0;
    for (int i = 0; i < 8 && entry[i] != ' '; i++) {
        // Undoes the 0x05 that tfat_sfn_make stores in place of a leading 0xE5.
        uint8_t b = (i == 0 && entry[0] == 0x05) ? 0xE5 : entry[i];
        out[n++] = oem_char(b, entry[12] & 0x08);
    }
    // The period is not stored on disk, so it is added only when there is an extension.
    if (entry[8] != ' ') {
        out[n++] = '.';
        for (int i = 8; i < 11 && entry[i] != ' '; i++) out[n++] = oem_char(entry[i], entry[12] & 0x10);
    }
    return n;
}

bool tfat_label_make(const char *label, uint8_t out[11]) {
    // One unit more than a label may have, so a label of 12 units converts and is then refused by
    // the length test. Longer ones already fail in the conversion.
    uint16_t u[12];
    int n = tfat_utf8_to_utf16(label, (uint32_t)strlen(label), u, 12);
    if (n < 0 || n > 11) return false;
    // An empty label passes as 11 spaces, which tfat_setlabel uses for removal.
    memset(out, ' ', 11);
    for (int i = 0; i < n; i++) {
        uint8_t b = oem_byte(tfat_upcase(u[i]));
        if (b == 0 || b < 0x20 || (b < 0x80 && strchr("\"*+,./:;<=>?[\\]|\x7F", (char)b))) return false;
        out[i] = b;
    }
    if (n > 0 && out[0] == ' ') return false;
    return true;
}
