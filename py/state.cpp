// The interpreter state record itself (zero at start-up; xo_init fills it for each run).
#include "py/state.h"

constinit xo_state_ctx_t xo_state_ctx{};
