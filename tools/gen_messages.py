#!/usr/bin/env python3
"""Build-time encoder of the compressed message texts (standard library only).

Collects every XO_ERROR_TEXT("...") literal from the firmware sources, chooses up to 128
frequent fragments ("words"), builds one complete canonical Huffman code over characters,
words and the interned-string escape, and writes into the output folder:

  compressed_messages.h        one record per distinct text, filed under the text's hash
                               (included by supervisor/shared/translate/translate.h)
  compressed_message_tables.h  lengths, values, wlencount, words and W - 1 (translate.cpp)
  compressed_message_texts.h   test-only: every text as its source spelled it, beside its
                               record; never included by firmware code

Outputs are rewritten only when their content changes, so an edit that adds no message
recompiles nothing; the stamp file is always touched.
"""

import argparse
import hashlib
import heapq
import math
import os
import sys
from collections import Counter

# Folders holding firmware sources, and the files in them that can name a message. The
# CMake rule that re-runs this script globs the same set.
SOURCE_DIRS = ("py", "extmod", "shared", "supervisor", "shared-bindings", "shared-module",
               "ports", "lib")
SOURCE_EXTENSIONS = (".c", ".cpp", ".h", ".hpp", ".inc")

MACRO = b"XO_ERROR_TEXT"
ESCAPE = 1             # symbol value of the interned-string escape
QSTR_BITS = 11         # width of the interned-string number after the escape
WORD_BASE = 128        # symbol value of word number 0
MAX_WORDS = 128        # 128 + W - 1 must fit a byte
MIN_WORD, MAX_WORD = 2, 11
MAX_TEXT = 255         # the length byte


class MessageError(Exception):
    """A message text, or the way a source names one, that cannot be encoded."""


# ---------------------------------------------------------------------------------------
# Collecting the literals

def fnv1a64(data):
    """The key of a text; the same function as xo_error_text_hash() in translate.h."""
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


_SIMPLE_ESCAPES = {ord("n"): 10, ord("t"): 9, ord("r"): 13, ord('"'): 34, ord("'"): 39,
                   ord("\\"): 92, ord("?"): 63, ord("a"): 7, ord("b"): 8, ord("f"): 12,
                   ord("v"): 11}
_HEX = b"0123456789abcdefABCDEF"


def decode_literal(body, where):
    """The bytes a C++ compiler stores for a narrow string literal whose text between the
    quotes is [body] (bytes, UTF-8 source)."""
    out = bytearray()
    i, n = 0, len(body)
    while i < n:
        c = body[i]
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        i += 1
        if i >= n:
            raise MessageError(f"{where}: string literal ends in a backslash")
        c = body[i]
        if c == 0x0A:  # backslash-newline: the line continues
            i += 1
        elif c in _SIMPLE_ESCAPES:
            out.append(_SIMPLE_ESCAPES[c])
            i += 1
        elif c == ord("x"):
            j = i + 1
            while j < n and body[j] in _HEX:
                j += 1
            if j == i + 1:
                raise MessageError(f"{where}: \\x without hex digits")
            value = int(body[i + 1:j], 16)
            if value > 0xFF:
                raise MessageError(f"{where}: \\x escape out of range (hex digits run on)")
            out.append(value)
            i = j
        elif 0x30 <= c <= 0x37:
            j = i
            while j < n and j < i + 3 and 0x30 <= body[j] <= 0x37:
                j += 1
            value = int(body[i:j], 8)
            if value > 0xFF:
                raise MessageError(f"{where}: octal escape out of range")
            out.append(value)
            i = j
        elif c in (ord("u"), ord("U")):
            width = 4 if c == ord("u") else 8
            digits = body[i + 1:i + 1 + width]
            if len(digits) != width or any(d not in _HEX for d in digits):
                raise MessageError(f"{where}: malformed \\{chr(c)} escape")
            out += chr(int(digits, 16)).encode("utf-8")
            i += 1 + width
        else:
            raise MessageError(f"{where}: unknown escape \\{chr(c)}")
    return bytes(out)


class _Scanner:
    """Walks one C++ source file token by token, skipping comments, character literals and
    raw strings, and reports each XO_ERROR_TEXT(...) call."""

    def __init__(self, data, path):
        self.s = data
        self.path = path
        self.i = 0

    def where(self, pos=None):
        pos = self.i if pos is None else pos
        line = self.s.count(b"\n", 0, pos) + 1
        return f"{self.path}:{line}"

    def skip_space_and_comments(self):
        s, n = self.s, len(self.s)
        while self.i < n:
            c = s[self.i]
            if c in b" \t\r\n\f\v":
                self.i += 1
            elif c == 0x5C and s[self.i + 1:self.i + 2] == b"\n":
                self.i += 2
            elif s.startswith(b"//", self.i):
                self.skip_line_comment()
            elif s.startswith(b"/*", self.i):
                end = s.find(b"*/", self.i + 2)
                self.i = n if end < 0 else end + 2
            else:
                return

    def skip_line_comment(self):
        s, n = self.s, len(self.s)
        while self.i < n and s[self.i] != 0x0A:
            self.i += 2 if s[self.i] == 0x5C else 1

    def skip_quoted(self, quote):
        """Skips a "..." or '...' literal starting at the opening quote and returns its
        body. A quote that closes nothing on its line (prose in #error or under #if 0)
        is passed over alone and gives None."""
        s, n = self.s, len(self.s)
        start = self.i + 1
        j = start
        while j < n and s[j] != quote and s[j] != 0x0A:
            j += 2 if s[j] == 0x5C else 1  # an escape, or a line splice
        if j >= n or s[j] != quote:
            self.i = start
            return None
        self.i = j + 1
        return s[start:j]

    def skip_raw_string(self):
        s = self.s
        open_paren = s.find(b"(", self.i)
        delim = s[self.i + 1:open_paren]
        end = s.find(b")" + delim + b'"', open_paren)
        if open_paren < 0 or end < 0:
            raise MessageError(f"{self.where()}: unterminated raw string")
        self.i = end + len(delim) + 2

    def calls(self):
        """Yields (text bytes, source spelling, location) for every call of the macro."""
        s, n = self.s, len(self.s)
        prev_ident = b""
        while True:
            self.skip_space_and_comments()
            if self.i >= n:
                return
            c = s[self.i]
            if c == 0x22:
                self.skip_quoted(0x22)
                prev_ident = b""
            elif c == 0x27:
                self.skip_quoted(0x27)
                prev_ident = b""
            elif c == 0x5F or 0x41 <= c <= 0x5A or 0x61 <= c <= 0x7A:
                j = self.i
                while j < n and (s[j] == 0x5F or chr(s[j]).isalnum()):
                    j += 1
                ident = s[self.i:j]
                self.i = j
                if ident.endswith(b"R") and ident in (b"R", b"u8R", b"uR", b"UR", b"LR") \
                        and self.i < n and s[self.i] == 0x22:
                    self.skip_raw_string()
                elif ident == MACRO and prev_ident != b"define":
                    call = self.macro_call()
                    if call is not None:
                        yield call
                prev_ident = ident
            elif 0x30 <= c <= 0x39 or (c == 0x2E and s[self.i + 1:self.i + 2].isdigit()):
                # A number, digit separators (1'000) included.
                j = self.i + 1
                while j < n and (chr(s[j]).isalnum() or s[j] in b"_.'"
                                 or (s[j] in b"+-" and s[j - 1] in b"eEpP")):
                    j += 1
                self.i = j
                prev_ident = b""
            else:
                self.i += 1
                if c != 0x23:
                    prev_ident = b""

    def macro_call(self):
        start = self.i
        self.skip_space_and_comments()
        if self.i >= len(self.s) or self.s[self.i] != 0x28:
            return None  # the bare name, as in #ifdef
        self.i += 1
        where = self.where(start)
        pieces, spelling = [], []
        while True:
            self.skip_space_and_comments()
            if self.i < len(self.s) and self.s[self.i] == 0x22:
                tok_start = self.i
                body = self.skip_quoted(0x22)
                if body is None:
                    raise MessageError(f"{where}: unterminated string literal")
                pieces.append(decode_literal(body, where))
                spelling.append(self.s[tok_start:self.i])
            elif pieces and self.i < len(self.s) and self.s[self.i] == 0x29:
                self.i += 1
                return b"".join(pieces), b" ".join(spelling), where
            else:
                raise MessageError(
                    f"{where}: XO_ERROR_TEXT takes plain string literals only (adjacent "
                    "literals concatenate); the encoder cannot see any other argument")


def scan_source(data, path):
    """Every (text, spelling, location) named by XO_ERROR_TEXT in one file's bytes."""
    return list(_Scanner(data, path).calls())


def source_files(root):
    for top in SOURCE_DIRS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_EXTENSIONS):
                    yield os.path.join(dirpath, name)


def collect(root):
    """Maps each distinct text (bytes) to (first source spelling, first location)."""
    texts = {}
    for path in source_files(root):
        with open(path, "rb") as f:
            data = f.read()
        if MACRO not in data:
            continue
        for text, spelling, where in scan_source(data, os.path.relpath(path, root)):
            texts.setdefault(text, (spelling, where))
    return texts


def text_symbols(text, where):
    """The character symbols of one text, one byte per symbol: its code points, each of
    which must fit a byte (so the result is the text in Latin-1)."""
    if len(text) > MAX_TEXT:
        raise MessageError(f"{where}: message is {len(text)} bytes; at most {MAX_TEXT} "
                           "can be stored (the length byte)")
    if ESCAPE in text:
        raise MessageError(f"{where}: message contains the byte 0x01, which is reserved "
                           "for the interned-string escape")
    try:
        chars = text.decode("utf-8")
    except UnicodeDecodeError as e:
        raise MessageError(f"{where}: message is not valid UTF-8 ({e.reason})") from None
    for ch in chars:
        if ord(ch) > 0xFF:
            raise MessageError(f"{where}: message contains U+{ord(ch):04X}; a stored "
                               "message holds only code points below U+0100")
    return chars.encode("latin-1")


# ---------------------------------------------------------------------------------------
# Choosing the words

def _fragments(run):
    """Every substring of 2..11 symbols of one run of characters."""
    n = len(run)
    return (run[i:i + length] for i in range(n - 1)
            for length in range(MIN_WORD, min(MAX_WORD, n - i) + 1))


class _WordChooser:
    """Greedy choice of words. The texts are kept as a multiset of runs of characters not
    yet covered by a word (a word splits the runs it occurs in), with the count of every
    fragment of those runs. A fragment's count never grows as words are taken, so the best
    candidate is found lazily from a heap of possibly stale scores."""

    def __init__(self, symbol_texts):
        self.runs = Counter(t for t in symbol_texts if t)
        self.fragments = Counter()
        for run, m in self.runs.items():
            for f in _fragments(run):
                self.fragments[f] += m
        self.chars = Counter()
        for run, m in self.runs.items():
            for c in run:
                self.chars[c] += m
        self.word_tokens = 0
        self.estimate()

    def estimate(self):
        """Token count and mean bits per character under the current tokens."""
        self.n_tokens = sum(self.chars.values()) + self.word_tokens
        self.char_bits = -sum(c / self.n_tokens * math.log2(c / self.n_tokens)
                              for c in self.chars.values() if c)

    def score(self, fragment):
        """Bits saved by making [fragment] a word, net of its bytes in the words table."""
        count = self.fragments.get(fragment, 0)
        if count < 2:
            return 0.0
        # A word's code is a little dearer than its probability says: code lengths round
        # up, and the characters left behind get rarer. 2 bits covers both on real sets.
        word_bits = math.log2(self.n_tokens / count) + 2
        return count * (len(fragment) * self.char_bits - word_bits) - 8 * len(fragment)

    def take(self, word):
        for run in [r for r in self.runs if word in r]:
            m = self.runs.pop(run)
            for f in _fragments(run):
                self.fragments[f] -= m
            pieces = run.split(word)
            self.word_tokens += (len(pieces) - 1) * m
            for c in word:
                self.chars[c] -= (len(pieces) - 1) * m
            for piece in pieces:
                if piece:
                    self.runs[piece] += m
                    for f in _fragments(piece):
                        self.fragments[f] += m
        self.estimate()


def choose_words(symbol_texts, max_words):
    """Up to [max_words] fragments whose replacement by one word symbol saves the most
    bits, taken greedily (byte strings of symbol values)."""
    chooser = _WordChooser(symbol_texts)
    heap = [(-chooser.score(f), f) for f, c in chooser.fragments.items() if c >= 2]
    heap = [e for e in heap if e[0] < 0]
    heapq.heapify(heap)
    words = []
    while heap and len(words) < max_words:
        _, fragment = heapq.heappop(heap)
        current = chooser.score(fragment)
        if current <= 0:
            continue
        if heap and (-current, fragment) > heap[0]:
            heapq.heappush(heap, (-current, fragment))  # stale: let a better one go first
            continue
        words.append(fragment)
        chooser.take(fragment)
    return words


# ---------------------------------------------------------------------------------------
# Parsing the texts into symbols and building the code

def parse_text(symbols, costs, matches, longest, default_cost):
    """The cheapest symbol sequence for one text under [costs] (bits per symbol key), by
    dynamic programming over the characters, words and escapes that match at each place.
    A key is a character value, ("w", fragment) or ("q", number)."""
    n = len(symbols)
    best = [0.0] * (n + 1)
    choice = [None] * (n + 1)
    escape_cost = costs.get(ESCAPE, default_cost) + QSTR_BITS
    for i in range(n - 1, -1, -1):
        key = symbols[i]
        best[i] = costs.get(key, default_cost) + best[i + 1]
        choice[i] = (key, 1)
        for length in range(MIN_WORD, min(n - i, longest) + 1):
            for key in matches.get(symbols[i:i + length], ()):
                cost = escape_cost if key[0] == "q" else costs.get(key, default_cost)
                cost += best[i + length]
                if cost < best[i]:
                    best[i], choice[i] = cost, (key, length)
    out, i = [], 0
    while i < n:
        key, length = choice[i]
        out.append(key)
        i += length
    return out


def huffman_lengths(counts):
    """Code length per key of a complete prefix code (Kraft sum exactly 1) for [counts]
    ({key: count > 0}, keys comparable). A lone symbol still gets a 1-bit code; the caller
    adds a filler symbol so that the code stays complete."""
    if len(counts) == 1:
        return {next(iter(counts)): 1}
    ordered = sorted(counts.items(), key=lambda kv: (isinstance(kv[0], tuple), repr(kv[0])))
    heap = [(count, i, (key,)) for i, (key, count) in enumerate(ordered)]
    heapq.heapify(heap)
    depth = {key: 0 for key in counts}
    order = len(heap)
    while len(heap) > 1:
        c1, _, keys1 = heapq.heappop(heap)
        c2, _, keys2 = heapq.heappop(heap)
        for key in keys1 + keys2:
            depth[key] += 1
        heapq.heappush(heap, (c1 + c2, order, keys1 + keys2))
        order += 1
    return depth


class Code:
    """A canonical code over byte symbols: `lengths` (with its closing 0), `values`, and
    each symbol's (code, bit count)."""

    def __init__(self, length_of):
        ordered = sorted(length_of.items(), key=lambda kv: (kv[1], kv[0]))
        max_len = ordered[-1][1]
        self.values = [v for v, _ in ordered]
        self.lengths = [sum(1 for _, n in ordered if n == k + 1) for k in range(max_len)] + [0]
        if max(self.lengths) > 255 or max_len > 24:
            raise MessageError("message code too deep for the decoder's tables")
        self.codes = {}
        code, prev = 0, ordered[0][1]
        for value, n in ordered:
            code <<= n - prev
            self.codes[value] = (code, n)
            code += 1
            prev = n
        if code != 1 << max_len:
            raise MessageError("internal error: message code is not complete")


def build_code(counts):
    """The complete canonical code for symbol counts {byte value: count}."""
    length_of = huffman_lengths(counts) if counts else {}
    # Pad corner cases with unused filler symbols so the code stays complete: none used
    # gives two 1-bit codes, one used gives it and one filler 1 bit each.
    free = (v for v in range(2, 256) if v not in counts)
    while len(length_of) < 2:
        length_of[next(free)] = 1
    return Code(length_of)


class Encoding:
    """The whole message set encoded: the code, the words and one record per text."""

    def __init__(self, texts, static_qstrs=()):
        """[texts]: {text bytes: location}; [static_qstrs]: texts of the static interned
        strings, by number (the escape may name only these)."""
        items = sorted(texts.items())
        self.texts = [t for t, _ in items]
        symbol_texts = [text_symbols(t, where) for t, where in items]
        literal_high = [s for st in symbol_texts for s in st if s >= WORD_BASE]
        max_words = min(MAX_WORDS, min(literal_high, default=256) - WORD_BASE)
        fragments = choose_words(symbol_texts, max_words)
        parses = self._parse_all(symbol_texts, fragments, static_qstrs)
        used = {key[1] for p in parses for key in p if isinstance(key, tuple) and key[0] == "w"}
        self.words = sorted((f for f in fragments if f in used), key=lambda f: (len(f), f))
        number = {f: WORD_BASE + i for i, f in enumerate(self.words)}

        def value(key):
            if isinstance(key, tuple):
                return number[key[1]] if key[0] == "w" else ESCAPE
            return key

        counts = Counter(value(k) for p in parses for k in p)
        self.code = build_code(counts)
        self.uses_escape = ESCAPE in counts
        self.parses = parses
        self.records = [self._record(t, p, value) for t, p in zip(self.texts, parses)]
        self.wlencount = [sum(1 for w in self.words if len(w) == n)
                          for n in range(MIN_WORD, MAX_WORD + 1)]
        self.word_bytes = [b for w in self.words for b in w]
        self.max_word_index = len(self.words) - 1

    @staticmethod
    def _parse_all(symbol_texts, fragments, static_qstrs):
        matches = {}
        for f in fragments:
            matches.setdefault(f, []).append(("w", f))
        for number, q in enumerate(static_qstrs):
            if len(q) >= MIN_WORD and q.isascii() and number < 1 << QSTR_BITS:
                matches.setdefault(q, []).append(("q", number))
        longest = max((len(k) for k in matches), default=0)
        # Start from equal costs, then re-parse under the code the last parse produced until
        # it settles; the code is always rebuilt from the final parse's own counts.
        costs, default = {}, 8.0
        parses = None
        for _ in range(4):
            new = [parse_text(st, costs, matches, longest, default) for st in symbol_texts]
            if new == parses:
                break
            parses = new
            counts = Counter(k for p in parses for k in p if not
                             (isinstance(k, tuple) and k[0] == "q"))
            counts.update(ESCAPE for p in parses for k in p
                          if isinstance(k, tuple) and k[0] == "q")
            lengths = huffman_lengths(counts) if counts else {}
            costs = dict(lengths)
            default = max(lengths.values(), default=8) + 2
        return parses

    def _record(self, text, parse, value):
        bits = []
        for key in parse:
            code, n = self.code.codes[value(key)]
            bits += [(code >> (n - 1 - k)) & 1 for k in range(n)]
            if isinstance(key, tuple) and key[0] == "q":
                bits += [(key[1] >> (QSTR_BITS - 1 - k)) & 1 for k in range(QSTR_BITS)]
        bits += [0] * (-len(bits) % 8)
        tail = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
        return bytes([len(text)]) + tail


# ---------------------------------------------------------------------------------------
# A reference decoder: the generator checks every record with it before writing anything.

def decode_record(record, lengths, values, wlencount, words, max_word_index, qstr_text):
    """Decodes one record exactly as translate.cpp does. [qstr_text] maps a number to bytes."""
    length = record[0]
    out = bytearray()
    pos = [8]

    def bit():
        b = (record[pos[0] // 8] >> (7 - pos[0] % 8)) & 1
        pos[0] += 1
        return b

    def put(v):
        n = v - WORD_BASE
        if not 0 <= n <= max_word_index:
            out.extend(chr(v).encode("utf-8"))
            return
        size, p = MIN_WORD, 0
        while n >= wlencount[size - MIN_WORD]:
            n -= wlencount[size - MIN_WORD]
            p += wlencount[size - MIN_WORD] * size
            size += 1
        for b in words[p + n * size:p + (n + 1) * size]:
            put(b)

    while len(out) < length:
        code, k, limit, index = 0, 0, lengths[0], lengths[0]
        while True:
            code = code * 2 + bit()
            k += 1
            if code < limit:
                break
            limit = limit * 2 + lengths[k]
            index += lengths[k]
        symbol = values[index + code - limit]
        if symbol == ESCAPE:
            q = 0
            for _ in range(QSTR_BITS):
                q = q * 2 + bit()
            out.extend(qstr_text(q))
        else:
            put(symbol)
    return bytes(out)


def check_keys(texts):
    """Each text's record is filed under its hash alone (the record's name) and its length;
    two texts with one hash would make the build pick the wrong record."""
    seen = {}
    for text in texts:
        other = seen.setdefault(fnv1a64(text), text)
        if other != text:
            raise MessageError(f"message texts {other!r} and {text!r} share the hash "
                               f"{fnv1a64(text):016x}; reword one of them")


def verify(enc, static_qstrs):
    check_keys(enc.texts)
    for text, record in zip(enc.texts, enc.records):
        got = decode_record(record, enc.code.lengths, enc.code.values, enc.wlencount,
                            enc.word_bytes, enc.max_word_index, lambda q: static_qstrs[q])
        if got != text or record[0] != len(text):
            raise MessageError(f"internal error: record of {text!r} decodes to {got!r}")
    literal = {s for t in enc.texts for s in text_symbols(t, "")}
    if any(WORD_BASE <= s <= WORD_BASE + enc.max_word_index for s in literal):
        raise MessageError("internal error: word numbers overlap literal characters")


# ---------------------------------------------------------------------------------------
# Writing the headers

def c_escape(data):
    """[data] as the inside of a C string literal, safe to paste anywhere."""
    out = []
    for b in data:
        if b == 0x22 or b == 0x5C:
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F and b != 0x3F:
            out.append(chr(b))
        else:
            out.append(f"\\{b:03o}")
    return "".join(out)


def c_bytes(data):
    return ", ".join(f"0x{b:02x}" for b in data)


def render(enc, texts, digest):
    head = (f"// Generated by tools/gen_messages.py from the XO_ERROR_TEXT literals of the "
            f"firmware sources; do not edit.\n// digest {digest}\n")
    plain = sum(len(t) for t in enc.texts)
    stored = sum(len(r) for r in enc.records)
    tables = (len(enc.code.lengths) + len(enc.code.values) + len(enc.wlencount)
              + len(enc.word_bytes))
    stats = (f"// {len(enc.texts)} texts, {plain} plain bytes; records {stored} bytes, tables "
             f"{tables} bytes; {len(enc.words)} words, {len(enc.code.values)} codes, "
             f"longest {len(enc.code.lengths) - 1} bits\n")

    msgs = [head, stats, "#pragma once\n\n"]
    for text, record in zip(enc.texts, enc.records):
        h = fnv1a64(text)
        name = f"xo_msg_{h:016x}"
        msgs.append(f'// "{c_escape(text)}"\n'
                    f"inline constexpr compressed_string {name} = "
                    f"{{{record[0]}, {{{c_bytes(record[1:])}}}}};\n"
                    f"template <> struct xo_error_text_record<0x{h:016x}ull, {len(text)}> "
                    f"{{ static constexpr xo_rom_error_text_t record = &{name}; }};\n")

    words = enc.word_bytes or [0]
    tables_h = [head, stats, "#pragma once\n\n",
                "// Some record names a static interned string through the escape.\n",
                f"#define XO_MSG_USES_QSTR_ESCAPE {int(enc.uses_escape)}\n\n",
                f"static const uint8_t lengths[] = {{{c_bytes(enc.code.lengths)}}};\n",
                f"static const uint8_t values[] = {{{c_bytes(enc.code.values)}}};\n",
                f"static const uint8_t wlencount[] = {{{c_bytes(enc.wlencount)}}};\n",
                f"static const uint8_t words[] = {{{c_bytes(words)}}};\n",
                f"static const int max_word_index = {enc.max_word_index};\n"]

    texts_h = [head, "// Test-only: every message as its source spells it, beside its record. "
               "No firmware file includes this.\n#pragma once\n\n",
               "struct xo_msg_source_text {\n    const char *text;\n    size_t len;\n"
               "    xo_rom_error_text_t message;\n};\n\n",
               "static const xo_msg_source_text xo_msg_source_texts[] = {\n"]
    for text in enc.texts:
        spelling = texts[text][0].decode("utf-8", "surrogateescape")
        texts_h.append(f"    {{{spelling}, sizeof({spelling}) - 1, XO_ERROR_TEXT({spelling})}},\n")
    texts_h.append("    {nullptr, 0, nullptr},\n};\n")
    return {"compressed_messages.h": "".join(msgs),
            "compressed_message_tables.h": "".join(tables_h),
            "compressed_message_texts.h": "".join(texts_h)}


def render_fixture(enc, name):
    """A self-contained code and record set in namespace [name], for testing the decoder
    on a chosen set of texts (entries end with a null text)."""
    words = enc.word_bytes or [0]
    out = [f"// Generated by tools/gen_messages.py --fixture; do not edit.\n#pragma once\n\n"
           f"namespace {name} {{\n\n",
           f"static const uint8_t lengths[] = {{{c_bytes(enc.code.lengths)}}};\n",
           f"static const uint8_t values[] = {{{c_bytes(enc.code.values)}}};\n",
           f"static const uint8_t wlencount[] = {{{c_bytes(enc.wlencount)}}};\n",
           f"static const uint8_t words[] = {{{c_bytes(words)}}};\n",
           f"static const decompress_tables_t tables = {{lengths, values, wlencount, words, "
           f"{enc.max_word_index}}};\n",
           f"static const int word_count = {len(enc.words)};\n\n"]
    for i, record in enumerate(enc.records):
        out.append(f"inline constexpr compressed_string record_{i} = "
                   f"{{{record[0]}, {{{c_bytes(record[1:])}}}}};\n")
    out.append("\nstruct entry {\n    const char *text;\n    size_t len;\n"
               "    xo_rom_error_text_t message;\n    bool ends_in_word;\n};\n\n"
               "static const entry entries[] = {\n")
    for i, (text, parse) in enumerate(zip(enc.texts, enc.parses)):
        last_is_word = bool(parse) and isinstance(parse[-1], tuple) and parse[-1][0] == "w"
        out.append(f'    {{"{c_escape(text)}", {len(text)}, &record_{i}, '
                   f'{"true" if last_is_word else "false"}}},\n')
    out.append("    {nullptr, 0, nullptr, false},\n};\n\n}  // namespace " + name + "\n")
    return "".join(out)


def write_if_changed(path, content):
    data = content.encode("utf-8", "surrogateescape")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


# Numbers 0 (no string) and 1 (the empty string) come before gen_qstrs.STATIC.
STATIC_QSTR_FIRST = 2
STATIC_QSTR_COUNT = 217


def static_qstr_table(root):
    """The static interned-string pool's texts by number (0 to 216), taken from
    tools/gen_qstrs.py; empty when that table is not there, and then the escape is not
    used. These numbers are fixed at build time, so a record may name them."""
    sys.path.insert(0, os.path.join(root, "tools"))
    try:
        import gen_qstrs
    except ImportError:
        return ()
    finally:
        sys.path.pop(0)
    table = [b"", b""] + [q.encode("utf-8") for q in getattr(gen_qstrs, "STATIC", ())]
    if len(table) != STATIC_QSTR_COUNT:
        raise MessageError(f"tools/gen_qstrs.py: the static table has {len(table)} entries, "
                           f"expected {STATIC_QSTR_COUNT}")
    return tuple(table)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", required=True, help="source tree")
    ap.add_argument("--out", required=True, help="folder for the generated headers")
    ap.add_argument("--stamp", help="file touched on every successful run")
    ap.add_argument("--qstr-escape", action="store_true",
                    help="let records name strings of the static interned-string pool")
    ap.add_argument("--fixture", metavar="NAME",
                    help="encode only the given files into OUT/NAME.h, for tests")
    ap.add_argument("files", nargs="*", help="with --fixture: the files to scan")
    args = ap.parse_args(argv)
    try:
        if args.fixture:
            found = {}
            for path in args.files:
                with open(path, "rb") as f:
                    for text, _, where in scan_source(f.read(), path):
                        found.setdefault(text, where)
            enc = Encoding(found)
            verify(enc, ())
            # Written every time: its build rule has no stamp to say it is up to date.
            with open(os.path.join(args.out, args.fixture + ".h"), "w", encoding="utf-8") as f:
                f.write(render_fixture(enc, args.fixture))
            return 0
        found = collect(args.root)
        static_qstrs = static_qstr_table(args.root) if args.qstr_escape else ()
        h = hashlib.sha256()
        with open(__file__, "rb") as f:
            h.update(f.read())
        h.update(repr(static_qstrs).encode())
        for text in sorted(found):
            h.update(repr((text, found[text][0])).encode())
        digest = h.hexdigest()[:32]
        marker = f"// digest {digest}\n"
        outputs = ("compressed_messages.h", "compressed_message_tables.h",
                   "compressed_message_texts.h")
        if not all(_has_line(os.path.join(args.out, o), marker) for o in outputs):
            enc = Encoding({t: w for t, (_, w) in found.items()}, static_qstrs)
            verify(enc, static_qstrs)
            for name, content in render(enc, found, digest).items():
                write_if_changed(os.path.join(args.out, name), content)
    except MessageError as e:
        print(f"gen_messages: error: {e}", file=sys.stderr)
        return 1
    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write("")
    return 0


def _has_line(path, line):
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            return line in f.read(4096)
    except FileNotFoundError:
        return False


if __name__ == "__main__":
    sys.exit(main())
