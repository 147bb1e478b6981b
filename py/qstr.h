// Interned strings: numbered, deduplicated texts in a chain of pools (read-only pools made
// at build time, then heap pools made as a program interns new names).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

// The number of an interned string. 0 (XO_QSTRnull) is no string, 1 is the empty string.
typedef size_t qstr;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

// Every build-time name: the constants XO_QSTR_<text>, numbered as in the read-only pools.
// Numbers below XO_QSTRstatic_number_of (217) are fixed forever (precompiled files store
// them). A text that is not a C identifier is declared in py/qstrdefs.txt and its constant
// name escapes each such character as _<word>_ (tools/gen_qstrs.py, ESCAPES).
#include "qstrdefs.generated.h"

// Longest interned string, in bytes (the length is stored in 8 bits).
#define XO_MAX_QSTR_LEN (255)

// One pool of interned strings. Pools form a chain from the newest (the interpreter state's
// last_pool) through prev to the oldest; pool p holds the numbers total_prev_len to
// total_prev_len + len - 1. Only the newest pool ever gains entries, so a number, once
// given, always names the same text. A sorted pool keeps its entries in ascending byte order
// and lookup bisects it. A heap pool is one block: this header, alloc text pointers, then
// alloc hashes and alloc lengths (hashes and lengths point into the block).
typedef struct _qstr_pool_t {
    const struct _qstr_pool_t *prev;  // the previous (older) pool, null for the first
    size_t total_prev_len : 31;       // strings in all older pools
    size_t is_sorted : 1;             // entries in ascending byte order
    size_t alloc;                     // capacity in entries
    size_t len;                       // entries in use
    const qstr_hash_t *hashes;        // one 8-bit hash per entry
    const qstr_len_t *lengths;        // one 8-bit length per entry
    const char *qstrs[];              // zero-terminated texts, one per entry
} qstr_pool_t;

// Every read-only name by the 32-bit hash of its text (qstr_compute_hash32): numbers in
// open addressing over 2^xo_qstr_const_index_bits slots (at least three per name), probed
// linearly from qstr_const_index_slot; 0 is an empty slot. Made with the pools at build
// time, so that a lookup need not bisect the sorted pool and scan the static one.
extern const uint16_t xo_qstr_const_index[];
extern const unsigned xo_qstr_const_index_bits;

// The slot of xo_qstr_const_index where a text of 32-bit hash [h32] is first sought.
static inline size_t qstr_const_index_slot(uint32_t h32) {
    return (uint32_t)(h32 * 0x9E3779B1u) >> (32 - xo_qstr_const_index_bits);
}

// The 217 fixed names, numbers 0 to 216 (not sorted).
extern const qstr_pool_t xo_qstr_const_pool_static;
// Every other build-time name, numbers from 217 on, sorted by bytes.
extern const qstr_pool_t xo_qstr_const_pool;

// Makes the read-only pools the whole chain and forgets the current text chunk. Called at
// every interpreter start; the heap pools of the previous run are garbage by then.
void qstr_init();
// The same as qstr_init, called when a run ends, so no stale heap pool is ever reached.
void qstr_reset();

// Returns the 8-bit hash of [len] bytes at [data] (never 0).
qstr_hash_t qstr_compute_hash(const byte *data, size_t len);
// Returns the hash of a text made of a first part whose hash is [prefix] (other than 1,
// which stands for two running states) followed by the [len] bytes at [data]: the same as
// qstr_compute_hash over the whole text, in time for [len] bytes only.
qstr_hash_t qstr_compute_hash_more(qstr_hash_t prefix, const byte *data, size_t len);

// Returns the 32-bit hash of [len] bytes at [data]: the interned-string recurrence with
// all 32 bits kept. Its low 8 bits are qstr_compute_hash's result, before the rule that
// turns 0 into 1.
uint32_t qstr_compute_hash32(const byte *data, size_t len);

// Returns the number of the [len] bytes at [str], or XO_QSTRnull when not interned. Never
// allocates.
qstr qstr_find_strn(const char *str, size_t len);
// Returns the number of the [len] bytes at [str], interning them first if needed. Raises
// RuntimeError "name too long" beyond 255 bytes and MemoryError when the heap is exhausted
// (the pools stay consistent and the string stays un-interned).
qstr qstr_from_strn(const char *str, size_t len);
// qstr_from_strn for the zero-terminated [str].
qstr qstr_from_str(const char *str);

// The 8-bit hash of [q]. [q] must be a number that exists.
qstr_hash_t qstr_hash(qstr q);
// The length in bytes of [q].
size_t qstr_len(qstr q);
// The zero-terminated text of [q].
const char *qstr_str(qstr q);
// The text of [q]; its length goes to [*len].
const byte *qstr_data(qstr q, size_t *len);
