// The run directory, the kernel log, and a reset that keeps the saved word and its cause.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/sim_kernel.h"

static std::string make_temp_dir(void) {
    char tmpl[] = "/tmp/tl-board-XXXXXX";
    char *dir = mkdtemp(tmpl);
    return dir != nullptr ? std::string(dir) : std::string();
}

static std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

static bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Each scenario runs in a fresh process (the threadsafe style re-executes the test alone),
// since the run directory is set once per process.
class SimBoard : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SimBoard, KernelLogKeepsEarlyLinesAndGoesToTheRunDirectory) {
    std::string dir = make_temp_dir() + "/run";
    EXPECT_EXIT(
        {
            sim_printk("early line %d\n", 1);
            bool ok = sim_run_dir() == nullptr && sim_run_dir_set(dir.c_str()) == 0;
            sim_printk("later line %s\n", "two");
            struct stat st;
            ok = ok && stat(dir.c_str(), &st) == 0 && (st.st_mode & 0777) == 0700;
            ok = ok && read_file(dir + "/kernel.log") == "early line 1\nlater line two\n";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SimBoard, PowerOnWithoutStateHasCauseZeroAndNoSavedWord) {
    std::string dir = make_temp_dir();
    EXPECT_EXIT(
        {
            bool ok = sim_run_dir_set(dir.c_str()) == 0 && sim_reset_cause() == SIM_RESET_POWER_ON &&
                      sim_saved_word() == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The re-executed side of the reset tests: the child runs this test alone (it is disabled
// for ordinary runs), resets once with the cause it is given, and in the second process
// checks what survived. The kernel log tells the two processes apart.
TEST(SimBoardResetStage, DISABLED_Run) {
    const char *dir = std::getenv("TL_SIM_RESET_DIR");
    const char *cause_text = std::getenv("TL_SIM_RESET_CAUSE");
    ASSERT_TRUE(dir != nullptr && cause_text != nullptr);
    sim_reset_cause_t cause = (sim_reset_cause_t)std::atoi(cause_text);
    ASSERT_EQ(sim_run_dir_set(dir), 0);
    if (read_file(std::string(dir) + "/kernel.log").find("resetting\n") == std::string::npos) {
        sim_saved_word_set(0xAD0012AFu);
        sim_printk("resetting\n");
        sim_reboot(cause);
    }
    uint32_t kept = cause == SIM_RESET_POWER_ON ? 0 : 0xAD0012AFu;  // a power cycle loses the word
    bool survived = sim_reset_cause() == cause && sim_saved_word() == kept &&
                    !file_exists(std::string(dir) + "/board-state");
    _exit(survived ? 42 : 1);
}

class SimBoardReset : public ::testing::TestWithParam<sim_reset_cause_t> {};

TEST_P(SimBoardReset, RebootReexecutesKeepingWhatTheCauseKeeps) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string dir = make_temp_dir();
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string cause = std::to_string((int)GetParam());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TL_SIM_RESET_DIR", dir.c_str(), 1);
        setenv("TL_SIM_RESET_CAUSE", cause.c_str(), 1);
        execl(self, self, "--gtest_filter=SimBoardResetStage.DISABLED_Run", "--gtest_also_run_disabled_tests",
              (char *)nullptr);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    // The state was consumed: starting again without a reset is a power-on.
    EXPECT_EXIT(
        {
            bool ok = sim_run_dir_set(dir.c_str()) == 0 && sim_reset_cause() == SIM_RESET_POWER_ON &&
                      sim_saved_word() == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Causes, SimBoardReset,
                         ::testing::Values(SIM_RESET_SOFTWARE, SIM_RESET_PIN, SIM_RESET_POWER_ON));
