// Making FAT volumes: choosing the type and cluster size, writing the boot sector, FSInfo,
// the FATs, the root directory and, when asked, a boot record with one partition.
#include <cstring>

#include "lib/fat/tfat.h"
#include "lib/fat/tfat_disk.h"

// Cluster counts near a type's limits are avoided: readers disagree by a few clusters.
#define MARGIN 16
#define FAT12_MAX (4084 - MARGIN)
#define FAT16_MIN (4085 + MARGIN)
#define FAT16_MAX (65524 - MARGIN)
#define FAT32_MIN (65525 + MARGIN)
#define FAT32_MAX 0x0FFFFFF5u

// The geometry of the volume being made.
typedef struct {
    uint8_t type;
    uint8_t n_fats;
    uint32_t base, size;  // first sector and sectors of the volume
    uint32_t csize, rsvd, fsize, root_sects, n_root, n_clst;
} layout_t;

// The disk being formatted and the sector buffer.
typedef struct {
    const tfat_disk_ops_t *ops;
    void *drv;
    uint8_t *buf;
    uint32_t buf_sects;
} sink_t;

static uint64_t fat_bytes(uint8_t type, uint64_t entries) {
    return type == TFAT_FAT12 ? (entries * 3 + 1) / 2 : entries * (type == TFAT_FAT16 ? 2 : 4);
}

// Lays out a volume of type [L->type] with cluster size [L->csize]; fills the sizes and
// the cluster count (0 when nothing fits).
static void plan(layout_t *L) {
    L->rsvd = L->type == TFAT_FAT32 ? 32 : 1;
    L->root_sects = L->type == TFAT_FAT32 ? 0 : (L->n_root * 32 + TFAT_SECTOR_SIZE - 1) / TFAT_SECTOR_SIZE;
    L->n_clst = 0;
    if (L->size <= L->rsvd + L->root_sects) return;
    uint64_t avail = L->size - L->rsvd - L->root_sects;
    // Start from the count without FATs, size the FATs for it, then recount; the count
    // only shrinks, so the FATs stay large enough.
    uint64_t n = avail / L->csize;
    uint64_t fsize = (fat_bytes(L->type, n + 2) + TFAT_SECTOR_SIZE - 1) / TFAT_SECTOR_SIZE;
    if (avail <= fsize * L->n_fats) return;
    L->fsize = (uint32_t)fsize;
    L->n_clst = (uint32_t)((avail - fsize * L->n_fats) / L->csize);
}

static bool count_fits(uint8_t type, uint32_t n) {
    if (type == TFAT_FAT12) return n >= 1 && n <= FAT12_MAX;
    if (type == TFAT_FAT16) return n >= FAT16_MIN && n <= FAT16_MAX;
    return n >= FAT32_MIN && n <= FAT32_MAX;
}

// Tries cluster sizes from [lo] to [hi] sectors for [type]; keeps the first that fits.
static bool try_sizes(layout_t *L, uint8_t type, uint32_t lo, uint32_t hi) {
    for (uint32_t cs = lo; cs <= hi; cs *= 2) {
        L->type = type;
        L->csize = cs;
        plan(L);
        if (count_fits(type, L->n_clst)) return true;
    }
    return false;
}

// The usual FAT32 cluster size for a volume of [size] sectors.
static uint32_t fat32_csize(uint32_t size) {
    if (size <= 532480) return 1;
    if (size <= 16777216) return 8;
    if (size <= 33554432) return 16;
    if (size <= 67108864) return 32;
    return 64;
}

static tfat_result_t choose_layout(layout_t *L, uint8_t fmt, uint32_t cluster_bytes) {
    if (cluster_bytes) {
        if (cluster_bytes < 512 || cluster_bytes > 65536 || (cluster_bytes & (cluster_bytes - 1))) {
            return FR_INVALID_PARAMETER;
        }
        uint32_t cs = cluster_bytes / TFAT_SECTOR_SIZE;
        for (uint8_t type = TFAT_FAT12; type <= TFAT_FAT32; type++) {
            if ((fmt & (1 << (type - 1))) && try_sizes(L, type, cs, cs)) return FR_OK;
        }
        return FR_MKFS_ABORTED;
    }
    bool big = L->size >= 131072;  // 64 MiB and more: FAT32 first
    if (big && (fmt & TFAT_FMT_FAT32) && try_sizes(L, TFAT_FAT32, fat32_csize(L->size), 64)) return FR_OK;
    if ((fmt & TFAT_FMT_FAT12) && try_sizes(L, TFAT_FAT12, 1, 8)) return FR_OK;
    if ((fmt & TFAT_FMT_FAT16) && try_sizes(L, TFAT_FAT16, 1, 128)) return FR_OK;
    if (!big && (fmt & TFAT_FMT_FAT32) && try_sizes(L, TFAT_FAT32, 1, 64)) return FR_OK;
    if ((fmt & TFAT_FMT_FAT12) && try_sizes(L, TFAT_FAT12, 16, 128)) return FR_OK;
    return FR_MKFS_ABORTED;
}

static tfat_result_t put(const sink_t *s, const uint8_t *data, uint32_t sector, uint32_t n) {
    tfat_disk_result_t r = s->ops->write(s->drv, data, sector, n);
    if (r == TFAT_DISK_WRPRT) return FR_WRITE_PROTECTED;
    return r == TFAT_DISK_OK ? FR_OK : FR_DISK_ERR;
}

// Writes [n] zero sectors from [sector].
static tfat_result_t put_zeros(const sink_t *s, uint32_t sector, uint32_t n) {
    memset(s->buf, 0, (size_t)s->buf_sects * TFAT_SECTOR_SIZE);
    while (n) {
        uint32_t k = n < s->buf_sects ? n : s->buf_sects;
        tfat_result_t r = put(s, s->buf, sector, k);
        if (r != FR_OK) return r;
        sector += k;
        n -= k;
    }
    return FR_OK;
}

static uint32_t new_volid(const tfat_disk_ops_t *ops) {
    if (ops->make_volid) return ops->make_volid();
    return ops->get_fattime ? ops->get_fattime() : 0x00210000;
}

// Builds the boot sector of [L] in [b].
static void boot_sector(const layout_t *L, uint32_t volid, uint8_t *b) {
    bool f32 = L->type == TFAT_FAT32;
    memset(b, 0, TFAT_SECTOR_SIZE);
    b[0] = 0xEB;
    b[1] = f32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    memcpy(b + 3, "MSWIN4.1", 8);
    tfat_st16(b + 11, TFAT_SECTOR_SIZE);
    b[13] = (uint8_t)L->csize;
    tfat_st16(b + 14, L->rsvd);
    b[16] = L->n_fats;
    tfat_st16(b + 17, f32 ? 0 : L->n_root);
    if (!f32 && L->size < 0x10000) tfat_st16(b + 19, L->size);
    else tfat_st32(b + 32, L->size);
    b[21] = 0xF8;
    tfat_st16(b + 24, 63);   // sectors per track and heads: only for old BIOS geometry
    tfat_st16(b + 26, 255);
    tfat_st32(b + 28, L->base);
    uint32_t ext = 36;
    if (f32) {
        tfat_st32(b + 36, L->fsize);
        tfat_st32(b + 44, 2);  // root directory cluster
        tfat_st16(b + 48, 1);  // FSInfo sector
        tfat_st16(b + 50, 6);  // backup boot sector
        ext = 64;
    } else {
        tfat_st16(b + 22, L->fsize);
    }
    b[ext] = 0x80;
    b[ext + 2] = 0x29;
    tfat_st32(b + ext + 3, volid);
    memcpy(b + ext + 7, "NO NAME    ", 11);
    memcpy(b + ext + 18, f32 ? "FAT32   " : L->type == TFAT_FAT16 ? "FAT16   " : "FAT12   ", 8);
    // Booting it only halts: the volume holds no system.
    uint32_t code = 2 + b[1];
    b[code] = 0xF4;
    b[code + 1] = 0xEB;
    b[code + 2] = 0xFD;
    b[510] = 0x55;
    b[511] = 0xAA;
}

static void fsinfo_sector(const layout_t *L, uint8_t *b) {
    memset(b, 0, TFAT_SECTOR_SIZE);
    tfat_st32(b, 0x41615252);
    tfat_st32(b + 484, 0x61417272);
    tfat_st32(b + 488, L->n_clst - 1);  // all but the root directory's cluster
    tfat_st32(b + 492, 2);
    tfat_st32(b + 508, 0xAA550000);
}

static tfat_result_t write_reserved(const sink_t *s, const layout_t *L, uint32_t volid) {
    tfat_result_t r = FR_OK;
    if (L->rsvd > 1) r = put_zeros(s, L->base + 1, L->rsvd - 1);
    boot_sector(L, volid, s->buf);
    if (r == FR_OK) r = put(s, s->buf, L->base, 1);
    if (r == FR_OK && L->type == TFAT_FAT32) r = put(s, s->buf, L->base + 6, 1);
    if (r != FR_OK || L->type != TFAT_FAT32) return r;
    fsinfo_sector(L, s->buf);
    r = put(s, s->buf, L->base + 1, 1);
    return r == FR_OK ? put(s, s->buf, L->base + 7, 1) : r;
}

// Writes every FAT copy: the media entries (and the FAT32 root's end mark), zeros after.
static tfat_result_t write_fats(const sink_t *s, const layout_t *L) {
    for (uint32_t i = 0; i < L->n_fats; i++) {
        uint32_t first = L->base + L->rsvd + i * L->fsize;
        tfat_result_t r = put_zeros(s, first + 1, L->fsize - 1);
        if (r != FR_OK) return r;
        memset(s->buf, 0, TFAT_SECTOR_SIZE);
        if (L->type == TFAT_FAT32) {
            tfat_st32(s->buf, 0x0FFFFFF8);
            tfat_st32(s->buf + 4, 0x0FFFFFFF);
            tfat_st32(s->buf + 8, 0x0FFFFFFF);
        } else {
            tfat_st32(s->buf, L->type == TFAT_FAT16 ? 0xFFFFFFF8 : 0x00FFFFF8);
        }
        r = put(s, s->buf, first, 1);
        if (r != FR_OK) return r;
    }
    return FR_OK;
}

static tfat_result_t write_root(const sink_t *s, const layout_t *L) {
    uint32_t start = L->base + L->rsvd + L->n_fats * L->fsize;
    return put_zeros(s, start, L->type == TFAT_FAT32 ? L->csize : L->root_sects);
}

// Writes a boot record with one partition holding the volume of [L].
static tfat_result_t write_mbr(const sink_t *s, const layout_t *L) {
    uint8_t *b = s->buf;
    memset(b, 0, TFAT_SECTOR_SIZE);
    uint8_t *pe = b + 446;
    pe[1] = 0xFE;  // CHS fields beyond the BIOS range: readers take the LBA fields
    pe[2] = pe[3] = 0xFF;
    pe[5] = 0xFE;
    pe[6] = pe[7] = 0xFF;
    pe[4] = L->type == TFAT_FAT32 ? 0x0C : L->type == TFAT_FAT12 ? 0x01 : L->size < 65536 ? 0x04 : 0x06;
    tfat_st32(pe + 8, L->base);
    tfat_st32(pe + 12, L->size);
    b[510] = 0x55;
    b[511] = 0xAA;
    return put(s, b, 0, 1);
}

// Finds where the volume goes: an existing partition, the whole disk, or a new partition.
static tfat_result_t place(const sink_t *s, uint8_t part, uint8_t fmt, layout_t *L) {
    if (part > 4) return FR_INVALID_PARAMETER;
    if (part) {
        if (s->ops->read(s->drv, s->buf, 0, 1) != TFAT_DISK_OK) return FR_DISK_ERR;
        const uint8_t *pe = s->buf + 446 + 16 * (part - 1);
        if (s->buf[510] != 0x55 || s->buf[511] != 0xAA || pe[4] == 0) return FR_MKFS_ABORTED;
        L->base = tfat_ld32(pe + 8);
        L->size = tfat_ld32(pe + 12);
        return L->base && L->size ? FR_OK : FR_MKFS_ABORTED;
    }
    uint32_t count = 0;
    if (s->ops->ioctl(s->drv, TFAT_IOCTL_SECTOR_COUNT, &count) != TFAT_DISK_OK || count == 0) return FR_DISK_ERR;
    L->base = (fmt & TFAT_FMT_SFD) ? 0 : count >= 32768 ? 2048 : 63;
    if (count <= L->base) return FR_MKFS_ABORTED;
    L->size = count - L->base;
    return FR_OK;
}

static tfat_result_t check_disk(const tfat_disk_ops_t *ops, void *drv) {
    uint8_t sta = ops->init(drv);
    if (sta & (TFAT_STA_NOINIT | TFAT_STA_NODISK)) return FR_NOT_READY;
    if (sta & TFAT_STA_PROTECT) return FR_WRITE_PROTECTED;
    uint32_t ss = TFAT_SECTOR_SIZE;
    if (ops->ioctl(drv, TFAT_IOCTL_SECTOR_SIZE, &ss) == TFAT_DISK_OK && ss != TFAT_SECTOR_SIZE) return FR_MKFS_ABORTED;
    return FR_OK;
}

tfat_result_t tfat_mkfs(const tfat_disk_ops_t *ops, void *drv, const tfat_mkfs_opts_t *opts, void *work, uint32_t len) {
    static const tfat_mkfs_opts_t defaults = {TFAT_FMT_ANY, 0, 2, 512, 0};
    tfat_mkfs_opts_t o = opts ? *opts : defaults;
    if (!(o.fmt & TFAT_FMT_ANY)) o.fmt |= TFAT_FMT_ANY;
    if (!o.n_fats) o.n_fats = 2;
    if (!o.n_root) o.n_root = 512;
    if (len < TFAT_SECTOR_SIZE || !work) return FR_NOT_ENOUGH_CORE;
    if (o.n_fats > 2 || o.n_root % 16) return FR_INVALID_PARAMETER;
    tfat_result_t r = check_disk(ops, drv);
    if (r != FR_OK) return r;
    sink_t s = {ops, drv, (uint8_t *)work, len / TFAT_SECTOR_SIZE};
    layout_t L = {};
    L.n_fats = o.n_fats;
    L.n_root = o.n_root;
    r = place(&s, o.part, o.fmt, &L);
    if (r == FR_OK) r = choose_layout(&L, o.fmt, o.cluster_bytes);
    if (r == FR_OK) r = write_fats(&s, &L);
    if (r == FR_OK) r = write_root(&s, &L);
    if (r == FR_OK) r = write_reserved(&s, &L, new_volid(ops));
    if (r == FR_OK && o.part == 0 && !(o.fmt & TFAT_FMT_SFD)) r = write_mbr(&s, &L);
    if (r == FR_OK && ops->ioctl(drv, TFAT_IOCTL_SYNC, nullptr) != TFAT_DISK_OK) r = FR_DISK_ERR;
    return r;
}
