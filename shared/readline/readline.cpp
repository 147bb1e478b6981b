// The line editor: one line of console input with cursor keys, history and auto-indent.
#include "shared/readline/readline.h"

#include <cstring>

#include "py/gc.h"
#include "py/print.h"
#include "py/state.h"
#include "supervisor/shared/serial.h"

// Edits one console line in place, keeping the text buffer and the terminal's display in step.
// readline_init starts a line; readline_process_char then takes one byte at a time, routes it by
// the escape state left by earlier bytes, and gives -1 until input ends. Positions are byte
// offsets into the caller's buffer, while backward moves on screen are counted in columns. The
// state is one static object, so only one line can be edited at a time, and readline_init must run
// before any byte is handled. History lives apart, in the VM state.
static readline_t rl;

// A null entry marks the end of the stored history; the up key stops there, and
// readline_push_history tests for it before comparing.
void readline_init0(void) {
    for (int i = 0; i < XO_READLINE_HIST_SIZE; i++) {
        XO_STATE_VM(readline_hist)[i] = nullptr;
    }
}

static void out_str(const char *s) { xo_hal_stdout_tx_str(s); }
static void out_strn(const char *s, size_t n) { xo_hal_stdout_tx_strn(s, n); }

static bool is_cont(uint8_t c) { return (c & 0xC0) == 0x80; }

// Screen columns of [n] bytes at [s]: continuation bytes take none.
static size_t columns(const char *s, size_t n) {
    size_t cols = 0;
    for (size_t i = 0; i < n; i++) {
        cols += !is_cont((uint8_t)s[i]);
    }
    return cols;
}

static void cursor_back(size_t k) {
    if (k == 0) {
        return;
    }
    // Short moves send the first k bytes of the literal; longer ones use one sequence, so k = 12
    // sends ESC [12D.
    if (k <= 4) {
        out_strn("\b\b\b\b", k);
    } else {
        char seq[16];
        int n = std::snprintf(seq, sizeof seq, "\033[%uD", (unsigned)k);
        out_strn(seq, (size_t)n);
    }
}

static void cursor_forward_over(size_t from, size_t to) { out_strn(rl.line->buf + from, to - from); }

// Rewrites the line from the cursor to its end; [shrunk] erases what the old text left.
static void redraw_from_cursor(bool shrunk) {
    if (shrunk) {
        out_str("\033[K");
    }
    // The terminal cursor must already stand at cursor_pos. Printing the tail leaves it at the end
    // of the line, so it is moved back by the tail's columns, not its bytes.
    size_t n = rl.line->len - rl.cursor_pos;
    out_strn(rl.line->buf + rl.cursor_pos, n);
    cursor_back(columns(rl.line->buf + rl.cursor_pos, n));
}

// Moving right prints the characters passed over again, which advances the terminal by itself. The
// buffer must therefore already match the screen.
static void move_to(size_t pos) {
    if (pos < rl.cursor_pos) {
        cursor_back(columns(rl.line->buf + pos, rl.cursor_pos - pos));
    } else {
        cursor_forward_over(rl.cursor_pos, pos);
    }
    rl.cursor_pos = pos;
}

// Changes the buffer only; callers move the terminal cursor and redraw.
static void delete_at(size_t pos, size_t n) {
    vstr_cut_out_bytes(rl.line, pos, n);
}

static size_t char_len_at(size_t pos) {
    size_t n = 1;
    while (pos + n < rl.line->len && is_cont((uint8_t)rl.line->buf[pos + n])) {
        n++;
    }
    return n;
}

// Needs pos above orig_line_len, as backspace ensures, because pos - 1 would wrap at 0. With a
// two-byte character at offsets 5 and 6, pos 7 steps back over the continuation byte and gives 5.
static size_t char_start_before(size_t pos) {
    size_t p = pos - 1;
    while (p > rl.orig_line_len && is_cont((uint8_t)rl.line->buf[p])) {
        p--;
    }
    return p;
}

static void insert_text(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        vstr_ins_byte(rl.line, rl.cursor_pos + i, (byte)s[i]);
    }
    out_strn(s, n);
    rl.cursor_pos += n;
    redraw_from_cursor(false);
}

static void show_history(int index) {
    const char *entry = index < 0 ? "" : XO_STATE_VM(readline_hist)[index];
    // Both widths are measured before the buffer is cut, since they describe what is still on
    // screen. The new entry overwrites the old text, so erasing is needed only when it takes fewer
    // columns.
    size_t old_cols = columns(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
    cursor_back(columns(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len));
    vstr_cut_tail_bytes(rl.line, rl.line->len - rl.orig_line_len);
    vstr_add_str(rl.line, entry);
    rl.cursor_pos = rl.line->len;
    out_str(entry);
    if (columns(entry, std::strlen(entry)) < old_cols) {
        out_str("\033[K");
    }
    rl.hist_cur = index;
}

void readline_push_history(const char *line) {
    size_t n = std::strlen(line);
    const char **hist = XO_STATE_VM(readline_hist);
    if (n == 0 || (hist[0] != nullptr && std::strcmp(hist[0], line) == 0) || !gc_alloc_possible()) {
        return;
    }
    // The copy is made before the entries shift, so a failed allocation leaves the history as it
    // was. The shift then runs from the oldest slot, dropping that entry.
    char *copy = static_cast<char *>(gc_alloc(n + 1, 0));
    if (copy == nullptr) {
        return;
    }
    std::memcpy(copy, line, n + 1);
    for (int i = XO_READLINE_HIST_SIZE - 1; i > 0; i--) {
        hist[i] = hist[i - 1];
    }
    hist[0] = copy;
}

static void add_to_history(void) {
    size_t n = rl.line->len - rl.orig_line_len;
    char buf[256];
    // Room is kept for the terminator: input of up to 255 bytes is stored, and longer input is
    // left out of the history.
    if (n == 0 || n >= sizeof buf) {
        return;
    }
    std::memcpy(buf, rl.line->buf + rl.orig_line_len, n);
    buf[n] = '\0';
    readline_push_history(buf);
}

static bool only_spaces(size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
        if (rl.line->buf[i] != ' ') {
            return false;
        }
    }
    return true;
}

static void backspace(void) {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    size_t from = char_start_before(rl.cursor_pos);
    // Inside leading spaces one key press removes a whole level of four, matching what tab and
    // auto_indent insert.
    if (rl.cursor_pos - rl.orig_line_len >= 4 && only_spaces(rl.orig_line_len, rl.cursor_pos)) {
        from = rl.cursor_pos - 4;
    }
    size_t cols = columns(rl.line->buf + from, rl.cursor_pos - from);
    delete_at(from, rl.cursor_pos - from);
    cursor_back(cols);
    rl.cursor_pos = from;
    redraw_from_cursor(true);
}

static void tab(void) {
    size_t pos = rl.cursor_pos;
    // This may look at the byte before the editable part: on a continuation line that is the '\n'
    // of the previous line, so a tab at its start indents instead of completing.
    char before = pos > 0 ? rl.line->buf[pos - 1] : 0;
    if (rl.line->len > 0 && pos > 0 && (before == ' ' || before == '\t' || before == '\n')) {
        insert_text("    ", 4);
        return;
    }
    const char *completion = nullptr;
    size_t n = xo_repl_autocomplete(rl.line->buf + rl.orig_line_len, pos - rl.orig_line_len,
                                    &xo_plat_print, &completion);
    // Here the line is shown again from the prompt: the text up to the cursor first, then the tail
    // through redraw_from_cursor, which puts the cursor back.
    if (n == (size_t)-1) {
        out_str(rl.prompt);
        out_strn(rl.line->buf + rl.orig_line_len, pos - rl.orig_line_len);
        redraw_from_cursor(false);
    } else if (n > 0) {
        insert_text(completion, n);
    }
}

// A printable byte: a character's lead byte starts it, continuation bytes follow it; the
// character shows only once all its bytes are in.
static void printable(uint8_t c) {
    if (!is_cont(c)) {
        rl.utf8_cont_chars = 0;
    } else {
        rl.utf8_cont_chars++;
    }
    vstr_ins_byte(rl.line, rl.cursor_pos + rl.utf8_cont_chars, c);
    size_t lead_pos = rl.cursor_pos;
    uint8_t lead = (uint8_t)rl.line->buf[lead_pos];
    // The lead byte tells how many continuation bytes to wait for. For E2 82 AC need is 2, so the
    // first two bytes only enter the buffer while cursor_pos stays on the lead; the third prints
    // all three and moves the cursor past them.
    unsigned need = lead >= 0xC0 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
                  : lead >= 0xF0 && lead <= 0xF7 ? 3 : 0;
    if (rl.utf8_cont_chars >= need) {
        size_t n = rl.utf8_cont_chars + 1u;
        out_strn(rl.line->buf + lead_pos, n);
        rl.cursor_pos += n;
        rl.utf8_cont_chars = 0;
        redraw_from_cursor(false);
    }
}

static int key_none(int c) {
    bool empty = rl.line->len == rl.orig_line_len;
    // This comes before the switch because codes 1 and 5 move the cursor once the line has text.
    // Codes 2 and 4 are then ignored.
    if (c >= 1 && c <= 5 && empty) {
        return c;
    }
    // Right after auto-indent a tab is swallowed, as the indentation is already there. A space is
    // not inserted either: one of the added spaces stands for it. With one added level, four
    // pasted spaces leave 1 + 3 = 4.
    if ((rl.auto_indent_state & 0x02) && (c == '\t' || c == ' ')) {
        if (c == ' ') {
            // Pasted text brings its own indentation: keep one of the added spaces.
            delete_at(rl.cursor_pos - 3, 3);
            cursor_back(3);
            rl.cursor_pos -= 3;
            redraw_from_cursor(true);
        }
        return -1;
    }
    switch (c) {
        case 1: move_to(rl.orig_line_len); break;
        case 3: return 3;
        case 5: move_to(rl.line->len); break;
        case 12:
            out_str("\033[;H\033[2J");
            out_str(rl.prompt);
            out_strn(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
            redraw_from_cursor(false);
            break;
        case 13:
            out_str("\r\n");
            add_to_history();
            return 0;
        case 27: rl.escape_seq = ESEQ_ESC; break;
        case 8:
        case 127: backspace(); break;
        case 9: tab(); break;
        default:
            // Bytes from 128 up pass here as parts of UTF-8 characters, so c must arrive as a
            // non-negative value.
            if (c >= 32) {
                printable((uint8_t)c);
            }
            break;
    }
    return -1;
}

static void key_bracket(int c) {
    // Reset first, so that any byte ends the sequence except a digit, which waits for its '~'.
    rl.escape_seq = ESEQ_NONE;
    if (c >= '0' && c <= '9') {
        rl.escape_seq_buf[0] = (char)c;
        rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
    } else if (c == 'A') {
        if (rl.hist_cur < XO_READLINE_HIST_SIZE - 1 && XO_STATE_VM(readline_hist)[rl.hist_cur + 1] != nullptr) {
            show_history(rl.hist_cur + 1);
        }
    } else if (c == 'B') {
        // Going down from entry 0 reaches index -1, which shows an empty line; text typed before
        // browsing is not kept.
        if (rl.hist_cur >= 0) {
            show_history(rl.hist_cur - 1);
        }
    } else if (c == 'C') {
        if (rl.cursor_pos < rl.line->len) {
            move_to(rl.cursor_pos + 1);
        }
    } else if (c == 'D') {
        if (rl.cursor_pos > rl.orig_line_len) {
            move_to(rl.cursor_pos - 1);
        }
    } else if (c == 'F') {
        move_to(rl.line->len);
    } else if (c == 'H') {
        move_to(rl.orig_line_len);
    }
}

static void key_bracket_digit(int c) {
    rl.escape_seq = ESEQ_NONE;
    if (c != '~') {
        return;
    }
    char d = rl.escape_seq_buf[0];
    if (d == '1' || d == '7') {
        move_to(rl.orig_line_len);
    } else if (d == '3') {
        if (rl.cursor_pos < rl.line->len) {
            delete_at(rl.cursor_pos, char_len_at(rl.cursor_pos));
            redraw_from_cursor(true);
        }
    } else if (d == '4' || d == '8') {
        move_to(rl.line->len);
    }
}

int readline_process_char(int c) {
    int result = -1;
    switch (rl.escape_seq) {
        case ESEQ_NONE: result = key_none(c); break;
        case ESEQ_ESC:
            rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
            break;
        case ESEQ_ESC_BRACKET: key_bracket(c); break;
        case ESEQ_ESC_BRACKET_DIGIT: key_bracket_digit(c); break;
        // This is the ESC O state, in which some terminals send End and Home.
        default:
            rl.escape_seq = ESEQ_NONE;
            if (c == 'F') {
                move_to(rl.line->len);
            } else if (c == 'H') {
                move_to(rl.orig_line_len);
            }
            break;
    }
    if (result == -1) {
        rl.auto_indent_state &= (uint8_t)~0x02;
    }
    return result;
}

// Indents a continuation line like the one before it, one level deeper after a ':'.
static void auto_indent(void) {
    vstr_t *line = rl.line;
    if (!(rl.auto_indent_state & 0x01) || line->len < 2 || line->buf[line->len - 1] != '\n') {
        return;
    }
    size_t end = line->len - 1;
    size_t i = end;
    while (i > 0 && line->buf[i - 1] != '\n') {
        i--;
    }
    size_t j = i;
    while (j < end && line->buf[j] == ' ') {
        j++;
    }
    // The previous line, from i to end, is blank here, so the line before it, from k, is checked
    // too. A single blank line keeps its own indentation.
    if (i > 0 && j == end) {
        size_t k = i - 1;
        while (k > 0 && line->buf[k - 1] != '\n') {
            k--;
        }
        if (only_spaces(k, i - 1)) {
            return;  // two blank lines end the block
        }
    }
    // After "    if a:" this gives 4 / 4 + 1 = 2 levels, or eight spaces. The ':' counts only as
    // the very last character, and end > i keeps an empty line from looking at the byte before it.
    size_t n = (j - i) / 4 + (end > i && line->buf[end - 1] == ':' ? 1 : 0);
    for (size_t level = 0; level < n; level++) {
        vstr_add_str(line, "    ");
        out_str("    ");
        rl.cursor_pos += 4;
        rl.auto_indent_state |= 0x02;
    }
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.utf8_cont_chars = 0;
    rl.prompt = prompt;
    out_str(prompt);
    // A line that already holds text continues a statement and keeps the flags it had.
    if (line->len == 0) {
        rl.auto_indent_state = 0x01;
    }
    // Runs last: the spaces must follow the prompt on screen, and orig_line_len is already fixed,
    // so the user can delete them.
    auto_indent();
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int r = readline_process_char(xo_hal_stdin_rx_chr());
        if (r >= 0) {
            return r;
        }
    }
}
