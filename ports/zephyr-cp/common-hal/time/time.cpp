// The board's clocks behind the time module: the supervisor's tick count and its delay.
#include "shared-bindings/time/time.h"

#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

uint64_t common_hal_time_monotonic_ms(void) {
    return supervisor_ticks_ms64();
}

uint64_t common_hal_time_monotonic_ns(void) {
    uint8_t subticks;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    // A raw tick is 1/1024 s = 976562.5 ns and a subtick 1/32768 s (about 30518 ns); the
    // half nanosecond per tick is added back by halving, so nothing overflows 64 bits.
    return ticks * 976562u + ticks / 2 + (uint64_t)subticks * 30518u;
}

void common_hal_time_delay_ms(uint32_t ms) {
    xo_hal_delay_ms(ms);
}
