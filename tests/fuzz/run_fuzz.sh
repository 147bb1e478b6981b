#!/usr/bin/env bash
# Builds the lexer+parser fuzz target with clang's libFuzzer and AddressSanitizer (32-bit)
# and runs it. Usage: tests/fuzz/run_fuzz.sh OUT_DIR [libFuzzer options...]
# ctest runs it bounded (-runs=...); by hand, e.g. -max_total_time=600.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
out=$1; shift
mkdir -p "$out/corpus" "$out/stub/supervisor/shared/translate"
# clang does not take the constexpr message records (flexible array initialisers), so the
# fuzz build, searched first, gets a message header where a text is its own handle.
cat > "$out/stub/supervisor/shared/translate/translate.h" <<'STUB'
#pragma once
struct compressed_string;
typedef const struct compressed_string *xo_rom_error_text_t;
#define XO_ERROR_TEXT(text) ((xo_rom_error_text_t)("" text))
STUB
clang++ -std=c++20 -m32 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -fno-exceptions -fno-rtti -fwrapv -fno-strict-aliasing -I"$out/stub" -I"$src" -I"$src/build/genhdr" \
    "$src/tests/fuzz/lexparse_fuzz.cpp" "$src/py/lexer.cpp" "$src/py/reader.cpp" "$src/py/parse.cpp" \
    "$src/py/nlr.cpp" "$src/py/state.cpp" \
    -o "$out/lexparse_fuzz"
# Seed with small Python sources so that mutations start from real syntax.
if [ -z "$(ls -A "$out/corpus")" ]; then
    i=0
    for f in /usr/lib/python3.11/{abc,bisect,colorsys,copy,keyword,heapq,fnmatch,glob,this,types}.py; do
        [ -f "$f" ] && { printf '\001'; head -c 4000 "$f"; } > "$out/corpus/seed$i" && i=$((i+1))
    done
    printf '\001x = f"{a!r:>4}{{b}}" "{c}"\n' > "$out/corpus/fstring"
fi
# The shims leak objects by design until the collector is in; leaks are not findings.
ASAN_OPTIONS=detect_leaks=0 "$out/lexparse_fuzz" "$out/corpus" -max_len=4096 -timeout=10 "$@"
