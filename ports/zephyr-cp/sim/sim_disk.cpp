// The simulated disk-access layer: a small table of named disks.
#include "sim/sim_disk.h"

#include <pthread.h>

#include <cstring>

#include "py/xoerrno.h"

// Keeps a fixed table that maps disk names to their operations, with one mutex around each access
// so that threads can register and look up at the same time. An entry is free while its name is
// null, and it holds the caller's name pointer, not a copy.
struct disk_entry_t {
    const char *name;
    const sim_disk_ops_t *ops;
};

static pthread_mutex_t disks_lock = PTHREAD_MUTEX_INITIALIZER;
static disk_entry_t disks[SIM_DISK_MAX];

int sim_disk_register(const char *name, const sim_disk_ops_t *ops) {
    pthread_mutex_lock(&disks_lock);
    int rc = -XO_ENOMEM;
    for (disk_entry_t &d : disks) {
        if (d.name != nullptr && std::strcmp(d.name, name) == 0) {
            rc = -XO_EEXIST;
            break;
        }
    }
    // -XO_ENOMEM doubles as "not placed yet": a duplicate skips this loop, and filling a slot ends
    // it.
    for (unsigned i = 0; rc == -XO_ENOMEM && i < SIM_DISK_MAX; i++) {
        if (disks[i].name == nullptr) {
            disks[i] = {name, ops};
            rc = 0;
        }
    }
    pthread_mutex_unlock(&disks_lock);
    return rc;
}

const sim_disk_ops_t *sim_disk_find(const char *name) {
    pthread_mutex_lock(&disks_lock);
    const sim_disk_ops_t *ops = nullptr;
    for (disk_entry_t &d : disks) {
        if (d.name != nullptr && std::strcmp(d.name, name) == 0) {
            ops = d.ops;
        }
    }
    pthread_mutex_unlock(&disks_lock);
    return ops;
}

void sim_disk_unregister_all(void) {
    pthread_mutex_lock(&disks_lock);
    std::memset(disks, 0, sizeof disks);
    pthread_mutex_unlock(&disks_lock);
}
