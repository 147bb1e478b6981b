// The USB mass-storage function of the simulated stack: the registered disk "TARNLIGHT"
// served to a host program over the Unix socket RUN/usb/disk.sock.
#pragma once

#include <cstdint>

// The socket's frames, all numbers little-endian. A request is one command byte, then the
// first sector and the sector count (4 bytes each); a write request is followed by
// count * 512 bytes. Every answer starts with a 4-byte status (0, or a negative error
// number); an info answer then carries the sector count and the sector size (4 bytes
// each), a read answer count * 512 bytes.
enum : uint8_t {
    SIM_USB_DISK_INFO = 'I',
    SIM_USB_DISK_READ = 'R',
    SIM_USB_DISK_WRITE = 'W',
    SIM_USB_DISK_SYNC = 'S',  // the host's sync: the drive is flushed and may reload
};

// Makes RUN/usb/ and listens on RUN/usb/disk.sock. Returns the listening descriptor, or -1
// (logged) when it cannot.
int sim_usb_disk_listen(const char *run_dir);

// Answers one frame of the connected host on [fd] from the disk "TARNLIGHT" of the
// disk-access layer. Returns false when the host hung up or sent what no frame can be (the
// caller then closes [fd]). Runs on the stack's thread.
bool sim_usb_disk_serve_frame(int fd);
