// Platform time: the monotonic uptime and the timeout form every waiting service takes.
#pragma once

#include <cstdint>

// Platform ticks: 10000 per second (100 us each). Uptime counts them from the board's
// start, which on this board is the start of the process: a reset starts it again at 0.
constexpr uint32_t SIM_TICKS_PER_SEC = 10000;

// A timeout is a signed count of platform ticks. SIM_NO_WAIT (0) never blocks and
// SIM_FOREVER (-1) waits without limit; any other negative value also waits without limit.
// A finite wait is cut to SIM_WAIT_MAX (ten years), which keeps host time values in range.
typedef int64_t sim_timeout_t;
constexpr sim_timeout_t SIM_NO_WAIT = 0;
constexpr sim_timeout_t SIM_FOREVER = -1;
constexpr sim_timeout_t SIM_WAIT_MAX = (sim_timeout_t)SIM_TICKS_PER_SEC * 3600 * 24 * 3653;

// Returns the platform ticks since the board started (64 bits, never decreasing). Safe from
// any context.
uint64_t sim_uptime_ticks(void);

// Returns the timeout of [ms] milliseconds in platform ticks.
constexpr sim_timeout_t sim_timeout_ms(uint32_t ms) { return (sim_timeout_t)ms * (SIM_TICKS_PER_SEC / 1000); }
