#!/usr/bin/env python3
"""Checks that no message text is stored uncompressed in the firmware binaries.

Re-derives the message texts from the sources with the encoder's own scanner, then looks
for every text long enough not to occur by chance (and for its first line, so that a text
kept apart from its "\\r\\n" is found too) in the bytes of each firmware binary. As a
control, the same search must find the fixture texts in the test program that holds them
in plain form. Prints the sizes: plain texts against records and tables.

usage: messages_rom_check.py SOURCE_ROOT GENHDR --control TEST_BINARY FIRMWARE_BINARY...
"""

import argparse
import os
import re
import sys

MIN_LEN = 12  # shorter texts ("%q", "can't") may be any identifier or format


def probes(texts):
    out = set()
    for text in texts:
        for piece in [text] + text.split(b"\r\n"):
            if len(piece) >= MIN_LEN:
                out.add(piece)
    return sorted(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("genhdr")
    ap.add_argument("--control", required=True)
    ap.add_argument("binaries", nargs="+")
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(args.root, "tools"))
    import gen_messages

    texts = list(gen_messages.collect(args.root))
    failures = 0
    for path in args.binaries:
        with open(path, "rb") as f:
            data = f.read()
        found = [p for p in probes(texts) if p in data]
        for p in found:
            print(f"FAIL: {path} holds the message text {p.decode(errors='replace')!r}")
        failures += len(found)
        print(f"{os.path.basename(path)}: {len(probes(texts))} texts searched, "
              f"{len(found)} found")

    fixture = os.path.join(args.root, "tests", "supervisor", "messages_fixture.inc")
    with open(fixture, "rb") as f:
        control_texts = [t for t, _, _ in gen_messages.scan_source(f.read(), fixture)]
    with open(args.control, "rb") as f:
        data = f.read()
    missing = [p for p in probes(control_texts) if p not in data]
    if missing or not probes(control_texts):
        print(f"FAIL: the control search missed {len(missing)} fixture texts in {args.control}")
        failures += 1

    with open(os.path.join(args.genhdr, "compressed_messages.h"), encoding="utf-8") as f:
        head = f.read(1024)
    stats = re.search(r"// (\d+ texts, .*)", head)
    print("sizes:", stats.group(1) if stats else "unknown")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
