// The RAM regions: two anonymous mappings made once.
#include "sim/sim_ram.h"

#include <pthread.h>
#include <sys/mman.h>

#include "sim/sim_log.h"

// Preferred addresses, clear of the program image below and of the shared libraries and
// sanitizer shadow areas of a 32-bit process.
static const uintptr_t preferred[SIM_RAM_REGION_COUNT] = {0x62000000u, 0x68000000u};
static const size_t sizes[SIM_RAM_REGION_COUNT] = {SIM_RAM_ONCHIP_SIZE, SIM_RAM_SDRAM_SIZE};

static pthread_once_t ram_once = PTHREAD_ONCE_INIT;
static sim_ram_region_t regions[SIM_RAM_REGION_COUNT];

static uint8_t *map_region(uintptr_t where, size_t size) {
    void *p = mmap((void *)where, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                   -1, 0);
    if (p == MAP_FAILED || (uintptr_t)p != where) {
        if (p != MAP_FAILED) {
            munmap(p, size);  // an old kernel took the address as a hint only
        }
        p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    return p == MAP_FAILED ? nullptr : (uint8_t *)p;
}

static void map_regions(void) {
    for (unsigned i = 0; i < SIM_RAM_REGION_COUNT; i++) {
        uint8_t *begin = map_region(preferred[i], sizes[i]);
        if (begin == nullptr) {
            sim_printk("ram: cannot map region %u of %u bytes\n", i, (unsigned)sizes[i]);
            continue;
        }
        regions[i].begin = begin;
        regions[i].end = begin + sizes[i];
    }
}

sim_ram_region_t sim_ram_region(unsigned index) {
    pthread_once(&ram_once, map_regions);
    if (index >= SIM_RAM_REGION_COUNT) {
        return sim_ram_region_t{nullptr, nullptr};
    }
    return regions[index];
}
