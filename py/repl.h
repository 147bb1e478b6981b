// The text helpers of the interactive prompt (py/repl.cpp): whether typed input needs a
// continuation line, and name completion for the tab key.
#pragma once

#include <cstddef>

#include "py/obj.h"

// Whether the REPL must ask for another line after [input] (zero-terminated): a
// triple-quoted string or a bracket is still open (brackets and quotes in strings and
// comments count for nothing), the text ends in a backslash, or it starts a compound
// statement and its last character is not a newline (so an empty line ends the block).
bool xo_repl_continue_with_input(const char *input);

// Completes the dotted name at the end of the [len] bytes at [str] from the attributes of
// __main__ (or, after "import ", the built-in module names). Returns the number of bytes
// to insert, found at [*compl_str]; 0 for nothing; (size_t)-1 after printing the
// candidates on [print], each on a 16-column slot, lines of at most 64 columns.
// KeyboardInterrupt, the reload request and MemoryError raised by a lookup propagate.
size_t xo_repl_autocomplete(const char *str, size_t len, const xo_print_t *print,
                            const char **compl_str);
