// Block devices written in Python: their methods bound into the block-device record and
// called with the caller's memory lent as a bytearray.
#include "extmod/vfs_blockdev_obj.h"

#include "py/nlr.h"
#include "py/objarray.h"
#include "py/runtime.h"
#include "py/xoerrno.h"

void xo_vfs_blockdev_init(xo_vfs_blockdev_t *bdev, xo_obj_t device) {
    xo_load_method(device, XO_QSTR_readblocks, bdev->readblocks);
    xo_load_method_maybe(device, XO_QSTR_writeblocks, bdev->writeblocks);
    xo_load_method_maybe(device, XO_QSTR_ioctl, bdev->u.ioctl);
    if (bdev->u.ioctl[0] != XO_OBJ_NULL) {
        bdev->flags |= XO_BLOCKDEV_FLAG_HAVE_IOCTL;
        return;
    }
    xo_load_method_maybe(device, XO_QSTR_sync, bdev->u.old.sync);
    xo_load_method(device, XO_QSTR_count, bdev->u.old.count);
}

// Calls the bound method [meth] (method, self, then room for [n_args] arguments already
// filled in) and returns its result, or null when it raised.
static xo_obj_t call_protected(xo_obj_t *meth, size_t n_args) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return XO_OBJ_NULL;
    }
    xo_obj_t result = xo_call_method_n_kw(n_args, 0, meth);
    nlr_pop();
    return result;
}

// The block result of a readblocks or writeblocks answer.
static int block_result(xo_obj_t ret) {
    if (ret == XO_OBJ_NULL || ret == xo_const_false) {
        return -XO_EIO;
    }
    if (ret == xo_const_none || ret == xo_const_true) {
        return 0;
    }
    if (xo_obj_is_small_int(ret)) {
        xo_int_t v = xo_obj_small_int_value(ret);
        return v <= 0 ? (int)v : -XO_EINVAL;
    }
    return -XO_EINVAL;
}

// Calls readblocks or writeblocks ([meth], two words) with the block number and a bytearray
// over [count] blocks at [buf]. The bytearray is made under the handler too: a MemoryError
// is a failed transfer, never a jump through the FAT library.
static int transfer(const xo_obj_t *meth, xo_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, void *buf) {
    xo_obj_t call[4] = {meth[0], meth[1], xo_obj_new_int_from_uint(block), XO_OBJ_NULL};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return -XO_EIO;
    }
    call[3] = xo_obj_new_bytearray_by_ref(count * bdev->block_size, buf);
    nlr_pop();
    return block_result(call_protected(call, 2));
}

int xo_vfs_blockdev_obj_read(xo_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, uint8_t *buf) {
    return transfer(bdev->readblocks, bdev, block, count, buf);
}

int xo_vfs_blockdev_obj_write(xo_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, const uint8_t *buf) {
    if (bdev->writeblocks[0] == XO_OBJ_NULL) {
        return -XO_EROFS;
    }
    return transfer(bdev->writeblocks, bdev, block, count, (void *)buf);
}

// The integer answer of a control method, or false when it answered None or False, raised
// or gave something else.
static bool control_answer(xo_obj_t ret, xo_uint_t *out) {
    if (ret == xo_const_true) {
        return true;
    }
    if (xo_obj_is_small_int(ret)) {
        *out = (xo_uint_t)xo_obj_small_int_value(ret);
        return true;
    }
    return false;
}

bool xo_vfs_blockdev_obj_ioctl(xo_vfs_blockdev_t *bdev, uint32_t cmd, uint32_t arg, xo_uint_t *out) {
    *out = 0;
    if (bdev->flags & XO_BLOCKDEV_FLAG_HAVE_IOCTL) {
        xo_obj_t call[4] = {bdev->u.ioctl[0], bdev->u.ioctl[1], xo_obj_new_int_from_uint(cmd),
                            xo_obj_new_int_from_uint(arg)};
        return control_answer(call_protected(call, 2), out);
    }
    const xo_obj_t *meth = cmd == XO_BLOCKDEV_IOCTL_SYNC          ? bdev->u.old.sync
                           : cmd == XO_BLOCKDEV_IOCTL_BLOCK_COUNT ? bdev->u.old.count
                                                                  : nullptr;
    if (meth == nullptr || meth[0] == XO_OBJ_NULL) {
        return false;
    }
    xo_obj_t call[2] = {meth[0], meth[1]};
    xo_obj_t ret = call_protected(call, 0);
    return ret != XO_OBJ_NULL && (ret == xo_const_none ? cmd == XO_BLOCKDEV_IOCTL_SYNC : control_answer(ret, out));
}
