// The supervisor's answer to an allocation made while no interpreter heap exists.
#include "py/gc.h"
#include "supervisor/shared/safe_mode.h"

// Something allocated after the interpreter was torn down (or before it was set up): the
// memory it would get does not exist, so restart into safe mode, which says why.
void gc_alloc_outside_vm(void) {
    reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
}
