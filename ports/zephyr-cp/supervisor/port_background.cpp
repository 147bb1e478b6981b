// The port's share of background work (none on this board) and its critical sections.
#include "supervisor/port.h"

#include "sim/sim_irq.h"

// The critical section is the platform's interrupt lock, which excludes every handler and
// every other thread's critical section; it nests per thread.
void port_disable_interrupts(void) { (void)sim_irq_lock(); }

void port_enable_interrupts(void) {
    unsigned depth = sim_irq_depth();
    if (depth > 0) {
        sim_irq_unlock(depth - 1);
    }
}

void port_background_task(void) {}
void port_start_background_tick(void) {}
void port_background_tick(void) {}
void port_finish_background_tick(void) {}
