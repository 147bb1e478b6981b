// Background callbacks: work that any context queues and the main thread runs when it polls.
#pragma once

#include <atomic>

// A callback record belongs to its user (a static or an object on a heap); the queue only
// links records, so queueing never allocates and is safe from interrupt context.
//
// Invariant: a record is queued exactly when it is the head of the queue or has a `prev`.
// The queue (head, tail) and the links of queued records change only with interrupts
// masked. Callbacks run on the main thread with interrupts enabled.
struct background_callback_t;

// The head of the queue, null when nothing waits: the interpreter's polling points read it
// (relaxed) to skip the run when there is no work.
extern std::atomic<background_callback_t *> background_callback_head;

struct background_callback_t {
    void (*fun)(void *data);
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

// Sets [cb]'s function to [fun] and its data to [data] and queues it as
// background_callback_add_core does, all with interrupts masked, so that a run never sees
// the function of one call with the data of another. Safe from any context.
void background_callback_add(background_callback_t *cb, void (*fun)(void *data), void *data);

// Queues [cb] at the tail unless it is queued already, then wakes the main thread. Safe from
// any context.
void background_callback_add_core(background_callback_t *cb);

// Runs the port's background hook, then every record queued before this call, in queue
// order, each unlinked before its function is called with its data; records queued while
// this runs (a callback may queue itself again) wait for the next call. A call from inside a
// callback returns at once. Main thread.
void background_callback_run_all(void);

// Drops every queued record that lies in the interpreter heap or whose data does, keeping
// the others in order, and ends any run that a non-local return cut short (the records it
// had not reached yet are queued again first). Called after every interpreter run. Main
// thread.
void background_callback_reset(void);

// Marks the record and the data of each queued record as reachable for the collector.
// Called during a collection. Main thread.
void background_callback_gc_collect(void);
