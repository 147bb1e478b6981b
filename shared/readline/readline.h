// The console line editor: cursor keys, history, auto-indent and completion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/repl.h"

// Escape-sequence states of the editor.
enum { ESEQ_NONE = 0, ESEQ_ESC = 1, ESEQ_ESC_BRACKET = 2, ESEQ_ESC_BRACKET_DIGIT = 3, ESEQ_ESC_O = 4 };

// The editor's state for the line being typed. Invariant: orig_line_len <= cursor_pos <=
// line->len; nothing before orig_line_len (earlier lines of one statement) is ever edited.
typedef struct _readline_t {
    vstr_t *line;
    size_t orig_line_len;
    int escape_seq;
    int hist_cur;  // history entry shown, -1 for the line being typed
    size_t cursor_pos;
    uint8_t utf8_cont_chars;
    char escape_seq_buf[1];
    uint8_t auto_indent_state;  // 0x01 auto-indent on, 0x02 indentation was just added
    const char *prompt;
} readline_t;

// Clears the history: at every interpreter start, so history lasts one interpreter.
void readline_init0(void);

// Edits one line into [line] after printing [prompt], reading console bytes. Returns 0 when
// a line was entered (CR), or the control code that ended input (1 to 5 on an empty line,
// 3 for CTRL-C).
int readline(vstr_t *line, const char *prompt);

// Starts a line as readline does, for callers that feed bytes themselves.
void readline_init(vstr_t *line, const char *prompt);
// Handles byte [c]. Returns -1 to continue, else what readline returns.
int readline_process_char(int c);

// Stores a copy of [line] as the newest history entry (not when empty, equal to the
// newest, or when the heap has no room).
void readline_push_history(const char *line);
