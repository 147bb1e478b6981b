// The platform services of the board, gathered: include this to reach the platform.
#pragma once

// Firmware code above the port reaches the board only through these services. Errors are
// negative numbers in the board platform's numbering (py/xoerrno.h). Contexts: the main
// thread (the supervisor and interpreter), interrupt handlers (timer, pins, buses, the USB
// stack's callbacks; see sim_irq.h) and other platform threads (the USB stack). Each
// declaration says from which contexts it may be called.
#include "sim/sim_board.h"   // run directory, saved word, reset cause, reboot
#include "sim/sim_disk.h"    // named disks for USB mass storage
#include "sim/sim_event.h"   // waking the main thread
#include "sim/sim_flash.h"   // flash devices and fixed regions
#include "sim/sim_hwinfo.h"  // the processor's unique id
#include "sim/sim_irq.h"     // interrupt masking, interrupt context, scheduler lock
#include "sim/sim_log.h"     // kernel log
#include "sim/sim_malloc.h"  // the platform allocator
#include "sim/sim_msgq.h"    // queue of 1-byte messages
#include "sim/sim_mutex.h"   // recursive mutex with timeout
#include "sim/sim_poll.h"    // poll signal
#include "sim/sim_ram.h"     // RAM regions for the supervisor heap
#include "sim/sim_sem.h"     // counting semaphore
#include "sim/sim_time.h"    // uptime and timeouts
#include "sim/sim_timer.h"   // periodic timers in timer context
