// Freeing a record that may live in the interpreter heap or in the supervisor heap.
#include "py/gc.h"
#include "supervisor/free_obj.h"
#include "supervisor/port_heap.h"

void tarnlight_free_obj(xo_obj_t obj) {
    if (obj == xo_const_none) {
        return;
    }
    if (gc_alloc_possible() && gc_ptr_on_heap(obj)) {
        gc_free(obj);
        return;
    }
    port_free(obj);
}
