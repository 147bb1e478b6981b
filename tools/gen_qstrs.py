#!/usr/bin/env python3
"""Generates the interned-string tables of the firmware.

Scans the firmware sources for XO_QSTR_<name> constants and writes:
  qstrdefs.generated.h  the enumeration of every build-time interned string;
  qstrpool.generated.h  the two read-only pools (texts, 8-bit hashes, 8-bit lengths) and
                        an index of both by a 32-bit hash of the text;
  qstrs.json            the texts by number, for host tools (the message encoder).

Numbers 0 to 216 are the fixed static table below: precompiled module files store these
names by number, so its order never changes. Every other name found in the sources gets a
number from 217 on, in byte order (that pool is bisected at run time).

A constant's name is its text, except for texts that are not C identifiers: each such
character is written as _<word>_ (see ESCAPES), so "<module>" is XO_QSTR__lt_module_gt_.
Because "_lt_" may also be plain identifier text (think of "__lt__"), such texts must be
declared, one per line, in py/qstrdefs.txt (or be in the static table).
Uses only the Python standard library.
"""

import argparse
import json
import os
import re
import sys

# ORDER STATIC QSTRS: numbers 0 (no string) and 1 (the empty string) come first, then these.
STATIC = [
    "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__", "__class__", "__delitem__",
    "__enter__", "__exit__", "__getattr__", "__getitem__", "__hash__", "__init__", "__int__",
    "__iter__", "__len__", "__main__", "__module__", "__name__", "__new__", "__next__",
    "__qualname__", "__repr__", "__setitem__", "__str__", "ArithmeticError", "AssertionError",
    "AttributeError", "BaseException", "EOFError", "Ellipsis", "Exception", "GeneratorExit",
    "ImportError", "IndentationError", "IndexError", "KeyError", "KeyboardInterrupt",
    "LookupError", "MemoryError", "NameError", "NoneType", "NotImplementedError", "OSError",
    "OverflowError", "RuntimeError", "StopIteration", "SyntaxError", "SystemExit",
    "TypeError", "ValueError", "ZeroDivisionError", "abs", "all", "any", "append", "args",
    "bool", "builtins", "bytearray", "bytecode", "bytes", "callable", "chr", "classmethod",
    "clear", "close", "const", "copy", "count", "dict", "dir", "divmod", "end", "endswith",
    "eval", "exec", "extend", "find", "format", "from_bytes", "get", "getattr", "globals",
    "hasattr", "hash", "id", "index", "insert", "int", "isalpha", "isdigit", "isinstance",
    "islower", "isspace", "issubclass", "isupper", "items", "iter", "join", "key", "keys",
    "len", "list", "little", "locals", "lower", "lstrip", "main", "map", "vesperine", "next",
    "object", "open", "ord", "pop", "popitem", "pow", "print", "range", "read", "readinto",
    "readline", "remove", "replace", "repr", "reverse", "rfind", "rindex", "round", "rsplit",
    "rstrip", "self", "send", "sep", "set", "setattr", "setdefault", "sort", "sorted",
    "split", "start", "startswith", "staticmethod", "step", "stop", "str", "strip", "sum",
    "super", "throw", "to_bytes", "tuple", "type", "update", "upper", "utf-8", "value",
    "values", "write", "zip", "<dictcomp>", "<genexpr>", "<lambda>", "<listcomp>",
    "<setcomp>", "__abs__", "__add__", "__and__", "__bool__", "__complex__", "__contains__",
    "__delete__", "__divmod__", "__eq__", "__float__", "__floordiv__", "__ge__", "__get__",
    "__gt__", "__iadd__", "__invert__", "__isub__", "__le__", "__lshift__", "__lt__",
    "__matmul__", "__mod__", "__mul__", "__ne__", "__neg__", "__or__", "__pos__", "__pow__",
    "__radd__", "__rand__", "__rfloordiv__", "__rlshift__", "__rmatmul__", "__rmod__",
    "__rmul__", "__ror__", "__rpow__", "__rrshift__", "__rshift__", "__rsub__",
    "__rtruediv__", "__rxor__", "__set__", "__sub__", "__truediv__", "__xor__",
]

# The static pool's texts by number (0 and 1 are both empty), for other build tools: the
# message encoder may refer to these names by number.
STATIC_QSTRS = ["", ""] + STATIC

ESCAPES = {
    "\n": "newline", "\r": "cr", "\t": "tab", " ": "space", "*": "star", "/": "slash",
    "<": "lt", ">": "gt", "-": "dash", ".": "dot", ":": "colon", ",": "comma",
    "%": "percent", "(": "lparen", ")": "rparen", "[": "lbracket", "]": "rbracket",
    "{": "lbrace", "}": "rbrace", "=": "equals", "+": "plus", "#": "pound", "?": "question",
    "!": "bang", "@": "at", "&": "amp", "|": "pipe", "^": "caret", "~": "tilde",
    "'": "squote", '"': "dquote", "\\": "backslash", "$": "dollar", ";": "semicolon",
}

SOURCE_DIRS = ["py", "extmod", "shared", "supervisor", "shared-bindings", "shared-module",
               "ports", "lib", "tests"]
SOURCE_EXTS = (".c", ".cpp", ".h", ".hpp")
NAME_RE = re.compile(rb"\bXO_QSTR_([A-Za-z0-9_]*)")
MAX_LEN = 255


def compute_hash(data):
    """The 8-bit hash of interned strings: djb2 with xor, 0 reserved for 'not computed'."""
    h = 5381
    for b in data:
        h = ((h * 33) ^ b) & 0xFFFFFFFF
    h &= 0xFF
    return h or 1


def compute_hash32(data):
    """The 32-bit hash that places a text in the read-only index: the same djb2 with xor,
    all 32 bits kept (its low 8 bits are the interned-string hash before the 0 rule)."""
    h = 5381
    for b in data:
        h = ((h * 33) ^ b) & 0xFFFFFFFF
    return h


def index_slot(h32, bits):
    """The first slot of a text of 32-bit hash [h32] in an index of 2^[bits] slots."""
    return ((h32 * 0x9E3779B1) & 0xFFFFFFFF) >> (32 - bits)


def gen_index(texts):
    """The read-only index: numbers (by position in [texts], 0 left out) in open
    addressing over at least three slots per entry, probed linearly; 0 is an empty slot."""
    bits = 1
    while (1 << bits) < 3 * len(texts):
        bits += 1
    if len(texts) > 0xFFFF:
        sys.exit("gen_qstrs: too many interned strings for the index")
    slots = [0] * (1 << bits)
    for number in range(1, len(texts)):
        pos = index_slot(compute_hash32(texts[number].encode("utf-8")), bits)
        while slots[pos] != 0:
            pos = (pos + 1) & ((1 << bits) - 1)
        slots[pos] = number
    lines = ["", "const uint16_t xo_qstr_const_index[%d] = {" % len(slots)]
    for i in range(0, len(slots), 16):
        lines.append("    " + " ".join("%d," % n for n in slots[i:i + 16]))
    lines += ["};", "const unsigned xo_qstr_const_index_bits = %d;" % bits]
    return lines


def ident(text):
    """The constant name suffix of [text]."""
    out = []
    for ch in text:
        if ch.isascii() and (ch.isalnum() or ch == "_"):
            out.append(ch)
        elif ch in ESCAPES:
            out.append("_" + ESCAPES[ch] + "_")
        else:
            out.append("_u%04x_" % ord(ch))
    return "".join(out)


def source_files(root):
    for d in SOURCE_DIRS:
        top = os.path.join(root, d)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_EXTS):
                    yield os.path.join(dirpath, name)


def scan_names(root):
    names = set()
    for path in source_files(root):
        with open(path, "rb") as f:
            for m in NAME_RE.finditer(f.read()):
                names.add(m.group(1).decode())
    return names


def read_declared(path):
    """Texts declared in py/qstrdefs.txt: one per line; '#' starts a comment line."""
    texts = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if line and not line.startswith("#"):
                    texts.append(line)
    return texts


def build_tables(names, declared):
    static = list(STATIC_QSTRS)
    assert len(static) == 217, len(static)
    by_ident = {}
    for t in static[1:] + declared:
        if by_ident.setdefault(ident(t), t) != t:
            sys.exit("gen_qstrs: %r and %r share a constant name" % (by_ident[ident(t)], t))
    static_set = set(static[1:])
    dynamic = set()
    for name in names:
        text = by_ident.get(name, name)
        if text not in static_set:
            dynamic.add(text)
    for text in declared:
        if text not in static_set:
            dynamic.add(text)
    ordered = sorted(dynamic, key=lambda t: t.encode("utf-8"))
    for text in ordered:
        if len(text.encode("utf-8")) > MAX_LEN:
            sys.exit("gen_qstrs: interned string too long: %r" % text)
    return static, ordered


def c_string(data):
    out = []
    for b in data:
        if b == 0x22 or b == 0x5C:
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F and b != 0x3F:  # no '?', so no trigraph-like sequences
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def gen_defs(static, ordered):
    lines = ["// Generated by tools/gen_qstrs.py from the XO_QSTR_ names of the sources. Do not edit.",
             "#pragma once", "", "enum : qstr {", "    XO_QSTRnull = 0,"]
    for i, text in enumerate(static[1:] + ordered, start=1):
        lines.append("    XO_QSTR_%s = %d," % (ident(text), i))
    lines.append("    XO_QSTRnumber_of = %d," % (len(static) + len(ordered)))
    lines.append("    XO_QSTRstatic_number_of = %d," % len(static))
    lines.append("};")
    return "\n".join(lines) + "\n"


def pool_arrays(prefix, texts, hashes):
    enc = [t.encode("utf-8") for t in texts]
    lines = ["static const qstr_hash_t %s_hashes[] = {" % prefix]
    lines += ["    %d," % h for h in hashes] or ["    0,"]
    lines += ["};", "static const qstr_len_t %s_lengths[] = {" % prefix]
    lines += ["    %d," % len(e) for e in enc] or ["    0,"]
    lines += ["};"]
    return lines, ["        %s," % c_string(e) for e in enc]


def gen_pool(static, ordered):
    lines = ["// Generated by tools/gen_qstrs.py. Do not edit. Included by py/qstr.cpp only.",
             "#pragma once", ""]
    static_hashes = [0, 5] + [compute_hash(t.encode("utf-8")) for t in static[2:]]
    arrays, texts = pool_arrays("static_pool", static, static_hashes)
    lines += arrays
    lines += ["", "const qstr_pool_t xo_qstr_const_pool_static = {",
              "    nullptr, 0, 0, %d, %d, static_pool_hashes, static_pool_lengths," % (len(static), len(static)),
              "    {"] + texts + ["    },", "};", ""]
    const_hashes = [compute_hash(t.encode("utf-8")) for t in ordered]
    arrays, texts = pool_arrays("const_pool", ordered, const_hashes)
    lines += arrays
    # The sorted pool's capacity is 10 whatever its length: it only seeds the growth of the
    # first dynamic pool (20 entries).
    lines += ["", "const qstr_pool_t xo_qstr_const_pool = {",
              "    &xo_qstr_const_pool_static, %d, 1, 10, %d, const_pool_hashes, const_pool_lengths," % (len(static), len(ordered)),
              "    {"] + texts + ["    },", "};"]
    lines += gen_index(static + ordered)
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", required=True, help="the source tree")
    ap.add_argument("--out", required=True, help="the generated-header folder")
    ap.add_argument("--stamp", help="file touched after every run")
    args = ap.parse_args()
    declared = read_declared(os.path.join(args.root, "py", "qstrdefs.txt"))
    static, ordered = build_tables(scan_names(args.root), declared)
    os.makedirs(args.out, exist_ok=True)
    write_if_changed(os.path.join(args.out, "qstrdefs.generated.h"), gen_defs(static, ordered))
    write_if_changed(os.path.join(args.out, "qstrpool.generated.h"), gen_pool(static, ordered))
    write_if_changed(os.path.join(args.out, "qstrs.json"),
                     json.dumps(static[:1] + static[1:] + ordered, ensure_ascii=False, indent=0) + "\n")
    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write("")


if __name__ == "__main__":
    main()
