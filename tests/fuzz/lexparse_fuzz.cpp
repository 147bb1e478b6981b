// Fuzz target of the lex+parse path: every input must parse or raise, never crash or hang.
// LLVMFuzzerTestOneInput is the libFuzzer entry; main() drives it with a mutation loop of
// our own (the firmware's ROM tables need g++, so the target is built with g++ and, in the
// fuzz build, AddressSanitizer).
//   lexparse_fuzz [-runs N] [-seconds S] [-seed X] [-crash FILE] SEED_FILES...
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "py/state.h"

namespace {

constexpr size_t kHeapBytes = 2 * 1024 * 1024;
uint8_t *g_heap;
char *g_stack_top;

// A fresh interpreter for each input, so that one input's interned names and garbage
// cannot change what the next one sees.
void fresh_interpreter() {
    memset((void *)&xo_state_ctx, 0, sizeof(xo_state_ctx));
    xo_state_ctx.thread.stack_top = g_stack_top;
    xo_stack_set_limit(256 * 1024);
    gc_init(g_heap, g_heap + kHeapBytes);
    qstr_init();
}

__attribute__((noinline)) void parse_bytes(const uint8_t *data, size_t size) {
    // The first byte picks the input mode, the rest is the source.
    xo_parse_input_kind_t kind = (xo_parse_input_kind_t)(data[0] % 3);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_lexer_t *lex = xo_lexer_new_from_str_len(qstr_from_str("<fuzz>"), (const char *)data + 1, size - 1, 0);
        xo_parse_tree_t tree = xo_parse(lex, kind);
        xo_parse_tree_clear(&tree);
        nlr_pop();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    fresh_interpreter();
    parse_bytes(data, size);
    gc_deinit();
    return 0;
}

// ---- the mutation loop

namespace {

// Fragments worth splicing in: they reach the lexer's and parser's corners quickly.
const char *const kDictionary[] = {
    "\n", "\n    ", "\t", "\\\n", "(", ")", "[", "]", "{", "}", ":", ",", ";", ".", "...", "=", ":=",
    "**", "//", "<<=", "->", "!=", "@", "~", "'", "\"", "'''", "\"\"\"", "f'", "f\"", "rb'", "b'",
    "{x}", "{x!r:>4}", "{y=}", "{{", "}}", "\\x4", "\\u12", "\\777", "\\N{", "\\\\", "0x", "0b1",
    "1e-", ".5j", "1_0", "def f(a, *b, c=1, **d):", "class A(B):", "lambda x: x", "if x:", "else:",
    "elif y:", "while 1:", "for i in r:", "try:", "except E as e:", "finally:", "with a as b:",
    "async def g():", "await ", "yield from ", "return", "import a.b as c", "from . import (d,)",
    "global g", "nonlocal n", "del x", "assert x, y", "raise X from Y", "x = const(1)", "_Y = const(2)",
    "errno.ENOENT", "not ", " and ", " or ", " if c else ", " is not ", " not in ", "[x for x in y if z]",
    "{a: b for a in c}", "*a", "**k", "@dec\n", "# comment", "\r\n", "\r", "\xff", "\xc3\xa9", "\0",
};

uint64_t g_rng;

uint32_t rnd(uint32_t n) {
    g_rng = g_rng * 6364136223846793005ull + 1442695040888963407ull;
    return n == 0 ? 0 : (uint32_t)(g_rng >> 33) % n;
}

void mutate(std::string &s, const std::vector<std::string> &seeds) {
    int steps = 1 + rnd(4);
    for (int k = 0; k < steps; k++) {
        size_t pos = s.empty() ? 0 : rnd((uint32_t)s.size() + 1);
        switch (rnd(7)) {
            case 0: // flip a bit
                if (!s.empty()) {
                    s[pos % s.size()] ^= (char)(1 << rnd(8));
                }
                break;
            case 1: // random byte
                s.insert(pos, 1, (char)rnd(256));
                break;
            case 2: // delete a run
                if (!s.empty()) {
                    s.erase(pos % s.size(), 1 + rnd(8));
                }
                break;
            case 3:
            case 4: // dictionary fragment
                s.insert(pos, kDictionary[rnd(sizeof(kDictionary) / sizeof(kDictionary[0]))]);
                break;
            case 5: { // duplicate a run
                if (!s.empty()) {
                    size_t from = rnd((uint32_t)s.size()), len = 1 + rnd(32);
                    s.insert(pos, s.substr(from, len));
                }
                break;
            }
            default: { // splice a piece of another seed
                const std::string &o = seeds[rnd((uint32_t)seeds.size())];
                if (!o.empty()) {
                    size_t from = rnd((uint32_t)o.size()), len = 1 + rnd(64);
                    s.insert(pos, o.substr(from, len));
                }
                break;
            }
        }
    }
    if (s.size() > 8192) {
        s.resize(8192);
    }
}

// The input being run, left in a file when the run dies (sanitizer report or signal).
const char *g_crash_file;
const std::string *g_current;

extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

void save_current_input() {
    int fd = open(g_crash_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && g_current != nullptr) {
        ssize_t n = write(fd, g_current->data(), g_current->size());
        (void)n;
        close(fd);
    }
}

void on_fatal_signal(int sig) {
    save_current_input();
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string read_file(const char *path) {
    std::string s;
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return s;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0 && s.size() < 8192) {
        s.append(buf, n);
    }
    fclose(f);
    return s.substr(0, 8192);
}

} // namespace

int main(int argc, char **argv) {
    xo_stack_ctrl_init();
    g_stack_top = xo_state_ctx.thread.stack_top;
    g_heap = (uint8_t *)malloc(kHeapBytes);
    long runs = 10000, seconds = 0;
    g_rng = 1;
    const char *crash_file = "lexparse_fuzz_input.bin";
    std::vector<std::string> seeds = {"\x01x = 1\n", "\x01" "def f(a):\n    return f'{a!r}' \"{b}\"\n", "\x02(1, 2) + [3]\n"};
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-runs") == 0 && i + 1 < argc) {
            runs = atol(argv[++i]);
        } else if (strcmp(argv[i], "-seconds") == 0 && i + 1 < argc) {
            seconds = atol(argv[++i]);
            runs = runs == 10000 ? 0 : runs; // a time bound alone is not also count-bound
        } else if (strcmp(argv[i], "-seed") == 0 && i + 1 < argc) {
            g_rng = strtoull(argv[++i], nullptr, 0);
        } else if (strcmp(argv[i], "-crash") == 0 && i + 1 < argc) {
            crash_file = argv[++i];
        } else {
            std::string s = read_file(argv[i]);
            if (!s.empty()) {
                seeds.push_back(std::string(1, (char)(1 + seeds.size() % 3)) + s);
            }
        }
    }
    g_crash_file = crash_file;
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(save_current_input);
    }
    signal(SIGSEGV, on_fatal_signal);
    signal(SIGABRT, on_fatal_signal);
    signal(SIGFPE, on_fatal_signal);
    time_t start = time(nullptr);
    long done = 0;
    for (; (runs <= 0 || done < runs) && (seconds <= 0 || time(nullptr) - start < seconds); done++) {
        std::string input = seeds[rnd((uint32_t)seeds.size())];
        mutate(input, seeds);
        g_current = &input;
        LLVMFuzzerTestOneInput((const uint8_t *)input.data(), input.size());
        if (rnd(64) == 0 && seeds.size() < 4096) {
            seeds.push_back(input); // keep some mutants as seeds: deeper mutations over time
        }
    }
    printf("lexparse_fuzz: %ld inputs in %ld s, no crash\n", done, (long)(time(nullptr) - start));
    free(g_heap);
    return 0;
}
