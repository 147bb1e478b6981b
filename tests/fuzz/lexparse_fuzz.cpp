// libFuzzer target: lex and parse arbitrary bytes; every input must parse or raise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "py/parse.h"
#include "py/parse_shim.h"

// The fuzz build links only the lexer, the parser and non-local return; the Ellipsis
// record is the one object they name that lives elsewhere.
extern const xo_obj_singleton_t xo_const_ellipsis_obj __attribute__((weak)) = {{nullptr}, 0};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the input mode, the rest is the source.
    xo_parse_input_kind_t kind = (xo_parse_input_kind_t)(data[0] % 3);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_lexer_t *lex = xo_lexer_new_from_str_len(qstr_from_str("<fuzz>"), (const char *)data + 1, size - 1, 0);
        xo_parse_tree_t tree = xo_parse(lex, kind);
        xo_parse_tree_clear(&tree);
        nlr_pop();
    }
    return 0;
}
