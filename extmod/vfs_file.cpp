// File objects' shared printed form and method table, over the stream protocol.
#include "extmod/vfs_file.h"

#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/stream.h"

// Gives file types one printed form and one method table, which they name in their type
// definitions. The methods are the generic stream functions, working through each type's protocol
// record, so nothing here depends on a file's layout.
void xo_vfs_file_print(const xo_print_t *print, xo_obj_t self, xo_print_kind_t kind) {
    (void)kind;
    xo_printf(print, "<io.%q %p>", (qstr)xo_obj_get_type(self)->name, self);
}

// Entering a with block yields the file object itself.
static XO_DEFINE_CONST_FUN_OBJ_1(file_enter_obj, xo_identity);

// __del__ is the same function object as close, so it can run after an explicit close; a stream's
// close request must therefore accept an already closed file.
static const xo_rom_map_elem_t file_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR_read), XO_ROM_PTR(&xo_stream_read_obj)},
    {XO_ROM_QSTR(XO_QSTR_readinto), XO_ROM_PTR(&xo_stream_readinto_obj)},
    {XO_ROM_QSTR(XO_QSTR_readline), XO_ROM_PTR(&xo_stream_unbuffered_readline_obj)},
    {XO_ROM_QSTR(XO_QSTR_readlines), XO_ROM_PTR(&xo_stream_unbuffered_readlines_obj)},
    {XO_ROM_QSTR(XO_QSTR_write), XO_ROM_PTR(&xo_stream_write_obj)},
    {XO_ROM_QSTR(XO_QSTR_flush), XO_ROM_PTR(&xo_stream_flush_obj)},
    {XO_ROM_QSTR(XO_QSTR_close), XO_ROM_PTR(&xo_stream_close_obj)},
    {XO_ROM_QSTR(XO_QSTR_seek), XO_ROM_PTR(&xo_stream_seek_obj)},
    {XO_ROM_QSTR(XO_QSTR_tell), XO_ROM_PTR(&xo_stream_tell_obj)},
    {XO_ROM_QSTR(XO_QSTR___del__), XO_ROM_PTR(&xo_stream_close_obj)},
    {XO_ROM_QSTR(XO_QSTR___enter__), XO_ROM_PTR(&file_enter_obj)},
    {XO_ROM_QSTR(XO_QSTR___exit__), XO_ROM_PTR(&xo_stream___exit___obj)},
};
XO_DEFINE_CONST_DICT(xo_vfs_file_locals_dict, file_locals_table);
