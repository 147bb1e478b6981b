// The board's flash layer: finding the flash, 512-byte blocks, the one-page cache, the scratch page and the journal.
#include "supervisor/internal_flash.h"

#include <cstddef>
#include <cstring>

#include "sim/sim_flash.h"
#include "sim/sim_kernel.h"
#include "supervisor/port_heap.h"

constexpr uint32_t BLOCK_SIZE = 512;
constexpr uint32_t MIN_REGION_SIZE = 64 * 1024;

// Row flags, one byte per block of the current page.
constexpr uint8_t ROW_VALID = 0x01;   // the cache (or, without one, the scratch page) holds the block
constexpr uint8_t ROW_DIRTY = 0x02;   // written since the last flush
constexpr uint8_t ROW_ERASED = 0x04;  // every byte is the erase value: nothing to write back

// A page is rewritten in place only after its new image is complete in the scratch page
// and a record naming it is in the journal page, so that a power cut during the erase or
// the write-back is completed at the next start. Records fill the journal page one slot
// after another; the page is erased only when full (every record then done).
constexpr uint32_t JOURNAL_MAGIC = 0x314A4C54;  // "TLJ1"
constexpr uint32_t JOURNAL_SLOT_SIZE = 32;
struct journal_record_t {
    uint32_t magic;
    uint32_t sequence;
    uint32_t page;        // region offset of the page being rewritten
    uint32_t image_crc;   // of the page image in the scratch page
    uint32_t record_crc;  // of the four words above
    uint32_t done;        // erased while the rewrite is under way; programmed to 0 after it
    uint32_t unused[2];
};
static_assert(sizeof(journal_record_t) == JOURNAL_SLOT_SIZE);

struct flash_region_t {
    uint8_t id;
    uint32_t offset;
    size_t size;
    sim_flash_t *device;
};

// Invariants: without a region (device null) the block count is 0 and nothing else is
// used. _current_page_address is -1 or the page-aligned offset (within the region) of the
// page the row flags describe. With a RAM cache (flash_cache_table set) a block flagged
// valid has its current contents in its buffer; without one, it has them at the same
// offset of the scratch page, and every other scratch slot is erased. A dirty block is
// valid. Everything changes only under flash_mutex.
static flash_region_t filesystem_area;
static bool flash_initialised;
static uint32_t _page_size;
static uint32_t _blocks_per_page;
static uint32_t _page_mask;
static uint8_t _erase_value;
static uint32_t _scratch_page_address;
static uint32_t _journal_page_address;  // the page before the scratch page; the volume ends here
static uint32_t _journal_next_slot;     // first free slot (slots per page = full)
static uint32_t _journal_sequence;      // of the next record
static int32_t _current_page_address = -1;
static uint8_t **flash_cache_table;
static uint8_t *_row_flags;
static sim_mutex_t flash_mutex = SIM_MUTEX_INITIALIZER;

static void lock(void) { (void)sim_mutex_lock(&flash_mutex, SIM_FOREVER); }
static void unlock(void) { (void)sim_mutex_unlock(&flash_mutex); }

// The flash operations on region offsets; true on success.
static bool flash_read(uint32_t address, void *data, size_t length) {
    return sim_flash_read(filesystem_area.device, filesystem_area.offset + address, data, length) == 0;
}
static bool flash_write(uint32_t address, const void *data, size_t length) {
    return sim_flash_write(filesystem_area.device, filesystem_area.offset + address, data, length) == 0;
}
static bool flash_erase(uint32_t address) {
    bool ok = sim_flash_erase(filesystem_area.device, filesystem_area.offset + address, _page_size) == 0;
    if (!ok) {
        sim_printk("flash: erase of page 0x%08x failed\n", (unsigned)address);
    }
    return ok;
}

// ---- finding the flash ------------------------------------------------------------------

static bool covered_by_fixed_region(const sim_flash_t *dev) {
    for (unsigned i = 0; sim_flash_fixed_area(i) != nullptr; i++) {
        if (sim_flash_fixed_area(i)->device == dev) {
            return true;
        }
    }
    return false;
}

// The bytes from the device's start over which its pages have one size.
static size_t uniform_size(const sim_flash_t *dev) {
    size_t pages = sim_flash_get_page_count(dev);
    sim_flash_page_info_t first, page;
    if (sim_flash_get_page_info_by_idx(dev, 0, &first) != 0 ||
        sim_flash_get_page_info_by_idx(dev, (uint32_t)(pages - 1), &page) != 0) {
        return 0;
    }
    if (page.size == first.size) {
        return page.start_offset + page.size;
    }
    for (uint32_t i = 1; i < pages; i++) {
        if (sim_flash_get_page_info_by_idx(dev, i, &page) != 0 || page.size != first.size) {
            return page.start_offset;
        }
    }
    return first.size * pages;
}

static bool find_region(void) {
    for (unsigned i = 0; sim_flash_device(i) != nullptr; i++) {
        sim_flash_t *dev = sim_flash_device(i);
        if (!sim_flash_is_ready(dev) || covered_by_fixed_region(dev) || !sim_flash_has_api(dev) ||
            sim_flash_get_page_count(dev) == 0) {
            continue;
        }
        size_t size = uniform_size(dev);
        if (size < MIN_REGION_SIZE) {
            sim_printk("flash %s: Uniform region too small\n", sim_flash_name(dev));
            continue;
        }
        filesystem_area = {0, 0, size, dev};
        sim_printk("flash: using %s, %u bytes\n", sim_flash_name(dev), (unsigned)size);
        return true;
    }
    sim_printk("flash: no usable flash device\n");
    return false;
}

static void set_geometry(void) {
    sim_flash_page_info_t first;
    (void)sim_flash_get_page_info_by_idx(filesystem_area.device, 0, &first);
    _page_size = first.size > BLOCK_SIZE ? (uint32_t)first.size : BLOCK_SIZE;
    _blocks_per_page = _page_size / BLOCK_SIZE;
    _page_mask = ~(_page_size - 1);
    _erase_value = sim_flash_get_parameters(filesystem_area.device)->erase_value;
    _scratch_page_address = (uint32_t)(filesystem_area.size & _page_mask) - _page_size;
    _journal_page_address = _scratch_page_address - _page_size;
    _current_page_address = -1;
}

static void journal_recover(void);

void supervisor_flash_init(void) {
    lock();
    if (!flash_initialised) {
        flash_initialised = true;
        if (find_region()) {
            set_geometry();
            _row_flags = (uint8_t *)port_malloc(_blocks_per_page, false);
            if (filesystem_area.size / _page_size < 3) {
                sim_printk("flash: fewer than 3 pages: no room for the journal and scratch pages\n");
                filesystem_area = {};
            } else if (_row_flags == nullptr) {
                sim_printk("flash: no memory for the row flags\n");
                filesystem_area = {};
            } else {
                std::memset(_row_flags, 0, _blocks_per_page);
                journal_recover();
            }
        }
    }
    unlock();
}

static void free_cache(void) {
    if (flash_cache_table == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        port_free(flash_cache_table[i]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
}

void supervisor_flash_deinit(void) {
    lock();
    free_cache();
    port_free(_row_flags);
    _row_flags = nullptr;
    filesystem_area = {};
    _current_page_address = -1;
    flash_initialised = false;
    unlock();
}

uint32_t supervisor_flash_get_block_size(void) { return BLOCK_SIZE; }

uint32_t supervisor_flash_get_block_count(void) {
    return filesystem_area.device != nullptr ? _journal_page_address / BLOCK_SIZE : 0;
}

// ---- the journal ------------------------------------------------------------------------

static bool all_erased(const uint8_t *data, size_t length) {
    for (size_t i = 0; i < length; i++) {
        if (data[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

static bool copy_block(uint32_t from, uint32_t to) {
    uint8_t buffer[BLOCK_SIZE];
    return flash_read(from, buffer, BLOCK_SIZE) && flash_write(to, buffer, BLOCK_SIZE);
}

static uint32_t crc32_update(uint32_t crc, const uint8_t *data, size_t length) {
    crc = ~crc;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

static uint32_t record_crc(const journal_record_t &record) {
    return crc32_update(0, (const uint8_t *)&record, 4 * sizeof(uint32_t));
}

// The CRC of the page at [address] as flash holds it, or false when it cannot be read.
static bool page_crc(uint32_t address, uint32_t *crc) {
    uint8_t buffer[BLOCK_SIZE];
    *crc = 0;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!flash_read(address + i * BLOCK_SIZE, buffer, BLOCK_SIZE)) {
            return false;
        }
        *crc = crc32_update(*crc, buffer, BLOCK_SIZE);
    }
    return true;
}

static uint32_t journal_slot_address(uint32_t slot) { return _journal_page_address + slot * JOURNAL_SLOT_SIZE; }

// Writes the record that page [page], whose new image with CRC [image_crc] is complete in
// the scratch page, is about to be rewritten. Erases the journal page first when it is full.
static bool journal_begin(uint32_t page, uint32_t image_crc) {
    if (_journal_next_slot >= _page_size / JOURNAL_SLOT_SIZE) {
        if (!flash_erase(_journal_page_address)) {
            return false;
        }
        _journal_next_slot = 0;
    }
    journal_record_t record;
    std::memset(&record, 0xFF, sizeof record);
    record.magic = JOURNAL_MAGIC;
    record.sequence = _journal_sequence++;
    record.page = page;
    record.image_crc = image_crc;
    record.record_crc = record_crc(record);
    // The slot is used up whatever the write did: a torn record must never be written over.
    uint32_t slot = _journal_next_slot++;
    return flash_write(journal_slot_address(slot), &record, sizeof record);
}

// Notes that the rewrite begun by the last record is complete.
static bool journal_end(void) {
    uint32_t done = 0;
    return flash_write(journal_slot_address(_journal_next_slot - 1) + offsetof(journal_record_t, done), &done,
                       sizeof done);
}

// Rewrites [page] from the scratch page: erase, then copy every block not erased there.
static bool copy_scratch_to(uint32_t page) {
    if (!flash_erase(page)) {
        return false;
    }
    uint8_t buffer[BLOCK_SIZE];
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!flash_read(_scratch_page_address + i * BLOCK_SIZE, buffer, BLOCK_SIZE)) {
            return false;
        }
        if (!all_erased(buffer, BLOCK_SIZE) && !flash_write(page + i * BLOCK_SIZE, buffer, BLOCK_SIZE)) {
            return false;
        }
    }
    return true;
}

// Finishes a rewrite cut short by a power cut: the newest record, when not done and its
// image is intact in the scratch page, is carried out again (an erase and a copy may
// already have happened; both can be repeated). A record whose image is not intact was cut
// before the page was touched and is dropped. Slots that hold neither a record nor erased
// bytes (a torn record, or data of a drive that had no journal) make the page be erased.
// Under the mutex, from init.
static void journal_recover(void) {
    uint32_t slots = _page_size / JOURNAL_SLOT_SIZE;
    bool found = false, unreadable = false;
    journal_record_t newest = {};
    uint32_t newest_slot = 0;
    _journal_next_slot = 0;
    _journal_sequence = 0;
    for (uint32_t slot = 0; slot < slots; slot++) {
        journal_record_t record;
        if (!flash_read(journal_slot_address(slot), &record, sizeof record)) {
            unreadable = true;
            break;
        }
        if (all_erased((const uint8_t *)&record, sizeof record)) {
            continue;
        }
        _journal_next_slot = slot + 1;
        bool valid = record.magic == JOURNAL_MAGIC && record.record_crc == record_crc(record) &&
                     record.page < _journal_page_address && (record.page & ~_page_mask) == 0;
        if (!valid) {
            unreadable = true;
        } else if (!found || (int32_t)(record.sequence - newest.sequence) > 0) {
            found = true;
            newest = record;
            newest_slot = slot;
        }
    }
    if (found) {
        _journal_sequence = newest.sequence + 1;
    }
    if (found && newest.done == 0xFFFFFFFF) {
        uint32_t crc;
        if (page_crc(_scratch_page_address, &crc) && crc == newest.image_crc) {
            uint32_t now;
            bool same = page_crc(newest.page, &now) && now == crc;
            bool ok = same || copy_scratch_to(newest.page);
            sim_printk("flash: %s the interrupted rewrite of page 0x%08x\n", ok ? "completed" : "could not complete",
                       (unsigned)newest.page);
            if (!ok) {
                return;  // the record stays: the next start tries again
            }
        } else {
            sim_printk("flash: dropped an unfinished journal record of page 0x%08x\n", (unsigned)newest.page);
        }
        uint32_t done = 0;
        (void)flash_write(journal_slot_address(newest_slot) + offsetof(journal_record_t, done), &done, sizeof done);
    }
    if (unreadable) {
        sim_printk("flash: journal page holds foreign data; erasing it\n");
        if (flash_erase(_journal_page_address)) {
            _journal_next_slot = 0;
        } else {
            _journal_next_slot = slots;  // erased again before the next record
        }
    }
}

// ---- flushing ---------------------------------------------------------------------------

static bool page_has_dirty_block(void) {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            return true;
        }
    }
    return false;
}

// Completes the cache from flash, puts the page's new image into the scratch page and a
// record into the journal, then erases the page and writes the cache back. A failure at
// any step keeps every dirty flag, so the next flush starts over from the cache.
static bool flush_ram_cache(void) {
    uint32_t page = (uint32_t)_current_page_address;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_VALID)) {
            if (!flash_read(page + i * BLOCK_SIZE, flash_cache_table[i], BLOCK_SIZE)) {
                return false;
            }
            _row_flags[i] = ROW_VALID | (all_erased(flash_cache_table[i], BLOCK_SIZE) ? ROW_ERASED : 0);
        }
    }
    if (!flash_erase(_scratch_page_address)) {
        return false;
    }
    uint32_t crc = 0;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        crc = crc32_update(crc, flash_cache_table[i], BLOCK_SIZE);
        if (!(_row_flags[i] & ROW_ERASED) &&
            !flash_write(_scratch_page_address + i * BLOCK_SIZE, flash_cache_table[i], BLOCK_SIZE)) {
            return false;
        }
    }
    if (!journal_begin(page, crc) || !flash_erase(page)) {
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_ERASED) && !flash_write(page + i * BLOCK_SIZE, flash_cache_table[i], BLOCK_SIZE)) {
            return false;
        }
    }
    if (!journal_end()) {
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        _row_flags[i] &= (uint8_t)~ROW_DIRTY;
    }
    return true;
}

// Completes the scratch page with the page's other blocks, records the rewrite in the
// journal, then erases the page and copies the scratch page back. Blocks the scratch page
// holds stay flagged valid whatever fails, so reads keep seeing them there and a retry
// never programs a scratch slot twice. Once the page is written back no page is current:
// the next one starts on a fresh scratch page.
static bool flush_scratch_page(void) {
    uint32_t page = (uint32_t)_current_page_address;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_VALID)) {
            if (!copy_block(page + i * BLOCK_SIZE, _scratch_page_address + i * BLOCK_SIZE)) {
                return false;
            }
            _row_flags[i] = ROW_VALID;
        }
    }
    uint32_t crc;
    if (!page_crc(_scratch_page_address, &crc) || !journal_begin(page, crc) || !copy_scratch_to(page) ||
        !journal_end()) {
        return false;
    }
    std::memset(_row_flags, 0, _blocks_per_page);
    _current_page_address = -1;
    return true;
}

// Writes the current page back if it holds writes. Under the mutex.
static bool flush_current_page(void) {
    if (_current_page_address < 0 || !page_has_dirty_block()) {
        return true;
    }
    bool ok = flash_cache_table != nullptr ? flush_ram_cache() : flush_scratch_page();
    if (!ok) {
        sim_printk("flash: flush of page 0x%08x failed\n", (unsigned)_current_page_address);
    }
    return ok;
}

uint32_t port_internal_flash_flush(void) {
    lock();
    bool ok = filesystem_area.device == nullptr || flush_current_page();
    unlock();
    return ok ? 0 : 1;
}

// Logs the drive's flash wear since the board started (power-on or reset) when it changed
// since the last line (and once after a start), so what a run cost can be read back.
static void log_wear(void) {
    static bool logged;
    static sim_flash_stats_t last;
    sim_flash_stats_t now = sim_flash_stats(filesystem_area.device);
    if (logged && now.calls[SIM_FLASH_WRITE] == last.calls[SIM_FLASH_WRITE] &&
        now.calls[SIM_FLASH_ERASE] == last.calls[SIM_FLASH_ERASE]) {
        return;
    }
    logged = true;
    last = now;
    sim_printk("flash: %u writes (%u bytes), %u erases since the board started\n", (unsigned)now.calls[SIM_FLASH_WRITE],
               (unsigned)now.bytes_written, (unsigned)now.calls[SIM_FLASH_ERASE]);
}

uint32_t supervisor_flash_release_cache(void) {
    lock();
    bool ok = filesystem_area.device == nullptr || flush_current_page();
    if (ok && flash_cache_table != nullptr) {
        free_cache();
        _current_page_address = -1;
        std::memset(_row_flags, 0, _blocks_per_page);
    }
    if (filesystem_area.device != nullptr) {
        log_wear();
    }
    unlock();
    return ok ? 0 : 1;
}

// ---- reading ----------------------------------------------------------------------------

static bool read_block(uint8_t *dest, uint32_t block) {
    uint32_t address = block * BLOCK_SIZE;
    uint32_t page = address & _page_mask;
    uint32_t row = (address - page) / BLOCK_SIZE;
    if ((int32_t)page == _current_page_address && (_row_flags[row] & ROW_VALID)) {
        if (flash_cache_table != nullptr) {
            std::memcpy(dest, flash_cache_table[row], BLOCK_SIZE);
            return true;
        }
        return flash_read(_scratch_page_address + row * BLOCK_SIZE, dest, BLOCK_SIZE);
    }
    return flash_read(address, dest, BLOCK_SIZE);
}

uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count) {
    lock();
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (block + i >= supervisor_flash_get_block_count() || !read_block(dest + i * BLOCK_SIZE, block + i)) {
            sim_printk("error reading block %04d\n", (int)(block + i));
            result = 1;
            break;
        }
    }
    unlock();
    return result;
}

// ---- writing ----------------------------------------------------------------------------

static bool block_erased_in_flash(uint32_t address) {
    uint8_t buffer[BLOCK_SIZE];
    if (!flash_read(address, buffer, 4) || !all_erased(buffer, 4)) {
        return false;
    }
    return flash_read(address, buffer, BLOCK_SIZE) && all_erased(buffer, BLOCK_SIZE);
}

// Allocates the table and its buffers; on any failure frees what it got.
static bool allocate_cache(void) {
    flash_cache_table = (uint8_t **)port_malloc(_blocks_per_page * sizeof(uint8_t *), false);
    if (flash_cache_table == nullptr) {
        sim_printk("Unable to allocate ram cache table\n");
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        flash_cache_table[i] = (uint8_t *)port_malloc(BLOCK_SIZE, false);
        if (flash_cache_table[i] == nullptr) {
            for (uint32_t j = 0; j < i; j++) {
                port_free(flash_cache_table[j]);
            }
            port_free(flash_cache_table);
            flash_cache_table = nullptr;
            sim_printk("Unable to allocate ram cache pages\n");
            return false;
        }
    }
    return true;
}

// Makes [page] the current page with no block held. Without a RAM cache the scratch page
// is erased first: its slots are about to be programmed again.
static bool start_page(uint32_t page) {
    if (flash_cache_table == nullptr && !allocate_cache() && !flash_erase(_scratch_page_address)) {
        return false;
    }
    _current_page_address = (int32_t)page;
    std::memset(_row_flags, 0, _blocks_per_page);
    return true;
}

static bool write_block(const uint8_t *src, uint32_t block) {
    uint32_t address = block * BLOCK_SIZE;
    uint32_t page = address & _page_mask;
    uint32_t row = (address - page) / BLOCK_SIZE;
    if ((int32_t)page != _current_page_address) {
        if (block_erased_in_flash(address)) {
            return flash_write(address, src, BLOCK_SIZE);
        }
        if (!flush_current_page() || !start_page(page)) {
            return false;
        }
    } else if (flash_cache_table == nullptr && (_row_flags[row] & ROW_VALID)) {
        // The block's scratch slot is programmed already: write the page back and begin
        // again on an erased scratch page.
        if (!flush_current_page() || !start_page(page)) {
            return false;
        }
    }
    // Assigned, not added to: a block flagged erased at the last flush must be written back.
    _row_flags[row] = ROW_VALID | ROW_DIRTY;
    if (flash_cache_table != nullptr) {
        std::memcpy(flash_cache_table[row], src, BLOCK_SIZE);
        return true;
    }
    if (!flash_write(_scratch_page_address + row * BLOCK_SIZE, src, BLOCK_SIZE)) {
        _row_flags[row] = 0;
        return false;
    }
    return true;
}

uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count) {
    lock();
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (block + i >= supervisor_flash_get_block_count() || !write_block(src + i * BLOCK_SIZE, block + i)) {
            sim_printk("error writing block %04d\n", (int)(block + i));
            result = 1;
            break;
        }
    }
    unlock();
    return result;
}
