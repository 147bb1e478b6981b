// Test fixture of the flash layer: a strict simulated flash as the board's only device.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/sim_flash.h"
#include "supervisor/internal_flash.h"
#include "supervisor/port_heap.h"

// Starts the flash layer over a fresh strict device of [pages] pages of [page_size] bytes
// (kept in memory, or in [path]); stops it and frees the device at the end.
class FlashBoard {
  public:
    FlashBoard(size_t page_size, size_t pages, const char *path = nullptr)
        : config{"drive", path, {{pages, page_size}}, 1, true} {
        port_heap_init();
        attach();
    }
    ~FlashBoard() {
        EXPECT_EQ(sim_flash_stats(dev).violations, 0u) << "a write set bits of programmed flash";
        release_heap();
        supervisor_flash_deinit();
        sim_flash_board_set(nullptr, 0, nullptr, 0);
        sim_flash_destroy(dev);
    }
    FlashBoard(const FlashBoard &) = delete;
    FlashBoard &operator=(const FlashBoard &) = delete;

    // Pulls the plug: the layer forgets its cache unwritten and starts again on the flash
    // as it is.
    void power_cut() {
        supervisor_flash_deinit();
        supervisor_flash_init();
    }

    // Powers the board off and on again with a drive file that the host may have changed
    // meanwhile: the device is made again from its file.
    void power_cycle() {
        supervisor_flash_deinit();
        EXPECT_EQ(sim_flash_stats(dev).violations, 0u);
        sim_flash_destroy(dev);
        attach();
    }

    // Takes the whole supervisor heap (and the platform allocator behind it), so the layer
    // must work without its RAM cache.
    void exhaust_heap() {
        for (size_t size = 1 << 20; size >= 8; size /= 2) {
            while (void *p = port_malloc(size, false)) {
                held.push_back(p);
            }
        }
    }
    void release_heap() {
        for (void *p : held) {
            port_free(p);
        }
        held.clear();
    }

    sim_flash_config_t config;
    sim_flash_t *dev;
    std::vector<void *> held;

  private:
    void attach() {
        dev = sim_flash_create(&config);
        sim_flash_set_strict(dev, true);
        sim_flash_board_set(&dev, 1, nullptr, 0);
        supervisor_flash_deinit();
        supervisor_flash_init();
    }
};

// The 512 bytes a write with [tag] puts into [block]: different for every (tag, block).
inline std::vector<uint8_t> block_pattern(uint32_t tag, uint32_t block) {
    std::vector<uint8_t> data(512);
    uint32_t x = tag * 2654435761u ^ (block + 1) * 40503u;
    for (auto &b : data) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
    }
    std::memcpy(data.data(), &tag, 4);
    return data;
}

inline std::vector<uint8_t> read_block(uint32_t block) {
    std::vector<uint8_t> data(512);
    EXPECT_EQ(supervisor_flash_read_blocks(data.data(), block, 1), 0u) << "block " << block;
    return data;
}
