// Interrupt masking, interrupt context and the scheduler lock of the simulated board.
#pragma once

// Contexts are host threads. Every interrupt handler (the 1 ms timer, pin and bus
// callbacks, the USB stack's receive callbacks) runs under one process-wide interrupt lock,
// so masking interrupts on one thread really keeps every handler out until it is unmasked.
//
// Both locks nest per thread and are released while their holder blocks in a platform
// wait (an event, mutex, queue or semaphore wait), as a sleeping thread on the board no
// longer masks anything; the holder gets them back before the wait returns. Order: a thread
// that wants both takes the scheduler lock first.

// Masks interrupts for the calling thread: waits until no other thread holds the interrupt
// lock (or runs a handler), then holds it. Nests. Returns the key to hand to
// sim_irq_unlock. Safe from any context.
unsigned sim_irq_lock(void);

// Undoes the sim_irq_lock that returned [key]; the lock is released when the outermost
// level is undone. Keys are undone in reverse order of taking.
void sim_irq_unlock(unsigned key);

// Returns true while the calling thread runs an interrupt handler.
bool sim_in_isr(void);

// Brackets an interrupt handler on a handler thread: sim_isr_enter takes the interrupt
// lock and marks the thread as in interrupt context; sim_isr_exit undoes both. Handlers
// must not block: platform waits from interrupt context behave as SIM_NO_WAIT.
void sim_isr_enter(void);
void sim_isr_exit(void);

// Runs [handler]([arg]) as an interrupt handler on the calling thread.
void sim_isr_run(void (*handler)(void *arg), void *arg);

// Locks the scheduler: no other simulated thread runs a slice of work (see
// sim_thread_enter) until the matching unlock. Handlers are not held off. Nests. Does
// nothing in interrupt context.
void sim_sched_lock(void);
void sim_sched_unlock(void);

// Brackets one slice of work of a simulated thread (the USB stack, the interrupt
// dispatcher's own bookkeeping); a scheduler lock held by another thread keeps the slice
// from starting.
void sim_thread_enter(void);
void sim_thread_leave(void);

// Returns the calling thread's nesting depth of the interrupt lock (0: interrupts enabled).
unsigned sim_irq_depth(void);
