// The record of one attribute-cache entry, kept apart so that the interpreter state can
// embed the table (the probes and fills are in py/attrcache.h).
#pragma once

#include <cstdint>

#include "py/obj.h"

// What an entry of the attribute cache remembers about name [q] on objects of [type]:
// - XO_ATTR_CACHE_MEMBER: instances of the class [type] held [q] at slot [slot] of their
//   member map. Trusted only while the slot of the instance at hand holds that key, so it
//   needs no upkeep.
// - XO_ATTR_CACHE_CLASS: the class lookup through [type]'s bases answered [value] (bound
//   per [bind]) for an instance that does not hold [q] itself. Trusted only while
//   [version] equals the class version and the instance at hand still lacks [q].
// - XO_ATTR_CACHE_TYPE: an attribute load on the class object [type] itself answered
//   [value]; trusted while [version] equals the class version.
// - XO_ATTR_CACHE_NATIVE: the read-only method table of the built-in type [type] holds
//   [value] under [q]; such tables never change.
// [version] holds the low 16 bits of the class version (the cache is emptied when they
// wrap). The cache keeps no object alive: a trusted [value] is also held by the class dict
// it was found in.
typedef struct _xo_attr_cache_entry_t {
    const xo_obj_type_t *type;
    uint16_t q;
    uint16_t slot;
    xo_obj_t value;
    uint16_t version;
    uint8_t kind;
    uint8_t bind;
} xo_attr_cache_entry_t;

static_assert(sizeof(xo_attr_cache_entry_t) == 16, "an entry is 16 bytes: its index is a shift");

enum {
    XO_ATTR_CACHE_EMPTY = 0,
    XO_ATTR_CACHE_MEMBER,
    XO_ATTR_CACHE_CLASS,
    XO_ATTR_CACHE_TYPE,
    XO_ATTR_CACHE_NATIVE,
};

// How a cached answer fills dest[1]: nothing, the object looked at, or the type (a class
// method).
enum {
    XO_ATTR_CACHE_BIND_NONE = 0,
    XO_ATTR_CACHE_BIND_SELF,
    XO_ATTR_CACHE_BIND_TYPE,
};

#define XO_ATTR_CACHE_NO_SLOT (0xFFFF)
