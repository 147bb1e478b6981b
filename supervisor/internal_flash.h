// The flash layer the port provides: 512-byte blocks over the board's erase pages, with a page cache.
#pragma once

#include <cstdint>

// The layer takes the first usable flash device of the board (one not covered by a fixed
// region, with at least 64 KiB and 3 pages of equal pages from its start) and serves the
// region's pages but the last two as 512-byte blocks; the one before the last is the
// journal page, the last the scratch page. A rewrite of a block in a page that already
// holds data collects in a one-page RAM cache (from the supervisor heap), so a page is
// erased and rewritten once per flush, not once per block; a write into still-erased
// flash goes straight to it. Without RAM for the cache, the scratch page stands in for it.
// A page is erased only once its new image is complete in the scratch page and a record
// naming it is in the journal, so a power cut at any moment loses at most the writes not
// yet flushed: init completes a rewrite that a cut interrupted. Every call takes the
// layer's mutex (waiting without limit), so the main thread and the USB stack's thread may
// call in any order. Results: 0 success, 1 failure. Diagnostics go to the kernel log.

// Finds the flash and sets the layer up, completing a page rewrite that a power cut
// interrupted; only the first call has an effect. With no usable flash the block count
// stays 0.
void supervisor_flash_init(void);

// Returns 512.
uint32_t supervisor_flash_get_block_size(void);

// Returns the number of blocks of the volume (0 without flash).
uint32_t supervisor_flash_get_block_count(void);

// Copies [count] blocks from block [block] on into [dest], the cached page's current
// contents included. Fails for a block past the end or a flash read error.
[[nodiscard]] uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count);

// Writes [count] blocks from [src] to block [block] on. Fails for a block past the end or
// a flash error; blocks before the failing one are written (or cached).
[[nodiscard]] uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count);

// Writes the cached page to flash and keeps the cache. A failure leaves the cached data
// in place for the next try.
[[nodiscard]] uint32_t port_internal_flash_flush(void);

// Writes the cached page to flash and frees the RAM cache. When the write fails the cache
// is kept (it holds the only copy of the data) and 1 is returned. Logs the flash writes
// and erases since the board started when they changed since the last such line (always
// the first time): "flash: W writes (B bytes), E erases since the board started".
[[nodiscard]] uint32_t supervisor_flash_release_cache(void);

// Forgets the flash found by supervisor_flash_init, freeing the cache without writing it,
// so that the next init looks again. For tests that change the board's flash.
void supervisor_flash_deinit(void);
