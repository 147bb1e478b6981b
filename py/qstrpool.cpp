// The two read-only interned-string pools, generated at build time from the sources.
#include "py/qstr.h"

#include "qstrpool.generated.h"
