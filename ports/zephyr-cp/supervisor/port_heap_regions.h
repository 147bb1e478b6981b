// Setting the supervisor heap up over given RAM regions (port_heap_init gives the board's).
#pragma once

#include "sim/sim_ram.h"

// Sets the supervisor heap up over the first [count] (at most SIM_RAM_REGION_COUNT) of
// [regions], in order, as port_heap_init does over the board's: a region under 1024 bytes
// is skipped, so is one that holds the platform allocator's arena, and each other one
// becomes a pool; each decision is a kernel-log line. Only the first call in a process has
// an effect.
void port_heap_init_regions(const sim_ram_region_t *regions, unsigned count);
