// Must not compile: names a message text that no firmware source uses, so the encoder made
// no record for it (see messages_unknown_text_is_a_compile_error in tests/scripts.cmake).
#include "supervisor/shared/translate/translate.h"

xo_rom_error_text_t unknown_message() {
    return XO_ERROR_TEXT("a text that no firmware source uses");
}
