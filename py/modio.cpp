// The io module's namespace.
#include "py/modio.h"

#include "py/objdict.h"
#include "py/objstringio.h"

// Names the two in-memory stream types for programs; the types themselves are implemented
// elsewhere, and this constant table only points at them.
static const xo_rom_map_elem_t io_module_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_io)},
    {XO_ROM_QSTR(XO_QSTR_BytesIO), XO_ROM_PTR(&xo_type_bytesio)},
    {XO_ROM_QSTR(XO_QSTR_StringIO), XO_ROM_PTR(&xo_type_stringio)},
};
XO_DEFINE_CONST_DICT(xo_module_io_globals, io_module_globals_table);
