// The rainbowio module's Python interface over shared-module/rainbowio.
#include "shared-bindings/rainbowio/rainbowio.h"

#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "shared-module/rainbowio/colorwheel.h"

// colorwheel(n): the colour at position n, as an int.
static xo_obj_t rainbowio_colorwheel(xo_obj_t n) {
    return xo_obj_new_int_from_uint(colorwheel(xo_obj_get_float(n)));
}
static XO_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

static const xo_rom_map_elem_t rainbowio_module_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_rainbowio)},
    {XO_ROM_QSTR(XO_QSTR_colorwheel), XO_ROM_PTR(&rainbowio_colorwheel_obj)},
};
XO_DEFINE_CONST_DICT(xo_module_rainbowio_globals, rainbowio_module_globals_table);
