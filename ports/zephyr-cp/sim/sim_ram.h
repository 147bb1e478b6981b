// The board's RAM regions that the supervisor heap may use.
#pragma once

#include <cstddef>
#include <cstdint>

// Two regions, mapped once on first use and never released: the free on-chip RAM after the
// firmware's static data, and the free external SDRAM after the display buffers. They are
// placed at fixed addresses when the host has them free (so addresses, and with them
// identity hashes, repeat from run to run), elsewhere otherwise. Contents start zeroed.
constexpr unsigned SIM_RAM_REGION_COUNT = 2;
constexpr unsigned SIM_RAM_ONCHIP = 0;
constexpr unsigned SIM_RAM_SDRAM = 1;
constexpr size_t SIM_RAM_ONCHIP_SIZE = 1024 * 1024;
constexpr size_t SIM_RAM_SDRAM_SIZE = 32 * 1024 * 1024;

struct sim_ram_region_t {
    uint8_t *begin;
    uint8_t *end;
};

// Returns region [index] (SIM_RAM_ONCHIP or SIM_RAM_SDRAM); an empty region (begin ==
// end) for any other index or when the host refused the memory. Thread-safe.
sim_ram_region_t sim_ram_region(unsigned index);
