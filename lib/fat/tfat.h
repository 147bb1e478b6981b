// Tarnlight's FAT library: FAT12/16/32 volumes with long names, over a sector-level disk.
#pragma once

#include <cstdint>

// A volume is reached through a table of disk operations and a driver handle. All volume
// state the library keeps in memory is in tfat_volume_t, including one 512-byte sector
// window through which every directory and FAT sector (and partial file sectors) pass;
// nothing else is cached, so after the window is written back the disk holds the whole
// truth. Whole sectors of file data bypass the window.
//
// Not thread-safe: the caller serialises every call that touches one volume (and the
// disk underneath it, see tfat_disk_written).
//
// Names are UTF-8 (stored as UTF-16 long names, so up to 255 UTF-16 units); paths use "/"
// as separator, a leading "/" starts at the root, anything else at the volume's current
// directory. Names compare without regard to ASCII and Latin-1 letter case.

// @@ TFAT_MAX_OPEN: files and directories that may be open at once on one volume.
#ifndef TFAT_MAX_OPEN
#define TFAT_MAX_OPEN 10
#endif

#define TFAT_SECTOR_SIZE 512
#define TFAT_NAME_MAX 255                      // UTF-16 units in a long name
#define TFAT_NAME_UTF8_MAX (TFAT_NAME_MAX * 3)  // bytes of its UTF-8 form, without the NUL
#define TFAT_ALTNAME_UTF8_MAX (12 * 3)           // bytes of an 8.3 name in UTF-8

// Results of every library call.
typedef enum {
    FR_OK = 0,               // succeeded
    FR_DISK_ERR,             // the disk reported an error
    FR_INT_ERR,              // the volume's structures are inconsistent (a broken chain)
    FR_NOT_READY,            // the disk is not initialised or not present
    FR_NO_FILE,              // the file or entry does not exist
    FR_NO_PATH,              // a directory on the way does not exist
    FR_INVALID_NAME,         // the path is malformed (or would move a directory into itself)
    FR_DENIED,               // refused: disk or directory full, non-empty directory, read-only
                             // entry, wrong access mode
    FR_EXIST,                // the name is already taken
    FR_INVALID_OBJECT,       // the file or directory record is not open (or its volume was
                             // unmounted since)
    FR_WRITE_PROTECTED,      // the disk reports write protection
    FR_INVALID_DRIVE,        // the partition number is out of range
    FR_NOT_ENABLED,          // the volume is not mounted
    FR_NO_FILESYSTEM,        // no FAT volume was found
    FR_MKFS_ABORTED,         // the requested format cannot be made on this disk
    FR_TIMEOUT,              // (not produced: calls never wait)
    FR_LOCKED,               // the file is open in a way that forbids this access
    FR_NOT_ENOUGH_CORE,      // a buffer given by the caller is too small
    FR_TOO_MANY_OPEN_FILES,  // TFAT_MAX_OPEN records are already open on the volume
    FR_INVALID_PARAMETER,    // an argument is out of range
} tfat_result_t;

// ---- The disk layer -------------------------------------------------------------------

// Status bits returned by the disk's init and status operations.
enum : uint8_t {
    TFAT_STA_NOINIT = 0x01,   // not initialised
    TFAT_STA_NODISK = 0x02,   // no medium
    TFAT_STA_PROTECT = 0x04,  // the medium may be read but not written
};

// Results of the disk's read, write and ioctl operations.
typedef enum {
    TFAT_DISK_OK = 0,
    TFAT_DISK_ERROR,   // hard error
    TFAT_DISK_WRPRT,   // write protected
    TFAT_DISK_NOTRDY,  // not ready
    TFAT_DISK_PARERR,  // unsupported command or bad argument
} tfat_disk_result_t;

// Commands of the disk's ioctl operation; [out] receives the answer of the GET commands.
enum : uint8_t {
    TFAT_IOCTL_SYNC = 0,          // finish pending writes
    TFAT_IOCTL_SECTOR_COUNT = 1,  // number of sectors of the disk
    TFAT_IOCTL_SECTOR_SIZE = 2,   // bytes per sector (the library works with 512 only)
    TFAT_IOCTL_ERASE_BLOCK = 3,   // erase-block size in sectors (not asked by this library)
};

// The disk operations and the two clock/serial callbacks. Every operation gets the
// driver handle [drv] given at mount or mkfs. Sectors are 512 bytes, numbered from 0 at
// the start of the disk (not of the partition).
typedef struct {
    uint8_t (*init)(void *drv);    // prepare the disk; returns TFAT_STA_ bits
    uint8_t (*status)(void *drv);  // returns TFAT_STA_ bits; asked before every call
    tfat_disk_result_t (*read)(void *drv, uint8_t *buf, uint32_t sector, uint32_t count);
    tfat_disk_result_t (*write)(void *drv, const uint8_t *buf, uint32_t sector, uint32_t count);
    tfat_disk_result_t (*ioctl)(void *drv, uint8_t cmd, uint32_t *out);
    // Returns the time stamp of writes: (year - 1980) << 25 | month << 21 | day << 16 |
    // hour << 11 | minute << 5 | second / 2. Null means 1980-01-01 00:00:00.
    uint32_t (*get_fattime)(void);
    // Returns the serial number of a new volume. Null derives one from get_fattime.
    uint32_t (*make_volid)(void);
} tfat_disk_ops_t;

// ---- Records --------------------------------------------------------------------------

enum : uint8_t { TFAT_FAT12 = 1, TFAT_FAT16 = 2, TFAT_FAT32 = 3 };

// Directory entry attributes.
enum : uint8_t {
    TFAT_AM_RDO = 0x01, TFAT_AM_HID = 0x02, TFAT_AM_SYS = 0x04, TFAT_AM_VOL = 0x08,
    TFAT_AM_DIR = 0x10, TFAT_AM_ARC = 0x20,
};

// One slot of a volume's table of open objects: which directory entry (or directory) it
// holds and how. [users] 0 means free; a writer holds its slot alone.
typedef struct {
    uint32_t dir_sect;  // sector of the object's entry (for a directory: 0)
    uint32_t key;       // byte offset of the entry in its sector, or the directory's cluster
    uint8_t users;      // open records using the slot
    uint8_t writer;     // the one user has write access
} tfat_open_slot_t;

// A mounted volume. fs_type 0 means not mounted. Sector numbers are absolute on the disk.
// The FAT has n_fatent entries (clusters 2..n_fatent-1 exist); the data area starts at
// database with cluster 2; a FAT12/16 root directory has n_rootdir entries from dirbase, a
// FAT32 root directory is the chain starting at cluster dirbase. win holds sector winsect
// (0xFFFFFFFF: none) and wflag says it differs from the disk. free_clst is the number of
// free clusters or 0xFFFFFFFF when unknown; last_clst is where the next allocation search
// starts. id changes at every mount so that records of an older mount are refused.
typedef struct {
    const tfat_disk_ops_t *ops;
    void *drv;
    uint8_t fs_type;
    uint8_t n_fats;
    uint8_t wflag;
    uint8_t fsi_dirty;      // FSInfo must be rewritten at the next sync
    uint16_t csize;         // sectors per cluster
    uint16_t n_rootdir;
    uint16_t id;
    uint32_t n_fatent;
    uint32_t fsize;         // sectors per FAT
    uint32_t volbase;       // first sector of the volume (its boot sector)
    uint32_t fatbase;
    uint32_t dirbase;
    uint32_t database;
    uint32_t fsi_sector;    // FSInfo sector (FAT32), 0 when none
    uint32_t free_clst;
    uint32_t last_clst;
    uint32_t cdir;          // current directory's first cluster, 0 = root
    uint32_t winsect;
    tfat_open_slot_t open[TFAT_MAX_OPEN];
    alignas(4) uint8_t win[TFAT_SECTOR_SIZE];
} tfat_volume_t;

// An open file. The position may lie beyond the size: reads there return nothing, and a
// write there first fills the gap with zeros.
typedef struct {
    tfat_volume_t *vol;
    uint16_t id;            // the volume's id when opened
    uint8_t mode;           // TFAT_O_READ / TFAT_O_WRITE
    uint8_t flags;          // internal state (modified, error)
    int8_t slot;            // index in vol->open
    uint32_t sclust;        // first cluster, 0 while the file is empty
    uint32_t size;
    uint32_t pos;
    uint32_t clust;         // cluster number clust_idx of the chain (0: none known)
    uint32_t clust_idx;
    uint32_t dir_sect;      // where the file's directory entry lies
    uint16_t dir_ofs;
    uint32_t *map;          // cluster map given by tfat_cluster_map, or null
} tfat_file_t;

// An open directory being read.
typedef struct {
    tfat_volume_t *vol;
    uint16_t id;
    int8_t slot;
    uint32_t sclust;        // first cluster, 0 = FAT12/16 root
    uint32_t index;         // next entry to read
} tfat_dir_t;

// What stat and readdir report of an entry. name is empty at the end of a directory.
typedef struct {
    uint32_t size;
    uint16_t date;          // (year - 1980) << 9 | month << 5 | day
    uint16_t time;          // hour << 11 | minute << 5 | second / 2
    uint8_t attr;
    char altname[TFAT_ALTNAME_UTF8_MAX + 1];  // the 8.3 name (its case flags applied), UTF-8
    char name[TFAT_NAME_UTF8_MAX + 1];  // the long name, or the 8.3 name, in UTF-8
} tfat_info_t;

// Open modes: TFAT_O_READ and/or TFAT_O_WRITE, with at most one of the others.
enum : uint8_t {
    TFAT_O_READ = 0x01,
    TFAT_O_WRITE = 0x02,
    TFAT_O_OPEN_EXISTING = 0x00,  // the file must exist
    TFAT_O_CREATE_NEW = 0x04,     // the file must not exist; created
    TFAT_O_CREATE_ALWAYS = 0x08,  // created, or truncated when it exists
    TFAT_O_OPEN_ALWAYS = 0x10,    // opened, or created when missing
    TFAT_O_APPEND = 0x30,         // as OPEN_ALWAYS, positioned at the end
};

// mkfs format bits: which FAT types may be chosen, and whether the volume takes the whole
// disk with no partition table.
enum : uint8_t {
    TFAT_FMT_FAT12 = 0x01, TFAT_FMT_FAT16 = 0x02, TFAT_FMT_FAT32 = 0x04, TFAT_FMT_ANY = 0x07,
    TFAT_FMT_SFD = 0x08,
};

// How to make a volume. Zero fields take the defaults.
typedef struct {
    uint8_t fmt;            // TFAT_FMT_ bits; 0 = TFAT_FMT_ANY
    uint8_t part;           // 0: a new layout (SFD: volume at sector 0, else a new boot
                            // record with one partition); 1-4: into that existing partition
    uint8_t n_fats;         // 1 or 2; 0 = 2
    uint16_t n_root;        // FAT12/16 root entries, a multiple of 16; 0 = 512
    uint32_t cluster_bytes; // 512..65536, a power of two; 0 = chosen from the size
} tfat_mkfs_opts_t;

// ---- Volumes --------------------------------------------------------------------------

// Mounts the volume of [drv] into [vol]: [part] 0 takes the disk's first sector as the boot
// sector when it is one, else partition 1 of its boot record; 1-4 take that partition.
// The FAT type follows from the cluster count. Returns FR_OK, FR_NOT_READY, FR_DISK_ERR,
// FR_NO_FILESYSTEM (nothing found, or a sector size other than 512), FR_INVALID_DRIVE.
tfat_result_t tfat_mount(tfat_volume_t *vol, const tfat_disk_ops_t *ops, void *drv, uint8_t part);

// Writes back what [vol] holds and forgets the volume; its open records become invalid.
// Returns the result of the write-back (the volume is forgotten either way).
tfat_result_t tfat_unmount(tfat_volume_t *vol);

// Makes a new FAT volume on [drv] as [opts] (null: defaults) says, using [work] of [len]
// bytes (at least 512) as the sector buffer. Returns FR_OK, FR_MKFS_ABORTED (no allowed
// type fits the size, or no such partition), FR_NOT_READY, FR_WRITE_PROTECTED,
// FR_DISK_ERR, FR_NOT_ENOUGH_CORE, FR_INVALID_PARAMETER.
tfat_result_t tfat_mkfs(const tfat_disk_ops_t *ops, void *drv, const tfat_mkfs_opts_t *opts,
                        void *work, uint32_t len);

// Writes back the window and the FSInfo sector of [vol], then syncs the disk.
tfat_result_t tfat_volume_sync(tfat_volume_t *vol);

// Tidies [vol] after an update a power cut interrupted: makes every FAT copy equal to the
// first, frees the clusters of a file's chain beyond what its size needs, and frees every
// allocated cluster no directory entry reaches (what an interrupted write, append or
// removal leaves behind; the data of every entry stays). Chains shared by two entries or
// shorter than their size are left alone. [map] of [map_bytes] bytes is the work area, one
// bit per cluster (at least n_fatent / 8 + 1 bytes). Sets [*freed] to the clusters freed.
// Writes nothing when there is nothing to tidy. FR_NOT_ENOUGH_CORE when [map] is too
// small or the tree has too many directories waiting at once (nothing is freed then).
tfat_result_t tfat_reclaim(tfat_volume_t *vol, uint8_t *map, uint32_t map_bytes, uint32_t *freed);

// Sets [*nclst] to the number of free clusters of [vol], counting the FAT when the number
// is not known (and keeping it, so FSInfo is corrected at the next sync).
tfat_result_t tfat_getfree(tfat_volume_t *vol, uint32_t *nclst);

// Sets the volume label of [vol] to [label] (UTF-8, up to 11 characters of the 8.3
// alphabet and spaces, stored in upper case), in the root directory's label entry and the
// boot sector; an empty label removes it. FR_INVALID_NAME for a bad label.
tfat_result_t tfat_setlabel(tfat_volume_t *vol, const char *label);

// Copies the label of [vol] (from the root directory, trailing spaces dropped, "" when
// none) into [label] (12 bytes; may be null) and its serial number into [serial] (may be
// null).
tfat_result_t tfat_getlabel(tfat_volume_t *vol, char *label, uint32_t *serial);

// Tells the library that sectors [sector, sector+count) of its disk were written by
// someone else with [data] (count * 512 bytes, may be null): a window holding one of
// them takes the new contents (or is dropped when [data] is null), and the free-cluster
// figure is forgotten when the FAT was touched. Call it under the same lock as the
// library's other calls.
void tfat_disk_written(tfat_volume_t *vol, uint32_t sector, uint32_t count, const uint8_t *data);

// ---- Files ----------------------------------------------------------------------------

// Opens [path] of [vol] into [fp] with [mode] (TFAT_O_ bits). Returns FR_OK, FR_NO_FILE,
// FR_NO_PATH, FR_INVALID_NAME, FR_EXIST (CREATE_NEW), FR_DENIED (a directory, a read-only
// file opened for writing, the directory is full), FR_LOCKED (open elsewhere for writing,
// or for reading when writing is asked), FR_TOO_MANY_OPEN_FILES, FR_WRITE_PROTECTED, or a
// disk error.
tfat_result_t tfat_open(tfat_volume_t *vol, tfat_file_t *fp, const char *path, uint8_t mode);

// Reads up to [n] bytes at the position into [buf]; [*got] is the number read (short at
// the end of the file).
tfat_result_t tfat_read(tfat_file_t *fp, void *buf, uint32_t n, uint32_t *got);

// Writes [n] bytes of [buf] at the position; [*put] is the number written, short (with
// FR_OK) when the disk is full or the file reached 4 GiB - 1 bytes.
tfat_result_t tfat_write(tfat_file_t *fp, const void *buf, uint32_t n, uint32_t *put);

// Moves the position to [pos] (beyond the end is allowed, see tfat_file_t).
tfat_result_t tfat_seek(tfat_file_t *fp, uint32_t pos);

// Returns the position and the size of an open file.
inline uint32_t tfat_tell(const tfat_file_t *fp) { return fp->pos; }
inline uint32_t tfat_size(const tfat_file_t *fp) { return fp->size; }

// Cuts the file at its position, freeing the clusters after it (needs write access).
tfat_result_t tfat_truncate(tfat_file_t *fp);

// Writes the file's pending data and its directory entry (size, first cluster, time).
tfat_result_t tfat_sync(tfat_file_t *fp);

// Syncs (when written) and closes the file; the record is invalid afterwards.
tfat_result_t tfat_close(tfat_file_t *fp);

// Builds a cluster map of a file opened for reading only, so that seeks do not walk the
// FAT: [map] has [len] words; the map is (run length, first cluster) pairs ending with a 0.
// When [len] is too small, [map][0] gets the words needed and FR_NOT_ENOUGH_CORE is
// returned. The map must live as long as the file is open. FR_DENIED for a writable file.
tfat_result_t tfat_cluster_map(tfat_file_t *fp, uint32_t *map, uint32_t len);

// ---- Directories and names ------------------------------------------------------------

// Opens directory [path] for reading. FR_NO_PATH when it does not exist or is a file.
tfat_result_t tfat_opendir(tfat_volume_t *vol, tfat_dir_t *dp, const char *path);

// Reads the next entry (skipping ".", "..", deleted entries and the label) into [info];
// at the end info->name is "".
tfat_result_t tfat_readdir(tfat_dir_t *dp, tfat_info_t *info);

// Closes a directory record.
tfat_result_t tfat_closedir(tfat_dir_t *dp);

// Fills [info] (may be null) for [path]. FR_INVALID_NAME for the root itself.
tfat_result_t tfat_stat(tfat_volume_t *vol, const char *path, tfat_info_t *info);

// Makes directory [path]. FR_EXIST when the name is taken, FR_DENIED when the disk or the
// parent directory is full.
tfat_result_t tfat_mkdir(tfat_volume_t *vol, const char *path);

// Removes the file or empty directory [path]. FR_DENIED for a non-empty directory, a
// read-only entry or the current directory; FR_LOCKED when it is open.
tfat_result_t tfat_unlink(tfat_volume_t *vol, const char *path);

// Renames or moves [from] to [to] on the same volume. FR_EXIST when [to] is taken by
// another entry; FR_INVALID_NAME when a directory would move into itself; FR_LOCKED when
// [from] is open.
tfat_result_t tfat_rename(tfat_volume_t *vol, const char *from, const char *to);

// Sets the modification date and time of [path] to [fattime] (get_fattime's packing).
tfat_result_t tfat_utime(tfat_volume_t *vol, const char *path, uint32_t fattime);

// Makes [path] the volume's current directory.
tfat_result_t tfat_chdir(tfat_volume_t *vol, const char *path);

// Writes the current directory's absolute path into [buf] of [len] bytes.
// FR_NOT_ENOUGH_CORE when it does not fit.
tfat_result_t tfat_getcwd(tfat_volume_t *vol, char *buf, uint32_t len);
