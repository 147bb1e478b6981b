// The disk-access layer of the simulated board: named disks with their operations.
#pragma once

#include <cstdint>

// A driver registers a disk under a name; the USB mass-storage class (on the USB stack's
// thread) reaches it by that name. Results: 0, or a negative error number.

// Status of a disk.
enum : int {
    SIM_DISK_STATUS_OK = 0x00,
    SIM_DISK_STATUS_UNINIT = 0x01,
    SIM_DISK_STATUS_NOMEDIA = 0x02,
    SIM_DISK_STATUS_WR_PROTECT = 0x04,
};

// Control commands; [buffer] receives a uint32_t answer for the GET commands.
enum : uint8_t {
    SIM_DISK_IOCTL_GET_SECTOR_COUNT = 1,
    SIM_DISK_IOCTL_GET_SECTOR_SIZE = 2,
    SIM_DISK_IOCTL_GET_ERASE_BLOCK_SZ = 4,
    SIM_DISK_IOCTL_CTRL_SYNC = 5,
};

struct sim_disk_ops_t {
    int (*init)(void);
    int (*status)(void);  // a SIM_DISK_STATUS_ value
    int (*read)(uint8_t *buffer, uint32_t start_sector, uint32_t count);
    int (*write)(const uint8_t *buffer, uint32_t start_sector, uint32_t count);
    int (*ioctl)(uint8_t cmd, void *buffer);
};

constexpr unsigned SIM_DISK_MAX = 4;

// Registers the disk [name] (kept by the caller) with [ops]. Returns 0, -XO_EEXIST for a
// name taken already, -XO_ENOMEM when the table is full.
[[nodiscard]] int sim_disk_register(const char *name, const sim_disk_ops_t *ops);

// Returns the operations of disk [name], or null when no such disk is registered.
const sim_disk_ops_t *sim_disk_find(const char *name);

// Removes every disk (for tests).
void sim_disk_unregister_all(void);
