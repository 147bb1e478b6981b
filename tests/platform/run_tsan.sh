#!/usr/bin/env bash
# Builds the platform services, the supervisor heap, queue and tick, and their thread tests
# 64-bit under ThreadSanitizer (which has no 32-bit x86 runtime) and runs them. The 32-bit
# language core is left out: tsan/py/state.h stands in for the interpreter state. Not part of ./dev test: run it by hand after
# changing the services. Usage: tests/platform/run_tsan.sh [OUTDIR]
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${1:-/tmp/tl-tsan}
mkdir -p "$OUT"
FLAGS=(-std=gnu++20 -g -O1 -fsanitize=thread -fno-omit-frame-pointer -pthread)
GTEST=/usr/src/googletest/googletest
if [ ! -f "$OUT/libgtest.a" ]; then
    g++ "${FLAGS[@]}" -I$GTEST/include -I$GTEST -c $GTEST/src/gtest-all.cc -o "$OUT/gtest-all.o"
    g++ "${FLAGS[@]}" -I$GTEST/include -c $GTEST/src/gtest_main.cc -o "$OUT/gtest_main.o"
    ar rcs "$OUT/libgtest.a" "$OUT/gtest-all.o" "$OUT/gtest_main.o"
fi
g++ "${FLAGS[@]}" -Wall -Wextra -I"$SRC/tests/platform/tsan" -I"$SRC" -I"$SRC/ports/zephyr-cp" -I$GTEST/include \
    "$SRC"/ports/zephyr-cp/sim/*.cpp "$SRC/lib/tlsf/tlsf.cpp" "$SRC"/ports/zephyr-cp/supervisor/port_{heap,tick,background}.cpp \
    "$SRC"/supervisor/shared/{background_callback,tick}.cpp \
    "$SRC/tests/platform/sim_lock_test.cpp" "$SRC/tests/platform/sim_wait_test.cpp" \
    "$SRC/tests/supervisor/port_heap_test.cpp" "$SRC/tests/platform/tsan/supervisor_threads.cpp" \
    "$OUT/libgtest.a" -o "$OUT/platform_tsan_test"
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$OUT/platform_tsan_test"
