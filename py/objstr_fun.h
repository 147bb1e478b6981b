// The function-record and argument-check declarations the string files need, from wherever
// the tree currently keeps them (the runtime's headers once they land).
#pragma once

#if __has_include("py/objfun_native.h")
#include "py/argcheck.h"
#include "py/objfun_native.h"
#else
#include "py/argcheck.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#endif
