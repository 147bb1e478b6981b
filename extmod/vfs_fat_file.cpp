// The file objects of a FAT volume (FileIO, TextIOWrapper): opening with the mode rules,
// and the stream record over the FAT library's open-file record.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "extmod/vfs_file.h"
#include "py/objfun_native.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/xoerrno.h"

// An open file of [vfs]; [open] false once closed. fp.map is the cluster map of a file
// opened only for reading (a heap block, kept alive by this reference), or null.
typedef struct _vfs_fat_file_t {
    xo_obj_base_t base;
    fs_user_mount_t *vfs;
    bool open;
    tfat_file_t fp;
} vfs_fat_file_t;

static size_t file_error(tfat_result_t res, int *errcode) {
    *errcode = xo_vfs_fat_errno(res);
    return XO_STREAM_ERROR;
}

static size_t file_read(xo_obj_t o, void *buf, size_t size, int *errcode) {
    vfs_fat_file_t *f = (vfs_fat_file_t *)o;
    uint32_t got = 0;
    xo_vfs_fat_lock(f->vfs);
    tfat_result_t res = f->open ? tfat_read(&f->fp, buf, (uint32_t)size, &got) : FR_INVALID_OBJECT;
    xo_vfs_fat_unlock(f->vfs);
    return res == FR_OK ? got : file_error(res, errcode);
}

static size_t file_write(xo_obj_t o, const void *buf, size_t size, int *errcode) {
    vfs_fat_file_t *f = (vfs_fat_file_t *)o;
    uint32_t put = 0;
    xo_vfs_fat_lock(f->vfs);
    tfat_result_t res = f->open ? tfat_write(&f->fp, buf, (uint32_t)size, &put) : FR_INVALID_OBJECT;
    xo_vfs_fat_unlock(f->vfs);
    if (res != FR_OK) {
        return file_error(res, errcode);
    }
    if (put != size) {
        *errcode = XO_ENOSPC;  // the volume is full
        return XO_STREAM_ERROR;
    }
    return put;
}

// The position a seek request asks for, or false when it lies before the start.
static bool seek_target(const tfat_file_t *fp, const xo_stream_seek_t *s, uint32_t *pos) {
    int64_t base = s->whence == 1 ? tfat_tell(fp) : s->whence == 2 ? tfat_size(fp) : 0;
    int64_t target = base + s->offset;
    if (target < 0 || target > 0xFFFFFFFFll) {
        return false;
    }
    *pos = (uint32_t)target;
    return true;
}

static size_t file_close(vfs_fat_file_t *f, int *errcode) {
    if (!f->open) {
        return 0;
    }
    f->open = false;
    xo_vfs_fat_lock(f->vfs);
    tfat_result_t res = tfat_close(&f->fp);
    xo_vfs_fat_unlock(f->vfs);
    return res == FR_OK ? 0 : file_error(res, errcode);
}

static size_t file_ioctl(xo_obj_t o, unsigned request, uintptr_t arg, int *errcode) {
    vfs_fat_file_t *f = (vfs_fat_file_t *)o;
    if (request == XO_STREAM_CLOSE) {
        return file_close(f, errcode);
    }
    if (!f->open) {
        return file_error(FR_INVALID_OBJECT, errcode);
    }
    tfat_result_t res;
    if (request == XO_STREAM_SEEK) {
        xo_stream_seek_t *s = (xo_stream_seek_t *)arg;
        uint32_t pos;
        if (!seek_target(&f->fp, s, &pos)) {
            *errcode = XO_EINVAL;
            return XO_STREAM_ERROR;
        }
        xo_vfs_fat_lock(f->vfs);
        res = tfat_seek(&f->fp, pos);
        xo_vfs_fat_unlock(f->vfs);
        s->offset = (xo_int_t)tfat_tell(&f->fp);
    } else if (request == XO_STREAM_FLUSH) {
        xo_vfs_fat_lock(f->vfs);
        res = tfat_sync(&f->fp);
        xo_vfs_fat_unlock(f->vfs);
    } else {
        res = FR_INVALID_PARAMETER;
    }
    return res == FR_OK ? 0 : file_error(res, errcode);
}

static const xo_stream_p_t fileio_stream = {0, file_read, file_write, file_ioctl, 0, 0, 0, 0};
static const xo_stream_p_t textio_stream = {0, file_read, file_write, file_ioctl, 1, 0, 0, 0};

XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_vfs_fat_fileio, XO_QSTR_FileIO, XO_TYPE_FLAG_ITER_STREAM,
    print, xo_vfs_file_print,
    protocol, &fileio_stream,
    locals_dict, &xo_vfs_file_locals_dict);

XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_vfs_fat_textio, XO_QSTR_TextIOWrapper, XO_TYPE_FLAG_ITER_STREAM,
    print, xo_vfs_file_print,
    protocol, &textio_stream,
    locals_dict, &xo_vfs_file_locals_dict);

// The FAT library's open mode for the mode bits of open().
static uint8_t fat_mode(uint8_t mode) {
    uint8_t m = 0;
    m |= (mode & XO_VFS_MODE_READ) ? TFAT_O_READ : 0;
    m |= (mode & XO_VFS_MODE_WRITE) ? TFAT_O_WRITE : 0;
    if (mode & XO_VFS_MODE_TRUNCATE) {
        m |= TFAT_O_CREATE_ALWAYS;
    } else if (mode & XO_VFS_MODE_EXCL) {
        m |= TFAT_O_CREATE_NEW;
    } else if (mode & XO_VFS_MODE_APPEND) {
        m |= TFAT_O_APPEND;
    }
    return m;
}

// Gives a file opened only for reading its cluster map, sized by asking the library; the
// file works without one when that fails.
static void add_cluster_map(vfs_fat_file_t *f) {
    uint32_t need = 0;
    xo_vfs_fat_lock(f->vfs);
    tfat_result_t res = tfat_cluster_map(&f->fp, &need, 1);
    xo_vfs_fat_unlock(f->vfs);
    if (res != FR_NOT_ENOUGH_CORE || need == 0) {
        f->fp.map = nullptr;  // an empty file needs no map (and [need] is on this stack)
        return;
    }
    uint32_t *map = (uint32_t *)m_malloc_maybe(need * sizeof(uint32_t));
    if (map == nullptr) {
        return;
    }
    xo_vfs_fat_lock(f->vfs);
    res = tfat_cluster_map(&f->fp, map, need);
    xo_vfs_fat_unlock(f->vfs);
    if (res != FR_OK) {
        f->fp.map = nullptr;
        m_free(map);
    }
}

// open(path, mode): a FileIO for "b" modes, else a TextIOWrapper. Writing needs a volume
// that programs may write (else OSError EROFS).
static xo_obj_t vfs_fat_open(xo_obj_t self, xo_obj_t path, xo_obj_t mode_in) {
    fs_user_mount_t *vfs = (fs_user_mount_t *)self;
    uint8_t mode = xo_vfs_parse_mode(mode_in);
    if ((mode & XO_VFS_MODE_WRITE) && !xo_vfs_fat_writable_by_python(vfs)) {
        xo_raise_OSError(XO_EROFS);
    }
    const xo_obj_type_t *type = (mode & XO_VFS_MODE_BINARY) ? &xo_type_vfs_fat_fileio : &xo_type_vfs_fat_textio;
    vfs_fat_file_t *f = xo_obj_malloc_with_finaliser(vfs_fat_file_t, type);
    f->vfs = vfs;
    const char *p = xo_obj_str_get_str(path);
    xo_vfs_fat_lock(vfs);
    tfat_result_t res = tfat_open(&vfs->fatfs, &f->fp, p, fat_mode(mode));
    xo_vfs_fat_unlock(vfs);
    xo_vfs_fat_check(res, path);
    f->open = true;
    if (!(mode & XO_VFS_MODE_WRITE)) {
        add_cluster_map(f);
    }
    return (xo_obj_t)f;
}
XO_DEFINE_CONST_FUN_OBJ_3(xo_vfs_fat_open_obj, vfs_fat_open);
