// Element type codes and the conversions between stored bytes and values, for arrays,
// memory views, struct and the buffer users (bitmap tools, buses).
#include "py/binary.h"

#include <cstring>

#include "py/objint.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

[[noreturn]] static void bad_typecode() {
    xo_raise_ValueError(XO_ERROR_TEXT("bad typecode"));
}

// The size of a code in native layout, 0 when the code is unknown.
static size_t native_size(char val_type) {
    switch (val_type) {
        case XO_BYTEARRAY_TYPECODE:
        case 'b':
        case 'B':
        case 'x':
            return 1;
        case 'h':
        case 'H':
        case 'e':
            return 2;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            return 4;
        case 'q':
        case 'Q':
        case 'd':
            return 8;
        default:
            return 0;
    }
}

size_t xo_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size = native_size(val_type);
    size_t align = size;
    if (struct_type == '<' || struct_type == '>') {
        align = 1;
        if (val_type == XO_BYTEARRAY_TYPECODE) {
            size = 0;
        }
    } else if (struct_type != '@') {
        size = 0;
    }
    if (size == 0) {
        bad_typecode();
    }
    if (palign != nullptr) {
        *palign = align;
    }
    return size;
}

bool xo_binary_is_float_code(char typecode) {
    return typecode == 'f' || typecode == 'd' || typecode == 'e';
}

// Lower-case letters are signed; upper case and the bytearray code are not.
static bool is_signed_code(char typecode) {
    return typecode > 'Z';
}

// ---- Integers -------------------------------------------------------------------------------

// An int of [v]: small when it fits, else an int object.
static xo_obj_t new_int_ll(long long v) {
    if (v >= XO_SMALL_INT_MIN && v <= XO_SMALL_INT_MAX) {
        return xo_obj_new_small_int((xo_int_t)v);
    }
    return xo_obj_new_int_from_ll(v);
}

static xo_obj_t new_int_ull(unsigned long long v) {
    if (v <= (unsigned long long)XO_SMALL_INT_MAX) {
        return xo_obj_new_small_int((xo_int_t)v);
    }
    return xo_obj_new_int_from_ull(v);
}

[[noreturn]] static void raise_misfit(size_t nbytes) {
    xo_raise_OverflowError_varg(XO_ERROR_TEXT("value must fit in %d byte(s)"), (int)nbytes);
}

void xo_small_int_buffer_overflow_check(xo_int_t val, size_t nbytes, bool is_signed) {
    if (val == 0) {
        return;
    }
    if (!is_signed && val < 0) {
        raise_misfit(nbytes);
    }
    if (nbytes >= 4) {
        return;
    }
    long long v = val;
    long long bits = 8 * (long long)nbytes;
    bool fits = is_signed ? (v >= -(1LL << (bits - 1)) && v < (1LL << (bits - 1))) : v < (1LL << bits);
    if (!fits) {
        raise_misfit(nbytes);
    }
}

// Whether the int object [z] fits [nbytes]: written into a scratch buffer of that size.
static bool mpz_fits(const mpz_t *z, size_t nbytes, bool is_signed) {
    if (!is_signed && z->neg) {
        return false;
    }
    byte small[8];
    byte *scratch = nbytes <= sizeof small ? small : (byte *)m_malloc_without_collect(nbytes);
    bool fits = mpz_as_bytes(z, false, is_signed, nbytes, scratch);
    if (scratch != small) {
        m_free(scratch);
    }
    return fits;
}

void xo_obj_int_buffer_overflow_check(xo_obj_t self_in, size_t nbytes, bool is_signed) {
    if (xo_obj_is_small_int(self_in)) {
        xo_small_int_buffer_overflow_check(xo_obj_small_int_value(self_in), nbytes, is_signed);
        return;
    }
    if (!mpz_fits(&((xo_obj_int_t *)self_in)->mpz, nbytes, is_signed)) {
        raise_misfit(nbytes);
    }
}

long long xo_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src) {
    unsigned long long val = 0;
    for (size_t i = 0; i < size; i++) {
        val = (val << 8) | src[big_endian ? i : size - 1 - i];
    }
    if (is_signed && size < 8 && (val >> (8 * size - 1)) & 1) {
        val |= ~0ULL << (8 * size);  // sign-extend
    }
    return (long long)val;
}

void xo_binary_set_int(size_t val_sz, bool big_endian, byte *dest, xo_uint_t val) {
    for (size_t i = 0; i < val_sz; i++) {
        dest[big_endian ? val_sz - 1 - i : i] = (byte)(val >> (8 * i));
    }
}

// The machine integer an integer element is stored from, after the fit test; a big int is
// written whole into [dest] ([size] bytes) instead, and then false is returned.
static bool int_to_store(xo_obj_t val, size_t size, bool is_signed, bool big_endian, byte *dest,
                         xo_int_t *out) {
    if (xo_obj_type_is(val, &xo_type_int)) {
        xo_obj_int_buffer_overflow_check(val, size, is_signed);
        mpz_as_bytes(&((xo_obj_int_t *)val)->mpz, big_endian, is_signed, size, dest);
        return false;
    }
    xo_int_t v = xo_obj_is_small_int(val) ? xo_obj_small_int_value(val) : xo_obj_get_int(val);
    xo_small_int_buffer_overflow_check(v, size, is_signed);
    *out = v;
    return true;
}

// Writes the machine integer [v] as a [size]-byte element; 8-byte elements get the sign
// fill of a signed negative value in their high half.
static void store_word(byte *dest, size_t size, bool is_signed, bool big_endian, xo_int_t v) {
    if (size == 8) {
        std::memset(dest, is_signed && v < 0 ? 0xFF : 0x00, 8);
        xo_binary_set_int(4, big_endian, big_endian ? dest + 4 : dest, (xo_uint_t)v);
        return;
    }
    xo_binary_set_int(size, big_endian, dest, (xo_uint_t)v);
}

// ---- Floats ---------------------------------------------------------------------------------

static uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

static float float_of_bits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

uint16_t xo_binary_float_to_half(float f) {
    uint32_t u = float_bits(f);
    uint16_t sign = (uint16_t)((u >> 16) & 0x8000);
    int e = (int)((u >> 23) & 0xFF);
    uint32_t mant = u & 0x7FFFFF;
    if (e == 255) {
        uint16_t m10 = (uint16_t)(mant >> 13);
        if (mant != 0 && m10 == 0) {
            m10 = 0x200;  // a NaN whose payload lies below the top ten bits stays a NaN
        }
        return (uint16_t)(sign | 0x7C00 | m10);
    }
    // The top ten mantissa bits, rounded by the first dropped bit (ties away from zero).
    uint32_t m10 = (mant >> 13) + ((mant >> 12) & 1);
    if (e >= 113) {
        uint32_t h = ((uint32_t)(e - 112) << 10) + m10;  // a carry raises the exponent
        return (uint16_t)(sign | (h >= 0x7C00 ? 0x7C00 : h));
    }
    if (e >= 102) {
        uint32_t sig = 0x400 + m10;
        int shift = 113 - e;
        return (uint16_t)(sign | ((sig >> shift) + ((sig >> (shift - 1)) & 1)));
    }
    return sign;
}

float xo_binary_half_to_float(uint16_t h) {
    uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    uint32_t e = (h >> 10) & 0x1F;
    uint32_t mant = h & 0x3FF;
    if (e == 31) {
        return float_of_bits(sign | 0x7F800000 | (mant << 13));
    }
    if (e == 0) {
        if (mant == 0) {
            return float_of_bits(sign);
        }
        // A subnormal: shift the significand up to its leading one.
        e = 113;
        while ((mant & 0x400) == 0) {
            mant <<= 1;
            e--;
        }
        return float_of_bits(sign | (e << 23) | ((mant & 0x3FF) << 13));
    }
    return float_of_bits(sign | ((e + 112) << 23) | (mant << 13));
}

// The float of the [size]-byte float element at [p] (f, d or e) in the given order.
static float load_float(char code, const byte *p, bool big_endian) {
    if (code == 'e') {
        return xo_binary_half_to_float((uint16_t)xo_binary_get_int(2, false, big_endian, p));
    }
    if (code == 'f') {
        return float_of_bits((uint32_t)xo_binary_get_int(4, false, big_endian, p));
    }
    uint64_t bits = (uint64_t)xo_binary_get_int(8, false, big_endian, p);
    double d;
    std::memcpy(&d, &bits, 8);
    return (float)d;
}

static void store_float(char code, byte *p, bool big_endian, float f) {
    if (code == 'e') {
        xo_binary_set_int(2, big_endian, p, xo_binary_float_to_half(f));
    } else if (code == 'f') {
        xo_binary_set_int(4, big_endian, p, float_bits(f));
    } else {
        double d = f;
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        xo_binary_set_int(4, big_endian, big_endian ? p + 4 : p, (xo_uint_t)bits);
        xo_binary_set_int(4, big_endian, big_endian ? p : p + 4, (xo_uint_t)(bits >> 32));
    }
}

// ---- One element ----------------------------------------------------------------------------

static xo_obj_t load(char code, const byte *p, size_t size, bool big_endian) {
    if (xo_binary_is_float_code(code)) {
        return xo_obj_new_float(load_float(code, p, big_endian));
    }
    long long v = xo_binary_get_int(size, is_signed_code(code), big_endian, p);
    return is_signed_code(code) ? new_int_ll(v) : new_int_ull((unsigned long long)v);
}

static void store(char code, byte *p, size_t size, bool big_endian, xo_obj_t val) {
    if (xo_binary_is_float_code(code)) {
        store_float(code, p, big_endian, xo_obj_get_float(val));
        return;
    }
    bool is_signed = is_signed_code(code);
    // Stage the element so that a failing conversion writes nothing.
    byte staged[8];
    xo_int_t v;
    if (int_to_store(val, size, is_signed, big_endian, staged, &v)) {
        store_word(staged, size, is_signed, big_endian, v);
    }
    std::memcpy(p, staged, size);
}

xo_obj_t xo_binary_get_val_array(char typecode, const void *p, size_t index) {
    size_t size = xo_binary_get_size('@', typecode, nullptr);
    return load(typecode, (const byte *)p + index * size, size, false);
}

void xo_binary_set_val_array(char typecode, void *p, size_t index, xo_obj_t val_in) {
    size_t size = xo_binary_get_size('@', typecode, nullptr);
    store(typecode, (byte *)p + index * size, size, false, val_in);
}

void xo_binary_set_val_array_from_int(char typecode, void *p, size_t index, xo_int_t val) {
    size_t size = xo_binary_get_size('@', typecode, nullptr);
    byte *dest = (byte *)p + index * size;
    if (xo_binary_is_float_code(typecode)) {
        store_float(typecode, dest, false, (float)val);
        return;
    }
    store_word(dest, size, true, false, val);
}

// Aligns [*ptr] for a [val_type] element in native mode and returns the element's size.
static size_t place(char struct_type, char val_type, byte *p_base, byte **ptr) {
    size_t align;
    size_t size = xo_binary_get_size(struct_type, val_type, &align);
    if (struct_type == '@') {
        size_t offset = (size_t)(*ptr - p_base);
        *ptr = p_base + XO_ALIGN_UP(offset, align);
    }
    return size;
}

xo_obj_t xo_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr) {
    size_t size = place(struct_type, val_type, p_base, ptr);
    xo_obj_t v = load(val_type, *ptr, size, struct_type == '>');
    *ptr += size;
    return v;
}

void xo_binary_set_val(char struct_type, char val_type, xo_obj_t val_in, byte *p_base, byte **ptr) {
    size_t size = place(struct_type, val_type, p_base, ptr);
    store(val_type, *ptr, size, struct_type == '>', val_in);
    *ptr += size;
}
