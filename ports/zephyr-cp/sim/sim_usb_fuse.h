// The drive as a USB host sees it, exported as the file RUN/usb/TARNLIGHT.img through FUSE.
#pragma once

// The file is the disk "TARNLIGHT" of the disk-access layer byte for byte (the boot record
// in sector 0, the volume from byte 512), read and written through the same disk
// operations as the socket RUN/usb/disk.sock, on the USB stack's thread. Closing the file
// after a write, or syncing it, is the host's sync: the drive is flushed and auto-reload
// may follow. A board without FUSE (no /dev/fuse, no right to mount, a build without
// libfuse) keeps the socket only and says so on the terminal and in the kernel log.

// Mounts the file under [run_dir]/usb (replacing a mount a killed run left behind).
// Returns the descriptor the stack's thread polls, or -1 (reported) when there is no FUSE.
int sim_usb_fuse_mount(const char *run_dir);

// Handles the requests waiting on the descriptor. Returns false when the mount went away
// (the caller stops polling it). Runs on the stack's thread.
bool sim_usb_fuse_serve(void);
