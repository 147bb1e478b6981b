// Helpers of the float tests: bit patterns, the stored (handle-rounded) value of a float,
// the printed text of a handle, and a CPython oracle with numpy's float32 arithmetic.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "py/obj.h"
#include "py/print.h"
#include "tests/support/cpython.h"

namespace ftest {

inline uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float from_bits(uint32_t u) { return std::bit_cast<float>(u); }

// What a handle keeps of [f]: the two lowest significand bits refilled from the two above.
inline float stored(float f) { return xo_obj_float_get(xo_obj_new_float(f)); }
inline uint32_t stored_bits(float f) { return bits(stored(f)); }

// The text of [o] as its print slot writes it for repr.
inline std::string text_of(xo_obj_t o) {
    vstr_t vstr;
    xo_print_t print;
    vstr_init_print(&vstr, 16, &print);
    xo_obj_print_helper(&print, o, PRINT_REPR);
    return std::string(vstr.buf, vstr.len);
}

// A Python expression for the float32 with [f]'s bits, usable in numpy arithmetic.
inline std::string py_f32(float f) {
    char text[64];
    std::snprintf(text, sizeof text, "f32(0x%08x)", bits(f));
    return text;
}

// Runs [body] after a prelude defining f32(bits) -> numpy.float32 and out(x), which prints
// the bits of float32(x) in hex (x may be a Python float or a numpy float32). Returns the
// printed lines.
inline std::vector<std::string> numpy_lines(const std::string &body) {
    std::string script =
        "import numpy as np, math, struct, warnings\n"
        "warnings.simplefilter('ignore')\n"
        "def f32(b):\n"
        "    return np.array([b], dtype=np.uint32).view(np.float32)[0]\n"
        "def out(x):\n"
        "    print('%08x' % int(np.array([x], dtype=np.float32).view(np.uint32)[0]))\n" +
        body;
    std::istringstream in(cpython_run(script));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The float of a line printed by out().
inline float line_float(const std::string &line) {
    return from_bits((uint32_t)std::stoul(line, nullptr, 16));
}

}  // namespace ftest
