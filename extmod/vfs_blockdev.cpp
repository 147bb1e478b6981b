// Calls into a volume's block device.
#include "extmod/vfs_blockdev.h"

#include "extmod/vfs_blockdev_obj.h"
#include "py/xoerrno.h"

// Native devices (flag 0x01) are called through the C functions in the third slots; the
// objects with Python methods that programs mount go through extmod/vfs_blockdev_obj.cpp.
static bool native(const xo_vfs_blockdev_t *bdev) { return (bdev->flags & XO_BLOCKDEV_FLAG_NATIVE) != 0; }

int xo_vfs_blockdev_read(xo_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, uint8_t *buf) {
    if (!native(bdev)) {
        return xo_vfs_blockdev_obj_read(bdev, block, count, buf);
    }
    auto read = (xo_blockdev_read_fun_t)bdev->readblocks[2];
    return read(bdev->readblocks[1], buf, block, count) == 0 ? 0 : -XO_EIO;
}

int xo_vfs_blockdev_write(xo_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, const uint8_t *buf) {
    if (bdev->writeblocks[0] == nullptr) {
        return -XO_EROFS;
    }
    if (!native(bdev)) {
        return xo_vfs_blockdev_obj_write(bdev, block, count, buf);
    }
    auto write = (xo_blockdev_write_fun_t)bdev->writeblocks[2];
    return write(bdev->writeblocks[1], buf, block, count) == 0 ? 0 : -XO_EIO;
}

bool xo_vfs_blockdev_ioctl(xo_vfs_blockdev_t *bdev, uint32_t cmd, uint32_t arg, xo_uint_t *out) {
    *out = 0;
    if (!native(bdev)) {
        return xo_vfs_blockdev_obj_ioctl(bdev, cmd, arg, out);
    }
    if (!(bdev->flags & XO_BLOCKDEV_FLAG_HAVE_IOCTL)) {
        return false;
    }
    auto ioctl = (xo_blockdev_ioctl_fun_t)bdev->u.ioctl[2];
    return ioctl(bdev->u.ioctl[1], cmd, arg, out);
}
