// The internal drive: its periodic flush, and the rules of who may write it.
#pragma once

#include <cstdint>

// Dirty blocks of the drive reach flash about a second after the cache became dirty:
// while the drive is dirty it holds a use of the 1 ms tick, filesystem_tick() counts the
// flush interval down in timer context and requests a flush, and filesystem_background()
// performs it on the main thread. filesystem_flush() flushes at once and gives the RAM
// cache back (at every interpreter start and end).

// Milliseconds from the first tick of a dirty drive to its periodic flush.
constexpr uint32_t FILESYSTEM_FLUSH_INTERVAL_MS = 1000;

// Counts the flush interval down by one tick; at its end requests a flush and starts it
// again. Called by the 1 ms tick in timer context; touches only the countdown and the
// request.
void filesystem_tick(void);

// Performs a flush the tick requested. Main thread (the background tick).
void filesystem_background(void);

// Restarts the flush interval (dropping a pending request), writes the cached page to flash
// and frees the RAM cache. Main thread.
void filesystem_flush(void);

// ---- the volume -------------------------------------------------------------------------

struct fs_user_mount_t;

// The FAT time stamp of every write: 2016-09-01 16:43:34 (the board has no clock).
constexpr uint32_t FILESYSTEM_FAT_TIME = 0x49218571;

// Mounts the internal volume at "/" (making it the whole mount table and the current
// mount). When the flash holds no filesystem and [create_allowed], or always with
// [force_create], first makes a new FAT volume labelled TARNLIGHT with the default files
// (/.fseventsd/no_log, /.metadata_never_index, /.Trashes, /.Trash-1000,
// /sd/placeholder.txt, an empty /settings.toml, /code.py, /lib). Returns false, leaving
// the drive unmounted, when there is no usable flash, no filesystem may be created, or a
// step of making it fails. Main thread, before the interpreter runs.
[[nodiscard]] bool filesystem_init(bool create_allowed, bool force_create);

// Returns whether the internal volume is mounted.
bool filesystem_present(void);

// Returns the internal volume, or null when it is not mounted.
fs_user_mount_t *filesystem_tarnlight(void);

// The FAT volume of the mount that holds [path_in], with [*path_under_mount] set to the
// path inside it (as the mount table resolves it, the current directory included); the
// internal volume, with "/", for the virtual root "/". Null when no mount holds the path
// or its filesystem is not a FAT volume.
fs_user_mount_t *filesystem_for_path(const char *path_in, const char **path_under_mount);

// The write-permission flags of [vol] (see extmod/vfs_blockdev.h for what they decide).
void filesystem_set_writable_by_usb(fs_user_mount_t *vol, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vol, bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vol, bool ignore_write_protection);
bool filesystem_is_writable_by_python(fs_user_mount_t *vol);
bool filesystem_is_writable_by_usb(fs_user_mount_t *vol);

// The same for the internal volume (nothing happens while it is not mounted).
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);

// The internal volume's lock (recursive, waits without limit): every use of the FAT
// library on the internal volume and every host write underneath it hold it, so the
// library's cached sector and the host's writes never interleave.
void filesystem_lock_volume(void);
void filesystem_unlock_volume(void);
