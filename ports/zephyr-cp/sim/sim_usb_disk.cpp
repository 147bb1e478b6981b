// The mass-storage socket: frames from a host program to the disk-access layer's disk.
#include "sim/sim_usb_disk.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "py/xoerrno.h"
#include "sim/sim_disk.h"
#include "sim/sim_log.h"

// Serves a disk to a host program over a Unix stream socket, one request and one answer at a time.
// sim_usb_disk_listen creates the socket; the caller then passes a connected descriptor to
// sim_usb_disk_serve_frame once per request. Each request is a fixed 9-byte header, and sector
// data passes through one static buffer. Disk errors travel back as a status and keep the
// connection, while a false return means the byte stream can't be continued.
static constexpr uint32_t SECTOR = 512;
static constexpr uint32_t MAX_SECTORS = 128;  // per frame: 64 KiB

int sim_usb_disk_listen(const char *run_dir) {
    char dir[108], path[108];
    // snprintf returns the length it wanted, without the terminator, so a result equal to the
    // buffer size already means truncation.
    if (std::snprintf(dir, sizeof dir, "%s/usb", run_dir) >= (int)sizeof dir ||
        std::snprintf(path, sizeof path, "%s/disk.sock", dir) >= (int)sizeof path) {
        sim_printk("usb disk: run directory path too long for the socket\n");
        return -1;
    }
    mkdir(dir, 0700);
    // bind fails if the name exists, so a socket file left by an earlier run has to go first.
    unlink(path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path, std::strlen(path) + 1);
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 1) != 0) {
        sim_printk("usb disk: cannot listen on %s\n", path);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

static bool read_all(int fd, void *buf, size_t len) {
    uint8_t *p = (uint8_t *)buf;
    while (len > 0) {
        ssize_t n = read(fd, p, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of input in the middle of a frame counts as failure too, so a caller never acts on a
        // partly filled buffer.
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= (size_t)n;
    }
    return true;
}

static bool write_all(int fd, const void *buf, size_t len) {
    const uint8_t *p = (const uint8_t *)buf;
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= (size_t)n;
    }
    return true;
}

// The top byte is widened before the shift because 0x80 << 24 would not fit an int. Bytes 00 02 00
// 00 give 512.
static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static void put_le32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)(v >> 16), p[3] = (uint8_t)(v >> 24);
}

static bool answer(int fd, int status, const void *data, size_t len) {
    uint8_t head[4];
    put_le32(head, (uint32_t)status);
    return write_all(fd, head, sizeof head) && (len == 0 || write_all(fd, data, len));
}

// One frame; false when the host hung up or sent what no frame can be.
static bool serve_frame(int fd, const sim_disk_ops_t *disk, uint8_t *buf) {
    uint8_t req[9];
    if (!read_all(fd, req, sizeof req)) {
        return false;
    }
    uint32_t start = le32(req + 1), count = le32(req + 5);
    // Bounds the transfer to the buffer, 128 * 512 = 65536 bytes, before any byte count is
    // computed from it.
    if ((req[0] == SIM_USB_DISK_READ || req[0] == SIM_USB_DISK_WRITE) && count > MAX_SECTORS) {
        return false;
    }
    switch (req[0]) {
        case SIM_USB_DISK_INFO: {
            uint32_t sectors = 0, size = 0;
            int rc = disk == nullptr ? -XO_ENODEV : disk->ioctl(SIM_DISK_IOCTL_GET_SECTOR_COUNT, &sectors);
            if (rc == 0) {
                rc = disk->ioctl(SIM_DISK_IOCTL_GET_SECTOR_SIZE, &size);
            }
            uint8_t info[8];
            put_le32(info, sectors);
            put_le32(info + 4, size);
            return answer(fd, rc, info, rc == 0 ? sizeof info : 0);
        }
        case SIM_USB_DISK_READ: {
            int rc = disk == nullptr ? -XO_ENODEV : disk->read(buf, start, count);
            return answer(fd, rc, buf, rc == 0 ? count * SECTOR : 0);
        }
        case SIM_USB_DISK_WRITE: {
            // The payload is consumed even when there is no disk; otherwise its bytes would be
            // taken for the next request.
            if (!read_all(fd, buf, count * SECTOR)) {
                return false;
            }
            return answer(fd, disk == nullptr ? -XO_ENODEV : disk->write(buf, start, count), nullptr, 0);
        }
        case SIM_USB_DISK_SYNC:
            return answer(fd, disk == nullptr ? -XO_ENODEV : disk->ioctl(SIM_DISK_IOCTL_CTRL_SYNC, nullptr),
                          nullptr, 0);
        default:
            return false;
    }
}

bool sim_usb_disk_serve_frame(int fd) {
    // Shared by successive calls, so calls must not overlap.
    static uint8_t buf[MAX_SECTORS * SECTOR];
    return serve_frame(fd, sim_disk_find("TARNLIGHT"), buf);
}
