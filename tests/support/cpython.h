// Tests' oracle: runs a script on CPython 3.11 (Debian's /usr/bin/python3) and returns what
// it printed.
#pragma once

#include <cstdio>
#include <string>

// Runs [script] as a Python program and returns its standard output. Returns an empty
// string when python cannot be started; the caller's assertions then fail visibly.
inline std::string cpython_run(const std::string &script) {
    char path[] = "/tmp/tarnlight-oracle-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        return "";
    }
    FILE *file = fdopen(fd, "w");
    fputs(script.c_str(), file);
    fclose(file);
    std::string command = std::string("/usr/bin/python3 ") + path;
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    remove(path);
    return out;
}
