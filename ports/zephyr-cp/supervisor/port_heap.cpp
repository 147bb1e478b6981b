// The supervisor heap: a TLSF allocator over the board's RAM regions, the platform allocator
// behind it, under one mutex.
#include "supervisor/port_heap.h"

#include <cstdint>

#include "lib/tlsf/tlsf.h"
#include "sim/sim_kernel.h"
#include "supervisor/port_heap_regions.h"

// Invariant: `heap` is null until the first pool is made; pools[i] is the pool over
// ram_bounds[i] or null; tlsf_heap_used is the sum of the block sizes handed out by TLSF.
// A block is TLSF's exactly when it lies in one of the pools' regions; every other block
// came from the platform allocator. All of it is guarded by heap_mutex, since the USB
// stack's thread allocates as well as the main thread.
static sim_mutex_t heap_mutex = SIM_MUTEX_INITIALIZER;
static bool heap_ready;
static sim_ram_region_t ram_bounds[SIM_RAM_REGION_COUNT];
static tlsf_t heap;
static tlsf_pool_t pools[SIM_RAM_REGION_COUNT];
static unsigned valid_pool_count;
static size_t tlsf_heap_used;

// Waits for the heap. Only an interrupt handler (which must not use this heap) can fail to
// get it, while another context holds it.
[[nodiscard]] static bool lock(void) { return sim_mutex_lock(&heap_mutex, SIM_FOREVER) == 0; }
static void unlock(void) { (void)sim_mutex_unlock(&heap_mutex); }

static bool in_region(const sim_ram_region_t &r, const void *ptr) {
    return (const uint8_t *)ptr >= r.begin && (const uint8_t *)ptr < r.end;
}

static bool in_pool(const void *ptr) {
    for (unsigned i = 0; i < SIM_RAM_REGION_COUNT; i++) {
        if (pools[i] != nullptr && in_region(ram_bounds[i], ptr)) {
            return true;
        }
    }
    return false;
}

static void add_region(unsigned i, const void *probe) {
    sim_ram_region_t r = ram_bounds[i];
    size_t size = (size_t)(r.end - r.begin);
    if (size < 1024) {
        sim_printk("Skipping region because the linker filled it up.\n");
        return;
    }
    if (in_region(r, probe)) {
        // The platform allocator owns it; its blocks are told apart by lying outside the
        // pools, so the bounds need not be kept.
        sim_printk("Skipping region because Zephyr malloc is within bounds\n");
        return;
    }
    sim_printk("Init heap at %p - %p with size %d\n", (void *)r.begin, (void *)r.end, (int)size);
    if (heap == nullptr) {
        heap = tlsf_create_with_pool(r.begin, size);
        pools[i] = heap != nullptr ? tlsf_get_pool(heap) : nullptr;
    } else {
        pools[i] = tlsf_add_pool(heap, r.begin, size);
    }
    valid_pool_count += pools[i] != nullptr;
}

void port_heap_init_regions(const sim_ram_region_t *regions, unsigned count) {
    if (!lock()) {
        return;
    }
    if (!heap_ready) {
        heap_ready = true;
        // Where the platform allocator's arena lies: a region holding it is not ours.
        void *probe = sim_malloc(32);
        sim_free(probe);
        for (unsigned i = 0; i < count && i < SIM_RAM_REGION_COUNT; i++) {
            ram_bounds[i] = regions[i];
            add_region(i, probe);
        }
    }
    unlock();
}

void port_heap_init(void) {
    sim_ram_region_t regions[SIM_RAM_REGION_COUNT];
    for (unsigned i = 0; i < SIM_RAM_REGION_COUNT; i++) {
        regions[i] = sim_ram_region(i);
    }
    port_heap_init_regions(regions, SIM_RAM_REGION_COUNT);
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;  // all RAM of this board is reachable by its bus masters
    if (!lock()) {
        return nullptr;
    }
    void *ptr = valid_pool_count > 0 ? tlsf_malloc(heap, size) : nullptr;
    if (ptr != nullptr) {
        tlsf_heap_used += tlsf_block_size(ptr);
    } else {
        ptr = sim_malloc(size);
    }
    unlock();
    return ptr;
}

// A block outside every pool goes back to the platform allocator, whether or not its arena
// is one of the regions: a fallback block handed to TLSF would corrupt the pools.
void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    if (!lock()) {
        sim_printk("port_free from interrupt context: %p leaked\n", ptr);
        return;
    }
    if (in_pool(ptr)) {
        tlsf_heap_used -= tlsf_block_size(ptr);
        tlsf_free(heap, ptr);
    } else {
        sim_free(ptr);
    }
    unlock();
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (!lock()) {
        return nullptr;
    }
    void *moved;
    if (in_pool(ptr)) {
        size_t before = tlsf_block_size(ptr);
        moved = tlsf_realloc(heap, ptr, size);
        if (moved != nullptr || size == 0) {
            tlsf_heap_used = tlsf_heap_used - before + tlsf_block_size(moved);
        }
    } else {
        moved = sim_realloc(ptr, size);
    }
    unlock();
    return moved;
}

size_t port_heap_get_largest_free_size(void) {
    if (!lock()) {
        return 0;
    }
    size_t largest = valid_pool_count > 0 ? tlsf_largest_free_size(heap) : 65536;
    unlock();
    return largest;
}
