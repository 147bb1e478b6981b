// The platform allocator: a TLSF allocator over a static arena, under a host mutex.
#include "sim/sim_malloc.h"

#include <pthread.h>

#include <cstdlib>

#include "lib/tlsf/tlsf.h"
#include "sim/sim_log.h"

alignas(16) static char arena[SIM_MALLOC_ARENA_SIZE];
static pthread_mutex_t arena_mutex = PTHREAD_MUTEX_INITIALIZER;
static tlsf_t arena_heap;

// Called with the mutex held; the arena is set up on first use.
static tlsf_t heap(void) {
    if (arena_heap == nullptr) {
        arena_heap = tlsf_create_with_pool(arena, sizeof arena);
    }
    return arena_heap;
}

bool sim_malloc_owns(const void *ptr) {
    return (const char *)ptr >= arena && (const char *)ptr < arena + sizeof arena;
}

void *sim_malloc(size_t size) {
    pthread_mutex_lock(&arena_mutex);
    void *ptr = tlsf_malloc(heap(), size);
    pthread_mutex_unlock(&arena_mutex);
    return ptr;
}

static void check_owned(const void *ptr) {
    if (ptr != nullptr && !sim_malloc_owns(ptr)) {
        sim_printk("malloc: %p is not a block of the C library heap\n", ptr);
        std::abort();
    }
}

void *sim_realloc(void *ptr, size_t size) {
    check_owned(ptr);
    pthread_mutex_lock(&arena_mutex);
    void *moved = tlsf_realloc(heap(), ptr, size);
    pthread_mutex_unlock(&arena_mutex);
    return moved;
}

void sim_free(void *ptr) {
    check_owned(ptr);
    pthread_mutex_lock(&arena_mutex);
    tlsf_free(heap(), ptr);
    pthread_mutex_unlock(&arena_mutex);
}
