// The one interpreter state record (provisional home until the state's own file lands).
#include "py/state.h"

xo_state_ctx_t xo_state_ctx;
