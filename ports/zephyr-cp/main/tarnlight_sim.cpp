// tarnlight-sim: the simulated board. Boots the firmware over the simulated platform.
#include <cstdio>
#include <cstring>

#include "py/xoconfig.h"

static void print_usage(FILE *out) {
    std::fprintf(out,
                 "usage: tarnlight-sim [--drive FILE] [--run-dir DIR] [--console pty|stdio]\n"
                 "Boots the simulated Tarnlight board.\n");
}

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_usage(stdout);
            return 0;
        }
    }
    std::printf("Tarnlight simulated board (32-bit firmware build).\n"
                "The supervisor is not built yet: this build provides the platform services,\n"
                "background work, the supervisor heap and the message texts, exercised by\n"
                "'./dev test'.\n");
    return 0;
}
