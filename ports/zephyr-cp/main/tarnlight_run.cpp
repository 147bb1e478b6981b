// tarnlight-run FILE.py: runs one program file on the interpreter and exits with its status.
#include <cstdio>

#include "py/xoconfig.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarnlight-run FILE.py [--heap SIZE] [--pystack SIZE]\n");
        return 2;
    }
    std::fprintf(stderr, "tarnlight-run: the interpreter is not built yet; cannot run %s\n", argv[1]);
    return 2;
}
