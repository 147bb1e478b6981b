// Build-time knobs of the firmware, each with its default. Grep "@@" to list them.
#pragma once

// A value handle, a pointer and a machine word are all 32 bits, as on the board; a 64-bit
// build would mis-encode every value, so refuse it.
static_assert(sizeof(void *) == 4, "the firmware must be built 32-bit (-m32)");
static_assert(sizeof(float) == 4, "floats are single precision");

// @@ XO_GC_COLLECT_EVERY_ALLOC: collect before every heap allocation (set by TL_GC_STRESS).
#ifndef XO_GC_COLLECT_EVERY_ALLOC
#define XO_GC_COLLECT_EVERY_ALLOC 0
#endif

// @@ XO_GC_GROUPS: how many summaries of block groups the heap keeps for its first area, so
// that a search for a long run passes groups too full to hold it without reading them
// (6 bytes each; the group size grows with the area to keep within this count).
#ifndef XO_GC_GROUPS
#define XO_GC_GROUPS 4096
#endif

// @@ XO_EMERGENCY_MESSAGE_BYTES: room for the text of an exception made while the heap
// cannot hold it (a MemoryError when the heap is full or locked); longer texts are cut.
#ifndef XO_EMERGENCY_MESSAGE_BYTES
#define XO_EMERGENCY_MESSAGE_BYTES 80
#endif

// @@ XO_BOARD_NAME, XO_MCU_NAME, XO_RELEASE, XO_VERSION, XO_BUILD_DATE, XO_BOARD_ID: the board identity
// shown by the REPL banner, sys.implementation, os.uname() and boot_out.txt.
#ifndef XO_BOARD_NAME
#define XO_BOARD_NAME "RA8D1 Evaluation Kit"
#endif
#ifndef XO_MCU_NAME
#define XO_MCU_NAME "r7fa8d1bhecbd"
#endif
#ifndef XO_RELEASE
#define XO_RELEASE "10.3.0"
#endif
#ifndef XO_VERSION
#define XO_VERSION XO_RELEASE "-alpha.3"
#endif
#ifndef XO_BUILD_DATE
#define XO_BUILD_DATE "2026-06-24"
#endif
#ifndef XO_BOARD_ID
#define XO_BOARD_ID "renesas_ek_ra8d1"
#endif
// The machine text: board and microcontroller.
#define XO_MACHINE_TEXT XO_BOARD_NAME " with " XO_MCU_NAME
#define XO_BOARD_BANNER "Brindlemoor Tarnlight " XO_VERSION " on " XO_BUILD_DATE "; " XO_MACHINE_TEXT

// @@ XO_HELP_WEB_ADDRESS: the project's web address in the welcome text of help().
#ifndef XO_HELP_WEB_ADDRESS
#define XO_HELP_WEB_ADDRESS "https://tarnlight.brindlemoor.org"
#endif

// @@ XO_HEAP_DEFAULT_SIZE, XO_PYSTACK_DEFAULT_SIZE: the interpreter heap and Python stack of
// each run when settings.toml does not say otherwise; XO_HEAP_MIN_SIZE and
// XO_PYSTACK_MIN_SIZE: the least a configured size is raised to.
#ifndef XO_HEAP_DEFAULT_SIZE
#define XO_HEAP_DEFAULT_SIZE 8192
#endif
#ifndef XO_PYSTACK_DEFAULT_SIZE
#define XO_PYSTACK_DEFAULT_SIZE 2048
#endif
#ifndef XO_HEAP_MIN_SIZE
#define XO_HEAP_MIN_SIZE 4096
#endif
#ifndef XO_PYSTACK_MIN_SIZE
#define XO_PYSTACK_MIN_SIZE 1024
#endif

// @@ XO_FLOAT_FORMAT_MAX_PREC: the largest precision the string formatters pass to the float
// printer, for every format (e, f, g, %); larger precisions are clamped to it so the text
// always fits the formatter's buffer.
#ifndef XO_FLOAT_FORMAT_MAX_PREC
#define XO_FLOAT_FORMAT_MAX_PREC 50
#endif

// @@ XO_MAP_CACHE_BITS: the lookup cache of interned-string keys (py/map.cpp) has
// 2^XO_MAP_CACHE_BITS entries of 8 bytes in the interpreter state; 0 turns it off.
#ifndef XO_MAP_CACHE_BITS
#define XO_MAP_CACHE_BITS 7
#endif

// @@ XO_ATTR_CACHE_BITS: the attribute cache (py/attrcache.h) has 2^XO_ATTR_CACHE_BITS
// entries of 16 bytes in the interpreter state (at least 1 bit).
#ifndef XO_ATTR_CACHE_BITS
#define XO_ATTR_CACHE_BITS 8
#endif

// @@ XO_GLOBAL_CACHE_BITS: the global-name cache (py/globalcache.h) has
// 2^XO_GLOBAL_CACHE_BITS entries of 16 bytes in the interpreter state (at least 1 bit).
#ifndef XO_GLOBAL_CACHE_BITS
#define XO_GLOBAL_CACHE_BITS 7
#endif
