// The FAT library's disk operations over a volume object's block device.
#include "extmod/vfs_fat.h"

#include "py/xoerrno.h"

// Translates the FAT library's sector calls into calls on a volume object's block device. The
// library passes back the driver handle it was given, which must be a fs_user_mount_t because
// every operation casts it to reach the device. Device results are narrowed to the library's own
// codes, and the table at the end is what the library calls through.
static xo_vfs_blockdev_t *device(void *drv) { return &((fs_user_mount_t *)drv)->blockdev; }

// Worked out from the flags at each call, so a changed write permission shows at the next query.
static uint8_t disk_status(void *drv) {
    return xo_vfs_blockdev_writable_by_python(device(drv)->flags) ? 0 : TFAT_STA_PROTECT;
}

static uint8_t disk_init(void *drv) {
    xo_uint_t out;
    (void)xo_vfs_blockdev_ioctl(device(drv), XO_BLOCKDEV_IOCTL_INIT, 0, &out);
    return disk_status(drv);
}

static tfat_disk_result_t disk_read(void *drv, uint8_t *buf, uint32_t sector, uint32_t count) {
    return xo_vfs_blockdev_read(device(drv), sector, count, buf) == 0 ? TFAT_DISK_OK : TFAT_DISK_ERROR;
}

static tfat_disk_result_t disk_write(void *drv, const uint8_t *buf, uint32_t sector, uint32_t count) {
    int rc = xo_vfs_blockdev_write(device(drv), sector, count, buf);
    // Only -XO_EROFS counts as write protection; other nonzero results become a hard error.
    return rc == 0 ? TFAT_DISK_OK : rc == -XO_EROFS ? TFAT_DISK_WRPRT : TFAT_DISK_ERROR;
}

static tfat_disk_result_t disk_ioctl(void *drv, uint8_t cmd, uint32_t *out) {
    xo_vfs_blockdev_t *bdev = device(drv);
    xo_uint_t answer;
    switch (cmd) {
        case TFAT_IOCTL_SYNC:
            (void)xo_vfs_blockdev_ioctl(bdev, XO_BLOCKDEV_IOCTL_SYNC, 0, &answer);
            return answer == 0 ? TFAT_DISK_OK : TFAT_DISK_ERROR;
        case TFAT_IOCTL_SECTOR_COUNT:
            *out = xo_vfs_blockdev_ioctl(bdev, XO_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &answer) ? (uint32_t)answer : 0;
            return TFAT_DISK_OK;
        case TFAT_IOCTL_SECTOR_SIZE:
            *out = xo_vfs_blockdev_ioctl(bdev, XO_BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &answer) ? (uint32_t)answer : 512;
            // The device record keeps the size reported to the library, including the 512 assumed
            // when the device gives no answer.
            bdev->block_size = *out;
            return TFAT_DISK_OK;
        case TFAT_IOCTL_ERASE_BLOCK:
            *out = 1;
            return TFAT_DISK_OK;
        default:
            return TFAT_DISK_PARERR;
    }
}

const tfat_disk_ops_t xo_vfs_fat_disk_ops = {disk_init, disk_status, disk_read, disk_write, disk_ioctl,
                                             get_fattime, make_volid};
