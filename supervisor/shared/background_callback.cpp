// The background-callback queue: an intrusive doubly linked list run by the main thread.
#include "supervisor/shared/background_callback.h"

#include <atomic>

#include "py/gc.h"
#include "supervisor/port.h"

// Queue state, under masked interrupts. `running_next` is the first record of the list a
// run took that has not been called yet (null between runs), kept here rather than in the
// run's frame so that a collection during the run still marks those records' data;
// `background_prevention_count` is 1 for the whole run. A callback that leaves by a
// non-local return leaves both set, and background_callback_reset picks the rest of that
// list up. The head is atomic only so that the polling fast path may look at it without
// masking interrupts.
std::atomic<background_callback_t *> background_callback_head;
static background_callback_t *callback_tail;
static background_callback_t *running_next;
static unsigned background_prevention_count;

static background_callback_t *head(void) { return background_callback_head.load(std::memory_order_relaxed); }

static void set_head(background_callback_t *cb) { background_callback_head.store(cb, std::memory_order_relaxed); }

static bool is_queued(const background_callback_t *cb) { return cb == head() || cb->prev != nullptr; }

static void append(background_callback_t *cb) {
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    } else {
        set_head(cb);
    }
    callback_tail = cb;
}

// Queues [cb] unless it is queued already; called with interrupts masked.
static void queue(background_callback_t *cb) {
    if (!is_queued(cb)) {
        append(cb);
    }
}

void background_callback_add_core(background_callback_t *cb) {
    port_disable_interrupts();
    queue(cb);
    port_enable_interrupts();
    port_wake_main_task();
}

// The function and data change under the same mask as the queue, so that a run (which
// reads them masked) never pairs one caller's function with another caller's data.
void background_callback_add(background_callback_t *cb, void (*fun)(void *data), void *data) {
    port_disable_interrupts();
    cb->fun = fun;
    cb->data = data;
    queue(cb);
    port_enable_interrupts();
    port_wake_main_task();
}

// Takes the next record of the current run off its list; called with interrupts masked.
static background_callback_t *take_next(void) {
    background_callback_t *cb = running_next;
    running_next = cb->next;
    // The rest keep their links, so they still count as queued and a request to queue one
    // of them again is already served by this run.
    cb->next = nullptr;
    cb->prev = nullptr;
    return cb;
}

void background_callback_run_all(void) {
    port_background_task();
    if (head() == nullptr) {
        return;  // a record queued just after this look also wakes us to run again
    }
    port_disable_interrupts();
    if (background_prevention_count != 0) {
        port_enable_interrupts();
        return;
    }
    background_prevention_count = 1;
    running_next = head();
    set_head(nullptr);
    callback_tail = nullptr;
    while (running_next != nullptr) {
        background_callback_t *cb = take_next();
        void (*fun)(void *) = cb->fun;
        void *data = cb->data;
        port_enable_interrupts();
        if (fun != nullptr) {
            fun(data);
        }
        port_disable_interrupts();
    }
    background_prevention_count = 0;
    port_enable_interrupts();
}

static bool in_heap(const background_callback_t *cb) {
    return gc_ptr_on_heap(cb) || gc_ptr_on_heap(cb->data);
}

// Moves the records of [list] (linked by next) to the queue's tail, dropping heap ones.
static void requeue_survivors(background_callback_t *list) {
    while (list != nullptr) {
        background_callback_t *cb = list;
        list = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        if (!in_heap(cb)) {
            append(cb);
        }
    }
}

void background_callback_reset(void) {
    port_disable_interrupts();
    background_callback_t *unrun = running_next;
    background_callback_t *queued = head();
    running_next = nullptr;
    set_head(nullptr);
    callback_tail = nullptr;
    requeue_survivors(unrun);
    requeue_survivors(queued);
    background_prevention_count = 0;
    port_enable_interrupts();
}

static void mark_list(background_callback_t *list) {
    for (background_callback_t *cb = list; cb != nullptr; cb = cb->next) {
        gc_collect_ptr((void *)cb);
        gc_collect_ptr(cb->data);
    }
}

void background_callback_gc_collect(void) {
    port_disable_interrupts();
    mark_list(running_next);
    mark_list(head());
    port_enable_interrupts();
}
