// The platform's queue of 1-byte messages over a buffer supplied by its creator.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "sim/sim_time.h"

// A ring over the creator's buffer. Invariant: `count` bytes are queued, the oldest at
// `buffer[head]`, the rest following it round the ring; 0 <= count <= size. Every field
// changes only under `guard`, which is never held across a wait, so a put (from interrupt
// context) waits at most for another put or get to finish touching the ring.
struct sim_msgq_t {
    pthread_mutex_t guard;
    pthread_cond_t arrived;
    uint8_t *buffer;
    size_t size;
    size_t head;
    size_t count;
};

// Makes [queue] an empty queue of [size] 1-byte messages held in [buffer], which the
// caller keeps alive for the queue's life.
void sim_msgq_init(sim_msgq_t *queue, uint8_t *buffer, size_t size);

// Queues [byte] without waiting. Safe from any context, interrupt context included.
// Returns 0, or -XO_ENOBUFS when the queue is full (the byte is not queued).
[[nodiscard]] int sim_msgq_put(sim_msgq_t *queue, uint8_t byte);

// Takes the oldest byte into [byte], waiting at most [timeout] platform ticks for one to
// arrive (SIM_FOREVER: no limit; from interrupt context it never waits). Returns 0, or
// -XO_EAGAIN when none arrived in time (at once for SIM_NO_WAIT on an empty queue).
[[nodiscard]] int sim_msgq_get(sim_msgq_t *queue, uint8_t *byte, sim_timeout_t timeout);

// Drops every queued byte. Safe from any context.
void sim_msgq_purge(sim_msgq_t *queue);

// Returns the number of queued bytes. Safe from any context.
size_t sim_msgq_count(sim_msgq_t *queue);
