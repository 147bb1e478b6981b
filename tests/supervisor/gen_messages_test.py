#!/usr/bin/env python3
"""The message encoder (tools/gen_messages.py): reading literals out of sources, the code it
builds, and the texts it refuses. Records are checked with the encoder's reference decoder;
the C++ decoder is checked against the encoder's output in messages_test."""

import io
import os
import random
import sys
import tempfile
import unittest
from contextlib import redirect_stderr

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import gen_messages as g  # noqa: E402


def texts_of(source):
    return [t for t, _, _ in g.scan_source(source.encode("utf-8"), "t.cpp")]


def encode(texts, qstrs=()):
    enc = g.Encoding({t: "t.cpp:1" for t in texts}, qstrs)
    g.verify(enc, qstrs)
    return enc


def kraft_is_one(lengths):
    max_len = len(lengths) - 1
    return sum(n << (max_len - (i + 1)) for i, n in enumerate(lengths[:-1])) == 1 << max_len


class Scanning(unittest.TestCase):
    def test_literals_and_escapes(self):
        cases = [
            (r'XO_ERROR_TEXT("soft reboot\r\n")', b"soft reboot\r\n"),
            (r'XO_ERROR_TEXT("a\tb\"c\\d\x41\102\0e\?")', b'a\tb"c\\dAB\x00e?'),
            (r'XO_ERROR_TEXT("\x7e" "f")', b"~f"),  # \x stops at the literal's end
            (r'XO_ERROR_TEXT("caf\u00e9 °")', "café °".encode()),
            ('XO_ERROR_TEXT( "one " /* c */ "two "\n   "three" )', b"one two three"),
            ('XO_ERROR_TEXT("")', b""),
            ('XO_ERROR_TEXT("spliced \\\nline")', b"spliced line"),
        ]
        for source, want in cases:
            with self.subTest(source=source):
                self.assertEqual(texts_of(source), [want])

    def test_skips_comments_strings_and_the_definition(self):
        source = '''
            // XO_ERROR_TEXT("in a line comment")
            /* XO_ERROR_TEXT("in a block comment") */
            const char *s = "XO_ERROR_TEXT(\\"in a string\\")";
            const char *r = R"x(XO_ERROR_TEXT("in a raw string"))x";
            char c = '"'; int n = 1'000'000;
            #error the scanner doesn't stop at a lone quote
            #if 0
            it's prose, with an "unclosed quote
            #endif
            #define XO_ERROR_TEXT(text) (lookup(text))
            #ifdef XO_ERROR_TEXT
            #endif
            f(XO_ERROR_TEXT("real"), XO_ERROR_TEXT_KEY("not this"));
        '''
        self.assertEqual(texts_of(source), [b"real"])

    def test_non_literal_argument_is_an_error(self):
        for source in ["XO_ERROR_TEXT(text)", 'XO_ERROR_TEXT("a" MORE)', "XO_ERROR_TEXT()",
                       'XO_ERROR_TEXT(u8"x")']:
            with self.subTest(source=source):
                with self.assertRaisesRegex(g.MessageError, "t.cpp:1: XO_ERROR_TEXT takes"):
                    texts_of(source)

    def test_hash_matches_the_header(self):
        # FNV-1a 64 reference values (offset basis for the empty text).
        self.assertEqual(g.fnv1a64(b""), 0xcbf29ce484222325)
        self.assertEqual(g.fnv1a64(b"a"), 0xaf63dc4c8601ec8c)
        self.assertEqual(g.fnv1a64(b"foobar"), 0x85944171f73967e8)


class Code(unittest.TestCase):
    def test_small_alphabets_still_give_complete_codes(self):
        cases = [[], [b""], [b"a"], [b"aaaa"], [b"ab"], [b"ab", b"ba", b""]]
        for texts in cases:
            with self.subTest(texts=texts):
                enc = encode(texts)
                self.assertTrue(kraft_is_one(enc.code.lengths), enc.code.lengths)
                self.assertEqual(enc.code.lengths[-1], 0)
                self.assertNotEqual(enc.code.lengths[-2], 0)
                self.assertEqual(len(enc.code.values), sum(enc.code.lengths))
                self.assertGreaterEqual(len(enc.code.values), 2)

    def test_random_corpora_round_trip(self):
        rng = random.Random(5)
        alphabet = "etaoin shrdlu%qd,.\r\n()" + "é°"
        for _ in range(20):
            texts = {"".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 60))).encode()
                     for _ in range(rng.randrange(1, 40))}
            enc = encode(sorted(texts))  # verify() decodes every record
            self.assertTrue(kraft_is_one(enc.code.lengths))
            self.assertEqual(len(set(enc.code.values)), len(enc.code.values))
            for record, text in zip(enc.records, enc.texts):
                self.assertEqual(record[0], len(text))

    def test_canonical_order(self):
        enc = encode([b"%q must be >= %d", b"%q must be <= %d", b"name too long"] * 1)
        codes = [enc.code.codes[v] for v in enc.code.values]
        self.assertEqual(codes, sorted(codes, key=lambda c: (c[1], c[0])))
        for (c1, n1), (c2, n2) in zip(codes, codes[1:]):
            self.assertEqual(c2, (c1 + 1) << (n2 - n1))

    def test_words_are_chosen_and_numbered_by_length(self):
        texts = [f"%q must be {k} or more\r\n".encode() for k in range(30)]
        enc = encode(texts)
        self.assertTrue(enc.words)
        self.assertEqual(enc.words, sorted(enc.words, key=lambda w: (len(w), w)))
        self.assertTrue(all(g.MIN_WORD <= len(w) <= g.MAX_WORD for w in enc.words))
        self.assertEqual(sum(enc.wlencount), len(enc.words))
        self.assertEqual(enc.max_word_index, len(enc.words) - 1)
        self.assertLess(sum(len(r) for r in enc.records), sum(len(t) for t in texts) * 0.6)

    def test_word_range_stays_below_literal_characters(self):
        # "\xa0" (U+00A0, 160) is used literally: at most 32 words (128..159).
        texts = [f"text number {k} with\xa0many words in it, again and again".encode()
                 for k in range(60)]
        enc = encode(texts)
        self.assertLessEqual(len(enc.words), 32)
        self.assertGreater(len(enc.words), 0)

    def test_at_most_128_words(self):
        rng = random.Random(1)
        vocab = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(6))
                 for _ in range(300)]
        texts = [" ".join(rng.choice(vocab) for _ in range(30)).encode()[:255]
                 for _ in range(200)]
        enc = encode(texts)
        self.assertLessEqual(len(enc.words), 128)
        self.assertLessEqual(g.WORD_BASE + enc.max_word_index, 255)

    def test_interned_string_escape(self):
        qstrs = [b"", b"", b"__dir__", b"\n", b" ", b"KeyboardInterrupt", b"NotImplementedError"]
        texts = [b"KeyboardInterrupt", b"NotImplementedError: see KeyboardInterrupt", b"x"]
        enc = encode(texts, qstrs)
        self.assertTrue(enc.uses_escape)
        self.assertIn(g.ESCAPE, enc.code.values)
        escapes = [k for p in enc.parses for k in p if isinstance(k, tuple) and k[0] == "q"]
        self.assertTrue(all(k[1] < len(qstrs) for k in escapes))
        self.assertFalse(encode(texts).uses_escape)

    def test_static_pool_numbers(self):
        # The escape may name only the static pool, whose numbering is fixed.
        root = os.path.join(os.path.dirname(__file__), "..", "..")
        table = g.static_qstr_table(root)
        self.assertEqual(len(table), 217)
        self.assertEqual(table[:5], (b"", b"", b"__dir__", b"\n", b" "))
        self.assertEqual(table[216], b"__xor__")
        self.assertEqual(table.index(b"KeyboardInterrupt"), 42)

    def test_deterministic(self):
        texts = [f"message {k}: %q must be %d-%d\r\n".encode() for k in range(40)]
        a, b = encode(texts), encode(list(reversed(texts)))
        self.assertEqual((a.records, a.code.values, a.words), (b.records, b.code.values, b.words))


class Refusals(unittest.TestCase):
    def test_unstorable_texts(self):
        cases = [
            (b"x" * 256, "256 bytes; at most 255"),
            (b"a\x01b", "0x01"),
            ("arrow \u2192".encode(), "U\\+2192"),
            (b"\xff\xfe", "not valid UTF-8"),
        ]
        for text, message in cases:
            with self.subTest(text=text[:20]):
                with self.assertRaisesRegex(g.MessageError, message):
                    encode([text])
        encode([b"x" * 255])

    def test_hash_collision_is_an_error(self):
        real = g.fnv1a64
        try:
            g.fnv1a64 = lambda data: len(data) % 2  # every odd-length text collides
            g.check_keys([b"ab", b"xyz"])  # hashes 0 and 1
            with self.assertRaisesRegex(g.MessageError, "share the hash"):
                g.check_keys([b"a", b"xyz"])
        finally:
            g.fnv1a64 = real

    def test_build_error_exit(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "py"))
            with open(os.path.join(root, "py", "bad.cpp"), "w") as f:
                f.write('\n\nauto m = XO_ERROR_TEXT("' + "y" * 300 + '");\n')
            err = io.StringIO()
            with redirect_stderr(err):
                rc = g.main(["--root", root, "--out", root])
            self.assertEqual(rc, 1)
            self.assertIn("py/bad.cpp:3: message is 300 bytes", err.getvalue())
            self.assertFalse(os.path.exists(os.path.join(root, "compressed_messages.h")))


class Outputs(unittest.TestCase):
    def test_headers_rewritten_only_on_change(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "shared-module", "x"))
            src = os.path.join(root, "shared-module", "x", "a.cpp")
            with open(src, "w") as f:
                f.write('f(XO_ERROR_TEXT("%q must be >= %d"));\n')
            out = os.path.join(root, "out")
            os.makedirs(out)
            self.assertEqual(g.main(["--root", root, "--out", out]), 0)
            header = os.path.join(out, "compressed_messages.h")
            with open(header) as f:
                first = f.read()
            self.assertIn("template <> struct xo_error_text_record<0x%016xull, 16>"
                          % g.fnv1a64(b"%q must be >= %d"), first)
            os.utime(header, (1, 1))
            with open(src, "a") as f:
                f.write("// an edit that names no new message\n")
            self.assertEqual(g.main(["--root", root, "--out", out]), 0)
            self.assertEqual(os.stat(header).st_mtime, 1)
            with open(src, "a") as f:
                f.write('g(XO_ERROR_TEXT("name too long"));\n')
            self.assertEqual(g.main(["--root", root, "--out", out]), 0)
            self.assertNotEqual(os.stat(header).st_mtime, 1)


if __name__ == "__main__":
    unittest.main()
