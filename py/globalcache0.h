// The record of one global-name cache entry, kept apart so that the interpreter state can
// embed the table (the probes and fills are in py/globalcache.h).
#pragma once

#include <cstdint>

#include "py/obj.h"

// What an entry of the global-name cache remembers about interned name [q] in the globals
// map [map_tag] (its address, as a number):
// - [pos]: the slot that last held [q]. Trusted only while that slot holds the key, so
//   moves, deletions and freed maps need no upkeep.
// - [start]: where the probe for [q] begins in a hash table of [alloc] slots. It depends on
//   nothing but the name's hash and the table size, so a map of that size can be probed
//   again from there without hashing, whatever it holds now.
// - [builtin]: what the built-in names gave for [q] when the globals lacked it (null when
//   not known). Those names never change while no override dict exists, and their values
//   are constant objects, so the entry keeps nothing alive.
typedef struct _xo_global_cache_entry_t {
    uintptr_t map_tag;
    uint16_t q;
    uint16_t pos;
    uint16_t alloc;
    uint16_t start;
    xo_obj_t builtin;
} xo_global_cache_entry_t;

static_assert(sizeof(xo_global_cache_entry_t) == 16, "an entry is 16 bytes: its index is a shift");
