// The internal drive: periodic flush and the flush before and after each run.
#include "supervisor/shared/filesystem.h"

#include <atomic>

#include "supervisor/internal_flash.h"
#include "supervisor/shared/flash.h"

// The countdown is written by the tick and by the main thread, the request set by the tick
// and cleared by the main thread: single words, relaxed.
static std::atomic<uint32_t> filesystem_flush_interval_ms{FILESYSTEM_FLUSH_INTERVAL_MS};
static std::atomic<bool> filesystem_flush_requested;

void filesystem_tick(void) {
    uint32_t left = filesystem_flush_interval_ms.load(std::memory_order_relaxed);
    if (left > 1) {
        filesystem_flush_interval_ms.store(left - 1, std::memory_order_relaxed);
        return;
    }
    filesystem_flush_requested.store(true, std::memory_order_relaxed);
    filesystem_flush_interval_ms.store(FILESYSTEM_FLUSH_INTERVAL_MS, std::memory_order_relaxed);
}

void filesystem_background(void) {
    if (!filesystem_flush_requested.load(std::memory_order_relaxed)) {
        return;
    }
    filesystem_flush_interval_ms.store(FILESYSTEM_FLUSH_INTERVAL_MS, std::memory_order_relaxed);
    filesystem_flush_requested.store(false, std::memory_order_relaxed);
    // A failed flush leaves the drive dirty, and the tick asks again a second later.
    (void)supervisor_flash_flush();
}

void filesystem_flush(void) {
    filesystem_flush_interval_ms.store(FILESYSTEM_FLUSH_INTERVAL_MS, std::memory_order_relaxed);
    filesystem_flush_requested.store(false, std::memory_order_relaxed);  // done right here
    (void)supervisor_flash_flush();
    // A cache that cannot be written stays (it holds the only copy); the next flush retries.
    (void)supervisor_flash_release_cache();
}
