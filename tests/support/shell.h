// Tests' access to outside tools (fsck.fat, mtools, blkid...): runs a shell command and
// collects what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

// Runs [command] through the shell and returns its standard output and standard error
// together. [*status], when given, gets its exit code, or -1 when it could not start or did
// not exit normally.
inline std::string shell_run(const std::string &command, int *status = nullptr) {
    FILE *pipe = popen(("(" + command + ") 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    int rc = pipe != nullptr ? pclose(pipe) : -1;
    if (status != nullptr) {
        *status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}
