// The flash driver of the simulated board: NOR flash devices, their page layout and the fixed regions.
#pragma once

#include <cstddef>
#include <cstdint>

// A device behaves as NOR flash: an erase sets every byte of whole pages to the erase
// value 0xFF, and a write can only clear bits (the stored byte becomes old AND new). In
// strict mode a write that would need a 0 -> 1 change writes nothing, fails with -XO_EIO
// and counts a violation with a kernel-log line: tests run strict so that any such write
// is a failure, never silent corruption. A device is kept in memory and, when it has a
// backing file, written through to that file at once, so that a process that dies (a
// pulled plug) leaves exactly the flash contents so far. Every operation takes the
// device's own lock, so any thread may call it.

// One run of equal pages in a device's layout.
struct sim_flash_pages_layout_t {
    size_t pages_count;
    size_t pages_size;
};

// Where page [index] lies.
struct sim_flash_page_info_t {
    uint32_t start_offset;
    size_t size;
    uint32_t index;
};

struct sim_flash_parameters_t {
    size_t write_block_size;  // smallest write unit: 1 byte here
    uint8_t erase_value;
};

// The operations faults can be injected into (sim_flash_fail_at).
enum sim_flash_op_t { SIM_FLASH_READ = 0, SIM_FLASH_WRITE = 1, SIM_FLASH_ERASE = 2, SIM_FLASH_OP_COUNT = 3 };

// Calls so far (failed ones included) and what they did.
struct sim_flash_stats_t {
    uint32_t calls[SIM_FLASH_OP_COUNT];  // indexed by sim_flash_op_t
    uint32_t pages_erased;
    uint32_t bytes_written;
    uint32_t violations;  // writes refused in strict mode
};

constexpr unsigned SIM_FLASH_MAX_LAYOUT = 4;

// How to make a device. [layout] runs from offset 0 (at least one); the device's size is
// their sum. [path] names the backing file, or null for a device in memory only: a missing
// file is created blank (all 0xFF); an existing one is used as it is (a longer one is used
// up to the device's size, a shorter one is extended with erased bytes).
struct sim_flash_config_t {
    const char *name;
    const char *path;
    sim_flash_pages_layout_t layout[SIM_FLASH_MAX_LAYOUT];
    unsigned layout_runs;
    bool has_api;  // false: a device without a flash driver interface
};

struct sim_flash_t;

// Makes a device from [config]. Returns it, or null (with a kernel-log line) when the
// layout is empty or the backing file cannot be used.
sim_flash_t *sim_flash_create(const sim_flash_config_t *config);

// Releases [dev] (its file keeps the contents). Null does nothing.
void sim_flash_destroy(sim_flash_t *dev);

// Returns whether [dev] is present and usable (false for null).
bool sim_flash_is_ready(const sim_flash_t *dev);

// Returns whether [dev] has a flash driver interface.
bool sim_flash_has_api(const sim_flash_t *dev);

// Returns the name [dev] was made with.
const char *sim_flash_name(const sim_flash_t *dev);

// Returns the number of pages of [dev].
size_t sim_flash_get_page_count(const sim_flash_t *dev);

// Fills [info] with page [index] of [dev]. Returns 0, or -XO_EINVAL past the last page.
[[nodiscard]] int sim_flash_get_page_info_by_idx(const sim_flash_t *dev, uint32_t index, sim_flash_page_info_t *info);

// Fills [info] with the page that holds byte [offset]. Returns 0, or -XO_EINVAL past the end.
[[nodiscard]] int sim_flash_get_page_info_by_offs(const sim_flash_t *dev, uint32_t offset, sim_flash_page_info_t *info);

// Returns the device's write unit and erase value.
const sim_flash_parameters_t *sim_flash_get_parameters(const sim_flash_t *dev);

// Copies [length] bytes at [offset] into [data]. Returns 0, -XO_EINVAL when the range is
// outside the device, -XO_EIO for an injected fault.
[[nodiscard]] int sim_flash_read(sim_flash_t *dev, uint32_t offset, void *data, size_t length);

// Programs [length] bytes of [data] at [offset] (NOR rules above). Returns 0, -XO_EINVAL
// outside the device, -XO_EIO for an injected fault, a strict-mode violation or a backing
// file that cannot be written.
[[nodiscard]] int sim_flash_write(sim_flash_t *dev, uint32_t offset, const void *data, size_t length);

// Erases [size] bytes at [offset], which must start and end on page boundaries. Returns 0,
// -XO_EINVAL for a range that is outside or not page-aligned, -XO_EIO for an injected fault
// or a backing file that cannot be written.
[[nodiscard]] int sim_flash_erase(sim_flash_t *dev, uint32_t offset, size_t size);

// Makes writes of [dev] strict (or lenient: old AND new, as the hardware does).
void sim_flash_set_strict(sim_flash_t *dev, bool strict);

// Makes the [nth] next call (1 = the very next) of operation [op] on [dev] fail with
// -XO_EIO without touching the flash; with [sticky] every later call of it fails too.
// [nth] 0 removes the fault of [op].
void sim_flash_fail_at(sim_flash_t *dev, sim_flash_op_t op, uint32_t nth, bool sticky);

// Makes the power of [dev] fail during the [changes]th next write or erase (1 = the very
// next): that write programs only its first half, that erase leaves the second half of
// its range garbled; it and every later write and erase fail with -XO_EIO without
// effect, until the next call. [changes] 0 restores the power. Reads keep working.
void sim_flash_cut_after(sim_flash_t *dev, uint32_t changes);

// Returns the counters of [dev].
sim_flash_stats_t sim_flash_stats(const sim_flash_t *dev);

// Sets the counters of [dev] back to 0.
void sim_flash_reset_stats(sim_flash_t *dev);

// The board's flash devices, in build order (the on-chip flash controller first, then the
// external NOR flash that holds the drive), and its fixed flash regions (partitions the
// firmware's image and data occupy). A fixed region is a record like the flash map's.
struct sim_flash_area_t {
    uint8_t id;
    uint32_t offset;
    size_t size;
    const sim_flash_t *device;
};

constexpr unsigned SIM_FLASH_MAX_DEVICES = 4;
constexpr unsigned SIM_FLASH_MAX_AREAS = 4;

// Sets the board's devices to [devices] ([count] of them, at most SIM_FLASH_MAX_DEVICES)
// and its fixed regions to [areas]. The caller keeps ownership. Call before the flash
// layer starts (the board entry, or a test).
void sim_flash_board_set(sim_flash_t *const *devices, unsigned count, const sim_flash_area_t *areas, unsigned area_count);

// The board as built: an on-chip flash controller of 2 MiB (8 pages of 8 KiB, then 32 KiB
// pages) entirely covered by the firmware's fixed region, and the external NOR flash of
// [size] bytes in [page_size] pages kept in file [drive_path]. Returns 0, or -XO_EIO when
// the drive file cannot be used.
[[nodiscard]] int sim_flash_board_init(const char *drive_path, size_t size, size_t page_size);

// Returns the board's device [index] in build order, or null past the last.
sim_flash_t *sim_flash_device(unsigned index);

// Returns the board's fixed region [index], or null past the last.
const sim_flash_area_t *sim_flash_fixed_area(unsigned index);
