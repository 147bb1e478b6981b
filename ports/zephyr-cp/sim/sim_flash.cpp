// Simulated NOR flash devices: memory images written through to their files, with faults.
#include "sim/sim_flash.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/xoerrno.h"
#include "sim/sim_log.h"

// Simulates flash devices as memory images, optionally backed by a file, and keeps the table of
// the board's devices and areas. Reads come from the image; writes and erases change the image
// first and then copy the changed range to the file. Each of these calls takes the device's lock,
// counts itself, and passes the injected fault, then the range check, and for changes the
// simulated power cut, before it touches data. The geometry is fixed at creation, so the page
// lookups need no lock and can run while it is held. sim_flash_board_init has to run before the
// device and area lookups find anything.
struct fault_t {
    uint32_t countdown;  // calls until the fault fires; 0 = none armed
    bool sticky;
    bool fired;  // a sticky fault that fired keeps failing
};

// Invariant: `image` holds `size` bytes, the device's whole contents; when `fd` >= 0 the
// file holds the same bytes (every change is written through before the call returns).
// Everything below `lock` changes only under it.
struct sim_flash_t {
    pthread_mutex_t lock;
    char name[32];
    sim_flash_pages_layout_t layout[SIM_FLASH_MAX_LAYOUT];
    unsigned layout_runs;
    size_t page_count;
    size_t size;
    // Only reported through sim_flash_has_api; the operations here do not depend on it.
    bool has_api;
    sim_flash_parameters_t parameters;
    uint8_t *image;
    int fd;
    // When false, a write that would need a 0 -> 1 change is not refused: the bit just stays 0.
    bool strict;
    sim_flash_stats_t stats;
    // One independent fault per kind of operation, indexed by sim_flash_op_t.
    fault_t faults[SIM_FLASH_OP_COUNT];
    uint32_t power_left;  // changes until the power goes (0: never); see sim_flash_cut_after
    // Set by the change that the cut tears, and kept until sim_flash_cut_after is called again.
    // Reads do not look at it.
    bool power_gone;
};

// Loads up to [size] bytes from the start of the file. Returns false only for a read error; the
// caller must have filled the image with erased bytes, because a short file leaves the rest as it
// was.
static bool read_file(int fd, uint8_t *image, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = pread(fd, image + done, size - done, (off_t)done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;  // a short file: the rest stays erased
        }
        done += (size_t)got;
    }
    return true;
}

static bool write_file(int fd, const uint8_t *data, size_t length, size_t offset) {
    size_t done = 0;
    while (done < length) {
        ssize_t put = pwrite(fd, data + done, length - done, (off_t)(offset + done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as a failure too, since repeating it could loop for ever.
        if (put <= 0) {
            return false;
        }
        done += (size_t)put;
    }
    return true;
}

// Opens the backing file and loads it; extends a short file with erased bytes.
static bool attach_file(sim_flash_t *dev, const char *path) {
    // The descriptor goes into the device at once, so after a failure further down
    // sim_flash_destroy closes it.
    dev->fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (dev->fd < 0) {
        sim_printk("flash %s: cannot open %s\n", dev->name, path);
        return false;
    }
    struct stat st;
    if (fstat(dev->fd, &st) != 0 || !read_file(dev->fd, dev->image, dev->size)) {
        sim_printk("flash %s: cannot read %s\n", dev->name, path);
        return false;
    }
    // A file of 100 bytes behind a 4096-byte device gets 3996 erased bytes at offset 100. A file
    // longer than the device keeps its surplus, which is not used.
    if ((size_t)st.st_size < dev->size) {
        size_t have = (size_t)st.st_size;
        if (!write_file(dev->fd, dev->image + have, dev->size - have, have)) {
            sim_printk("flash %s: cannot extend %s\n", dev->name, path);
            return false;
        }
    }
    return true;
}

sim_flash_t *sim_flash_create(const sim_flash_config_t *config) {
    size_t size = 0, pages = 0;
    for (unsigned i = 0; i < config->layout_runs && i < SIM_FLASH_MAX_LAYOUT; i++) {
        size += config->layout[i].pages_count * config->layout[i].pages_size;
        pages += config->layout[i].pages_count;
    }
    if (pages == 0 || size == 0) {
        sim_printk("flash %s: empty layout\n", config->name);
        return nullptr;
    }
    // Zeroed memory means no fault armed, no power cut pending, strict mode off and all counters
    // at 0.
    sim_flash_t *dev = (sim_flash_t *)std::calloc(1, sizeof(sim_flash_t));
    uint8_t *image = (uint8_t *)std::malloc(size);
    // free accepts null, so this covers either allocation failing.
    if (dev == nullptr || image == nullptr) {
        std::free(dev);
        std::free(image);
        return nullptr;
    }
    pthread_mutex_init(&dev->lock, nullptr);
    std::snprintf(dev->name, sizeof dev->name, "%s", config->name != nullptr ? config->name : "flash");
    dev->layout_runs = config->layout_runs < SIM_FLASH_MAX_LAYOUT ? config->layout_runs : SIM_FLASH_MAX_LAYOUT;
    std::memcpy(dev->layout, config->layout, sizeof dev->layout);
    dev->page_count = pages;
    dev->size = size;
    dev->has_api = config->has_api;
    dev->parameters = {1, 0xFF};
    dev->image = image;
    // The zero from calloc would be a valid descriptor, which sim_flash_destroy would close.
    dev->fd = -1;
    // Must come before attach_file, which relies on erased bytes wherever the file is short.
    std::memset(image, 0xFF, size);
    if (config->path != nullptr && !attach_file(dev, config->path)) {
        sim_flash_destroy(dev);
        return nullptr;
    }
    return dev;
}

// Accepts null, which sim_flash_board_init uses when only one device was made. Nobody may still be
// using the device, as its lock goes too.
void sim_flash_destroy(sim_flash_t *dev) {
    if (dev == nullptr) {
        return;
    }
    if (dev->fd >= 0) {
        close(dev->fd);
    }
    pthread_mutex_destroy(&dev->lock);
    std::free(dev->image);
    std::free(dev);
}

bool sim_flash_is_ready(const sim_flash_t *dev) { return dev != nullptr; }

bool sim_flash_has_api(const sim_flash_t *dev) { return dev != nullptr && dev->has_api; }

const char *sim_flash_name(const sim_flash_t *dev) { return dev->name; }

size_t sim_flash_get_page_count(const sim_flash_t *dev) { return dev->page_count; }

// Walks the runs, with `start` and `first` as the offset and index where the current run begins.
// With runs of 8 pages of 8 KiB and 62 of 32 KiB, index 10 skips the first run (start 65536, first
// 8) and gives offset 65536 + 2 * 32768 = 131072.
int sim_flash_get_page_info_by_idx(const sim_flash_t *dev, uint32_t index, sim_flash_page_info_t *info) {
    uint32_t start = 0, first = 0;
    for (unsigned i = 0; i < dev->layout_runs; i++) {
        const sim_flash_pages_layout_t &run = dev->layout[i];
        if (index < first + run.pages_count) {
            *info = {(uint32_t)(start + (index - first) * run.pages_size), run.pages_size, index};
            return 0;
        }
        start += (uint32_t)(run.pages_count * run.pages_size);
        first += (uint32_t)run.pages_count;
    }
    return -XO_EINVAL;
}

int sim_flash_get_page_info_by_offs(const sim_flash_t *dev, uint32_t offset, sim_flash_page_info_t *info) {
    uint32_t start = 0, first = 0;
    for (unsigned i = 0; i < dev->layout_runs; i++) {
        const sim_flash_pages_layout_t &run = dev->layout[i];
        size_t run_size = run.pages_count * run.pages_size;
        // `offset` is never below `start` here, because an offset inside an earlier run has
        // already returned. For the on-chip layout, offset 100000 lies 34464 bytes into the second
        // run: page 1 of that run, so index 9, starting at 98304.
        if (offset - start < run_size) {
            uint32_t in_run = (uint32_t)((offset - start) / run.pages_size);
            *info = {(uint32_t)(start + in_run * run.pages_size), run.pages_size, first + in_run};
            return 0;
        }
        start += (uint32_t)run_size;
        first += (uint32_t)run.pages_count;
    }
    return -XO_EINVAL;
}

const sim_flash_parameters_t *sim_flash_get_parameters(const sim_flash_t *dev) { return &dev->parameters; }

static bool in_device(const sim_flash_t *dev, uint32_t offset, size_t length) {
    // Subtracting instead of adding offset and length keeps a huge length from wrapping round. A
    // zero length at the very end of the device passes.
    return offset <= dev->size && length <= dev->size - offset;
}

// Counts a call of [op] and says whether an injected fault makes it fail. Under the lock.
static bool count_and_fault(sim_flash_t *dev, sim_flash_op_t op) {
    // Counted before any check, so calls that fail are in the statistics as well.
    dev->stats.calls[op]++;
    fault_t &f = dev->faults[op];
    if (f.fired) {
        return true;
    }
    // Armed with 3, the first two calls leave 2 and 1 and pass; the third reaches 0 and fails. A
    // fault that is not sticky is then disarmed, because 0 means none.
    if (f.countdown == 0 || --f.countdown > 0) {
        return false;
    }
    f.fired = f.sticky;
    return true;
}

int sim_flash_read(sim_flash_t *dev, uint32_t offset, void *data, size_t length) {
    pthread_mutex_lock(&dev->lock);
    int rc = 0;
    // The fault comes before the range check, so a call with a bad range also moves the countdown.
    if (count_and_fault(dev, SIM_FLASH_READ)) {
        rc = -XO_EIO;
    } else if (!in_device(dev, offset, length)) {
        rc = -XO_EINVAL;
    } else {
        std::memcpy(data, dev->image + offset, length);
    }
    pthread_mutex_unlock(&dev->lock);
    return rc;
}

// Returns the first byte of a write that would need a 0 -> 1 change, or [length] if none.
static size_t first_violation(const uint8_t *stored, const uint8_t *data, size_t length) {
    for (size_t i = 0; i < length; i++) {
        // Finds bits set in the data but clear in the flash: stored 0xF0 accepts 0x30, but 0x3C
        // would need bits 0x0C raised.
        if ((uint8_t)(data[i] & ~stored[i]) != 0) {
            return i;
        }
    }
    return length;
}

// Clears bits in the image as NOR flash does, then writes the result to the file. The caller holds
// the lock and has checked the range.
static int program(sim_flash_t *dev, uint32_t offset, const uint8_t *data, size_t length) {
    uint8_t *stored = dev->image + offset;
    // The whole range is checked before the first byte changes, so a refused write leaves image
    // and file as they were.
    if (dev->strict) {
        size_t bad = first_violation(stored, data, length);
        if (bad < length) {
            dev->stats.violations++;
            sim_printk("flash %s: strict: write at 0x%08x sets bits of programmed byte 0x%08x (%02x -> %02x)\n",
                       dev->name, (unsigned)offset, (unsigned)(offset + bad), stored[bad], data[bad]);
            return -XO_EIO;
        }
    }
    for (size_t i = 0; i < length; i++) {
        // Programming can only clear bits: 0x3C written over 0xF0 leaves 0x30.
        stored[i] &= data[i];
    }
    dev->stats.bytes_written += (uint32_t)length;
    // Writes the stored bytes, not the caller's data, since the two differ wherever a bit was
    // already 0.
    if (dev->fd >= 0 && !write_file(dev->fd, stored, length, offset)) {
        return -XO_EIO;
    }
    return 0;
}

enum power_t { POWER_ON, POWER_FAILING, POWER_GONE };

// Counts a change towards the power cut: POWER_FAILING for the change the cut tears,
// POWER_GONE for every one after it. Under the lock.
static power_t power_state(sim_flash_t *dev) {
    if (dev->power_gone) {
        return POWER_GONE;
    }
    // With 3 changes set, the first two go through, the third is torn and later ones do nothing.
    // Callers ask only after the fault and range checks, so changes refused there do not count.
    if (dev->power_left == 0 || --dev->power_left > 0) {
        return POWER_ON;
    }
    dev->power_gone = true;
    return POWER_FAILING;
}

int sim_flash_write(sim_flash_t *dev, uint32_t offset, const void *data, size_t length) {
    pthread_mutex_lock(&dev->lock);
    int rc;
    if (count_and_fault(dev, SIM_FLASH_WRITE)) {
        rc = -XO_EIO;
    } else if (!in_device(dev, offset, length)) {
        rc = -XO_EINVAL;
    } else if (power_t power = power_state(dev); power != POWER_ON) {
        // The torn half goes through program, strict check included, but the call fails whatever
        // program returns. After the cut is complete, the data stays untouched.
        if (power == POWER_FAILING) {
            (void)program(dev, offset, (const uint8_t *)data, length / 2);  // torn: its first half
        }
        rc = -XO_EIO;
    } else {
        rc = program(dev, offset, (const uint8_t *)data, length);
    }
    pthread_mutex_unlock(&dev->lock);
    return rc;
}

// Returns whether [offset] is the start of a page (or the device's end).
static bool on_page_boundary(const sim_flash_t *dev, uint32_t offset) {
    sim_flash_page_info_t info;
    // The end of the device belongs to no page, so the lookup would reject it, yet an erase may
    // end there.
    if (offset == dev->size) {
        return true;
    }
    return sim_flash_get_page_info_by_offs(dev, offset, &info) == 0 && info.start_offset == offset;
}

static uint32_t pages_in(const sim_flash_t *dev, uint32_t offset, size_t size) {
    uint32_t count = 0;
    sim_flash_page_info_t info;
    // Steps by the size of the page just looked up, so a range may cross runs: on the on-chip
    // layout, 40960 bytes from 57344 are one 8 KiB page and one 32 KiB page, so 2.
    for (uint32_t at = offset; at < offset + size; at += (uint32_t)info.size, count++) {
        if (sim_flash_get_page_info_by_offs(dev, at, &info) != 0) {
            break;
        }
    }
    return count;
}

// Erases whole pages only: both ends of the range must lie on page boundaries, otherwise nothing
// changes and the result is -XO_EINVAL.
int sim_flash_erase(sim_flash_t *dev, uint32_t offset, size_t size) {
    pthread_mutex_lock(&dev->lock);
    int rc = 0;
    if (count_and_fault(dev, SIM_FLASH_ERASE)) {
        rc = -XO_EIO;
    } else if (!in_device(dev, offset, size) || !on_page_boundary(dev, offset) ||
               !on_page_boundary(dev, (uint32_t)(offset + size))) {
        rc = -XO_EINVAL;
    } else if (power_t power = power_state(dev); power != POWER_ON) {
        if (power == POWER_FAILING) {
            // Torn: the first half erased, the rest garbled (bits cleared at random).
            std::memset(dev->image + offset, dev->parameters.erase_value, size / 2);
            // Touches every seventh byte of the second half with a mask that depends only on i, so
            // the same torn erase gives the same result each time. For size 8192 the masks begin
            // with 0x5A at i = 4096 and 0x5D at 4103. The bytes between keep their old contents.
            for (size_t i = size / 2; i < size; i += 7) {
                dev->image[offset + i] &= (uint8_t)(0x5A ^ i);
            }
            // The full range is written, garbled half included, so that the file matches the image
            // after the tear.
            if (dev->fd >= 0) {
                (void)write_file(dev->fd, dev->image + offset, size, offset);
            }
        }
        rc = -XO_EIO;
    } else {
        std::memset(dev->image + offset, dev->parameters.erase_value, size);
        // A torn erase does not get here, so its pages are not counted.
        dev->stats.pages_erased += pages_in(dev, offset, size);
        if (dev->fd >= 0 && !write_file(dev->fd, dev->image + offset, size, offset)) {
            rc = -XO_EIO;
        }
    }
    pthread_mutex_unlock(&dev->lock);
    return rc;
}

void sim_flash_set_strict(sim_flash_t *dev, bool strict) {
    pthread_mutex_lock(&dev->lock);
    dev->strict = strict;
    pthread_mutex_unlock(&dev->lock);
}

// [nth] counts from this call on: 1 fails the next [op], 0 disarms. Clearing `fired` also ends a
// sticky failure that is in progress.
void sim_flash_fail_at(sim_flash_t *dev, sim_flash_op_t op, uint32_t nth, bool sticky) {
    pthread_mutex_lock(&dev->lock);
    dev->faults[op] = {nth, sticky, false};
    pthread_mutex_unlock(&dev->lock);
}

sim_flash_stats_t sim_flash_stats(const sim_flash_t *dev) {
    // Locking changes the mutex, hence the cast. The result is a copy, so later operations do not
    // alter it.
    sim_flash_t *d = const_cast<sim_flash_t *>(dev);
    pthread_mutex_lock(&d->lock);
    sim_flash_stats_t stats = d->stats;
    pthread_mutex_unlock(&d->lock);
    return stats;
}

// The [changes]th write or erase from now is the torn one; 0 means no cut. Either way the power is
// back on, but the damage of an earlier cut stays in the image.
void sim_flash_cut_after(sim_flash_t *dev, uint32_t changes) {
    pthread_mutex_lock(&dev->lock);
    dev->power_left = changes;
    dev->power_gone = false;
    pthread_mutex_unlock(&dev->lock);
}

// Clears only the counters; armed faults and the power cut have countdowns of their own and go on.
void sim_flash_reset_stats(sim_flash_t *dev) {
    pthread_mutex_lock(&dev->lock);
    dev->stats = {};
    pthread_mutex_unlock(&dev->lock);
}

// The board's devices and fixed regions; set once before the flash layer starts.
static sim_flash_t *board_devices[SIM_FLASH_MAX_DEVICES];
static unsigned board_device_count;
static sim_flash_area_t board_areas[SIM_FLASH_MAX_AREAS];
static unsigned board_area_count;

// Copies the device pointers and the area records, so the caller's arrays may be temporary, but
// the devices themselves must stay alive. Entries beyond the table sizes are ignored. Takes no
// lock.
void sim_flash_board_set(sim_flash_t *const *devices, unsigned count, const sim_flash_area_t *areas, unsigned area_count) {
    board_device_count = count < SIM_FLASH_MAX_DEVICES ? count : SIM_FLASH_MAX_DEVICES;
    for (unsigned i = 0; i < board_device_count; i++) {
        board_devices[i] = devices[i];
    }
    board_area_count = area_count < SIM_FLASH_MAX_AREAS ? area_count : SIM_FLASH_MAX_AREAS;
    for (unsigned i = 0; i < board_area_count; i++) {
        board_areas[i] = areas[i];
    }
}

int sim_flash_board_init(const char *drive_path, size_t size, size_t page_size) {
    // Without a path this device lives in memory only, so it starts erased whenever the process
    // starts, after a reset too.
    static const sim_flash_config_t onchip = {
        "flash-controller", nullptr, {{8, 8 * 1024}, {62, 32 * 1024}}, 2, true};
    // The page count rounds down: 10000 bytes with pages of 4096 give 2 pages, a device of 8192
    // bytes. page_size must not be 0.
    sim_flash_config_t external = {"ospi-nor", drive_path, {{size / page_size, page_size}}, 1, true};
    sim_flash_t *devices[2] = {sim_flash_create(&onchip), sim_flash_create(&external)};
    if (devices[0] == nullptr || devices[1] == nullptr) {
        sim_flash_destroy(devices[0]);
        sim_flash_destroy(devices[1]);
        return -XO_EIO;
    }
    // The firmware image and its data partitions fill the on-chip flash.
    sim_flash_area_t firmware = {0, 0, devices[0]->size, devices[0]};
    sim_flash_board_set(devices, 2, &firmware, 1);
    return 0;
}

// An index past the end gives null, so a caller can count up from 0 until it gets null.
sim_flash_t *sim_flash_device(unsigned index) {
    return index < board_device_count ? board_devices[index] : nullptr;
}

// Points into the static table, so the record stays valid until sim_flash_board_set overwrites it.
const sim_flash_area_t *sim_flash_fixed_area(unsigned index) {
    return index < board_area_count ? &board_areas[index] : nullptr;
}
