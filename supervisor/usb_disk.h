// The internal drive as the USB host's disk "TARNLIGHT".
#pragma once

// The disk's operations run on the USB stack's thread. Reads and writes use the drive's
// block device (block 0 is the boot record). A host write suspends auto-reload; the host's
// sync flushes the drive, resumes auto-reload and triggers a reload when a write reached
// the filesystem's tables or data since the last sync. A write is refused (and reported
// to the host as failed) while the volume is not writable by the host, and a write that
// fails on the flash is reported as failed, never acknowledged. Host writes hold the
// volume's lock and bring the FAT library's cached sector up to date.

// Registers the disk "TARNLIGHT" with the platform's disk-access layer. Returns 0 or a
// negative error number.
[[nodiscard]] int usb_disk_register(void);

// The name of the disk.
constexpr const char *USB_DISK_NAME = "TARNLIGHT";
