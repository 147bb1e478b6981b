// The FUSE file of the USB disk: byte-level reads and writes of the host mapped to disk sectors.
#define _FILE_OFFSET_BITS 64  // libfuse's interface has 64-bit file offsets
#include "sim/sim_usb_fuse.h"

#include <cstdio>

#include "sim/sim_log.h"

#if TL_HAVE_FUSE3

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "py/xoerrno.h"
#include "sim/sim_disk.h"

static constexpr uint32_t SECTOR = 512;
static constexpr size_t MAX_IO = 128 * 1024;  // bytes per request, as the kernel sends at most

static fuse_session *session;
static fuse_buf request_buf;
static bool written_since_sync;  // a write reached the disk since the host's last sync
static time_t mounted_at;        // the file's times: the disk appeared then
static uint8_t io_buf[MAX_IO + 2 * SECTOR];

static const sim_disk_ops_t *disk(void) { return sim_disk_find("TARNLIGHT"); }

static uint64_t disk_bytes(void) {
    uint32_t sectors = 0;
    const sim_disk_ops_t *d = disk();
    if (d == nullptr || d->ioctl(SIM_DISK_IOCTL_GET_SECTOR_COUNT, &sectors) != 0) {
        return 0;
    }
    return (uint64_t)sectors * SECTOR;
}

static void fill_attr(struct stat *st) {
    std::memset(st, 0, sizeof *st);
    st->st_ino = FUSE_ROOT_ID;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_size = (off_t)disk_bytes();
    st->st_blksize = SECTOR;
    st->st_blocks = st->st_size / 512;
    st->st_atime = st->st_mtime = st->st_ctime = mounted_at;
}

static void op_getattr(fuse_req_t req, fuse_ino_t, fuse_file_info *) {
    struct stat st;
    fill_attr(&st);
    fuse_reply_attr(req, &st, 0);
}

// Truncation to the disk's own size (what an editor's or mtools' open may ask) changes
// nothing; the disk cannot change size.
static void op_setattr(fuse_req_t req, fuse_ino_t, struct stat *attr, int to_set, fuse_file_info *) {
    if ((to_set & FUSE_SET_ATTR_SIZE) && (uint64_t)attr->st_size != disk_bytes()) {
        fuse_reply_err(req, EPERM);
        return;
    }
    struct stat st;
    fill_attr(&st);
    fuse_reply_attr(req, &st, 0);
}

static void op_open(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
    fi->direct_io = 1;  // every read reaches the disk: the board may have changed it
    fuse_reply_open(req, fi);
}

// The sectors covering [off, off + size) of the disk, clipped to its end: first sector and
// count. False when the range starts past the end.
static bool sector_span(uint64_t off, size_t size, uint32_t *first, uint32_t *count) {
    uint64_t end = off + size, limit = disk_bytes();
    if (off >= limit) {
        return false;
    }
    if (end > limit) {
        end = limit;
    }
    *first = (uint32_t)(off / SECTOR);
    *count = (uint32_t)((end + SECTOR - 1) / SECTOR - *first);
    return true;
}

static void op_read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info *) {
    uint32_t first, count;
    const sim_disk_ops_t *d = disk();
    if (size > MAX_IO) {
        size = MAX_IO;
    }
    if (d == nullptr || !sector_span((uint64_t)off, size, &first, &count)) {
        fuse_reply_buf(req, nullptr, 0);
        return;
    }
    if (d->read(io_buf, first, count) != 0) {
        fuse_reply_err(req, EIO);
        return;
    }
    size_t skip = (size_t)((uint64_t)off - (uint64_t)first * SECTOR);
    size_t avail = (size_t)count * SECTOR - skip;
    fuse_reply_buf(req, (const char *)io_buf + skip, size < avail ? size : avail);
}

// A write of part of a sector reads the sector first, so the rest of it stays.
static void op_write(fuse_req_t req, fuse_ino_t, const char *data, size_t size, off_t off, fuse_file_info *) {
    uint32_t first, count;
    const sim_disk_ops_t *d = disk();
    if (d == nullptr || size > MAX_IO || !sector_span((uint64_t)off, size, &first, &count) ||
        (uint64_t)off + size > disk_bytes()) {
        fuse_reply_err(req, d == nullptr ? EIO : ENOSPC);
        return;
    }
    size_t skip = (size_t)((uint64_t)off - (uint64_t)first * SECTOR);
    bool head_partial = skip != 0, tail_partial = (skip + size) % SECTOR != 0;
    if ((head_partial && d->read(io_buf, first, 1) != 0) ||
        (tail_partial && d->read(io_buf + (size_t)(count - 1) * SECTOR, first + count - 1, 1) != 0)) {
        fuse_reply_err(req, EIO);
        return;
    }
    std::memcpy(io_buf + skip, data, size);
    written_since_sync = true;
    int rc = d->write(io_buf, first, count);
    if (rc != 0) {
        // The host learns of the failure: write protection, or a medium error.
        fuse_reply_err(req, rc == -XO_EROFS ? EROFS : EIO);
        return;
    }
    fuse_reply_write(req, size);
}

static int host_sync(void) {
    const sim_disk_ops_t *d = disk();
    written_since_sync = false;
    return d == nullptr ? -EIO : d->ioctl(SIM_DISK_IOCTL_CTRL_SYNC, nullptr);
}

// Closing the file (every close of a descriptor) is the host's sync when it wrote.
static void op_flush(fuse_req_t req, fuse_ino_t, fuse_file_info *) {
    fuse_reply_err(req, written_since_sync && host_sync() != 0 ? EIO : 0);
}

static void op_fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info *) {
    fuse_reply_err(req, host_sync() != 0 ? EIO : 0);
}

static void op_release(fuse_req_t req, fuse_ino_t, fuse_file_info *) { fuse_reply_err(req, 0); }

static const fuse_lowlevel_ops ops = [] {
    fuse_lowlevel_ops o{};
    o.getattr = op_getattr;
    o.setattr = op_setattr;
    o.open = op_open;
    o.read = op_read;
    o.write = op_write;
    o.flush = op_flush;
    o.fsync = op_fsync;
    o.release = op_release;
    return o;
}();

// The mount must not outlive the board: a pulled plug (SIGKILL) leaves no chance to
// unmount, so a small child process waits on a pipe whose other end only this process
// holds, and unmounts when it reads the end of it. A reset re-executes this process, which
// closes the pipe too; the new image waits for that child (still its own) to finish
// before mounting again, so the child cannot unmount the new mount.
static constexpr const char *WATCHDOG_ENV = "TL_USB_FUSE_WATCHDOG";
static char mount_path[512];

static void wait_for_old_watchdog(void) {
    const char *pid = std::getenv(WATCHDOG_ENV);
    if (pid != nullptr) {
        (void)waitpid((pid_t)std::atoi(pid), nullptr, 0);
        unsetenv(WATCHDOG_ENV);
    }
}

static char fusermount[] = "fusermount3", unmount_flags[] = "-uz";

// Unmounts the file lazily: directly as root, else through fusermount3 (which lets a user
// unmount a FUSE mount of its own).
static void unmount_file(void) {
    if (umount2(mount_path, MNT_DETACH) == 0 || errno != EPERM) {
        return;
    }
    char *argv[] = {fusermount, unmount_flags, mount_path, nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, fusermount, nullptr, nullptr, argv, environ) == 0) {
        (void)waitpid(pid, nullptr, 0);
    }
}

[[noreturn]] static void watchdog(int pipe_in) {
    setsid();  // out of the board's process group: a kill of the group still unmounts
    for (int fd = 0; fd < 1024; fd++) {
        if (fd != pipe_in) {
            close(fd);
        }
    }
    char byte;
    while (read(pipe_in, &byte, 1) != 0 && errno == EINTR) {
    }
    if (umount2(mount_path, MNT_DETACH) != 0 && errno == EPERM) {
        // Only async-signal-safe calls here (a child of a threaded process): open, exec.
        for (int fd = 0; fd < 3; fd++) {
            (void)open("/dev/null", O_RDWR);
        }
        char *argv[] = {fusermount, unmount_flags, mount_path, nullptr};
        execvp(fusermount, argv);
    }
    _exit(0);
}

static void start_watchdog(void) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        watchdog(ends[0]);
    }
    close(ends[0]);
    if (pid < 0) {
        close(ends[1]);
        return;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%d", (int)pid);
    setenv(WATCHDOG_ENV, text, 1);
}

int sim_usb_fuse_mount(const char *run_dir) {
    char *path = mount_path;
    std::snprintf(mount_path, sizeof mount_path, "%s/usb/TARNLIGHT.img", run_dir);
    wait_for_old_watchdog();
    unmount_file();  // a run killed before (or a watchdog that could not) left its mount
    int fd = open(path, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
    }
    char arg0[] = "tarnlight-sim", opt[] = "-o", names[] = "fsname=tarnlight,subtype=tarnlight";
    char *argv[] = {arg0, opt, names, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (session == nullptr || fuse_session_mount(session, path) != 0) {
        if (session != nullptr) {
            fuse_session_destroy(session);
            session = nullptr;
        }
        unlink(path);  // no empty file where the drive would be
        std::fprintf(stderr, "tarnlight-sim: no FUSE here (cannot mount %s): the drive is on %s/usb/disk.sock only\r\n",
                     path, run_dir);
        sim_printk("usb fuse: cannot mount %s; the socket only\n", path);
        return -1;
    }
    start_watchdog();
    mounted_at = time(nullptr);
    sim_printk("usb fuse: the drive is %s\n", path);
    return fuse_session_fd(session);
}

bool sim_usb_fuse_serve(void) {
    if (session == nullptr) {
        return false;
    }
    int got = fuse_session_receive_buf(session, &request_buf);
    if (got == -EINTR || got == -EAGAIN) {
        return true;
    }
    if (got <= 0 || fuse_session_exited(session)) {
        sim_printk("usb fuse: the mount went away\n");
        return false;
    }
    fuse_session_process_buf(session, &request_buf);
    return true;
}

#else

int sim_usb_fuse_mount(const char *run_dir) {
    std::fprintf(stderr, "tarnlight-sim: built without FUSE: the drive is on %s/usb/disk.sock only\r\n", run_dir);
    sim_printk("usb fuse: not built in; the socket only\n");
    return -1;
}

bool sim_usb_fuse_serve(void) { return false; }

#endif
