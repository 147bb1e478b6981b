// TLSF: a two-level segregated-fit allocator over caller-supplied memory pools.
#pragma once

#include <cstddef>

// Allocation, release and resizing take constant time: free blocks sit in one of
// FL x SL lists indexed by size class, found through two levels of bitmaps with one
// find-first-set each. The first level is the power of two of the size; the second splits
// each power of two into 32 equal steps. A request is rounded up to the next class boundary
// before the search, so any block in the class found fits without walking the list
// ("good fit"). Blocks are 8-byte aligned; neighbours that are both free are always merged.
//
// Not thread-safe: callers serialise access to one allocator.

typedef void *tlsf_t;       // an allocator (its control record)
typedef void *tlsf_pool_t;  // a pool added to an allocator

// Returns the bytes of the control record that tlsf_create places at the start of its memory.
size_t tlsf_size(void);

// Returns the alignment of every block handed out (8).
size_t tlsf_align_size(void);

// Returns the smallest and largest block payload the allocator manages.
size_t tlsf_block_size_min(void);
size_t tlsf_block_size_max(void);

// Returns the bytes of a pool that never become payload (its first header and end marker).
size_t tlsf_pool_overhead(void);

// Returns the bytes of bookkeeping in front of each block.
size_t tlsf_alloc_overhead(void);

// Makes an allocator with no pools whose control record occupies the first tlsf_size()
// bytes of [mem] (aligned to a pointer). Returns it, or null when [mem] is misaligned.
tlsf_t tlsf_create(void *mem);

// Makes an allocator in the first bytes of [mem] and adds the rest of its [bytes] as the
// first pool. Returns it, or null when the memory cannot hold both.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes);

// Returns the pool that tlsf_create_with_pool added to [tlsf].
tlsf_pool_t tlsf_get_pool(tlsf_t tlsf);

// Adds [bytes] of [mem] to [tlsf] as a pool (trimmed to the block alignment; a pool larger
// than tlsf_block_size_max() plus the overhead only uses that much). Returns the pool, or
// null when the memory is too small to hold one block.
tlsf_pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);

// Returns a block of at least [size] bytes from [tlsf], or null when [size] is 0 or no free
// block fits.
void *tlsf_malloc(tlsf_t tlsf, size_t size);

// Returns the block [ptr] resized to at least [size] bytes, keeping its contents up to the
// smaller size: in place when the block or its free neighbour allows, else moved. A null
// [ptr] allocates; a [size] of 0 frees [ptr] and returns null. On failure returns null and
// [ptr] is unchanged.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size);

// Returns block [ptr] of [tlsf] to its pool, merging it with free neighbours. Null does
// nothing.
void tlsf_free(tlsf_t tlsf, void *ptr);

// Returns the usable size of block [ptr] (at least what was asked for); 0 for null.
size_t tlsf_block_size(void *ptr);

// Returns the largest [size] for which tlsf_malloc(tlsf, size) succeeds now: the lower
// bound of the largest non-empty size class (a free block above that bound cannot be handed
// out whole, because requests are rounded up to the next class before the search). 0 when
// nothing is free.
size_t tlsf_largest_free_size(tlsf_t tlsf);

// Calls [walker] for every block of [pool] in address order with its payload address, size
// and whether it is in use.
typedef void (*tlsf_walker)(void *ptr, size_t size, bool used, void *user);
void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker walker, void *user);

// Checks the free lists and bitmaps of [tlsf] (tlsf_check) or the block chain of [pool]
// (tlsf_check_pool). Returns the number of inconsistencies found, 0 when sound.
int tlsf_check(tlsf_t tlsf);
int tlsf_check_pool(tlsf_pool_t pool);
