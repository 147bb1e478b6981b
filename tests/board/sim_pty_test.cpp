// Serial channels across a reset: the new process takes over the same pty and its link.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/sim_pty.h"

namespace {

// A reset re-executes the process with the same environment and open descriptors; a second
// open in one process sees exactly that.
TEST(SimPty, ReopenAfterResetTakesOverTheSamePty) {
    char dir[] = "/tmp/tl-pty-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    sim_pty_t first = {"data", -1, -1, -1, ""};
    ASSERT_EQ(sim_pty_open(&first, dir), 0);
    ASSERT_NE(first.path[0], '\0');
    sim_pty_t after_reset = {"data", -1, -1, -1, ""};
    ASSERT_EQ(sim_pty_open(&after_reset, dir), 0);
    EXPECT_STREQ(after_reset.path, first.path);
    EXPECT_EQ(after_reset.in_fd, first.in_fd);
    EXPECT_EQ(after_reset.slave_fd, first.slave_fd);
    char target[64] = {};
    std::string link = std::string(dir) + "/data";
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, first.path);
    // Bytes the firmware writes reach whoever opens the link, as a host terminal would.
    int host = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(host, 0);
    EXPECT_EQ(sim_pty_write(&after_reset, "hi", 2, 100), 2u);
    char buf[4] = {};
    EXPECT_EQ(read(host, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "hi");
    close(host);
    unlink(link.c_str());
    rmdir(dir);
}

// Nobody reads: the write gives up after its bounded wait instead of blocking the firmware.
TEST(SimPty, WriteNobodyReadsIsBounded) {
    sim_pty_t pty = {"console", -1, -1, -1, ""};
    ASSERT_EQ(sim_pty_open(&pty, nullptr), 0);
    std::string block(4096, 'x');
    size_t total = 0;
    for (int i = 0; i < 64; i++) {
        size_t n = sim_pty_write(&pty, block.data(), block.size(), 20);
        total += n;
        if (n < block.size()) {
            break;
        }
    }
    EXPECT_LT(total, 64u * block.size());  // the pty's buffer filled and the rest was refused
}

}  // namespace
