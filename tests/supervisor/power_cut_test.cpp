// Power cuts: a writer process is killed at random moments; what it flushed must survive.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "extmod/vfs_fat.h"
#include "flash_support.h"
#include "supervisor/shared/filesystem.h"
#include "tests/support/shell.h"

namespace {

// The content of file number [i].
std::string file_content(int i) {
    std::string text;
    for (int n = 0; n < 1 + (i * 997) % 3000; n++) {
        text += (char)('a' + (i + n) % 26);
    }
    return text;
}

std::string file_name(int i) { return "/f" + std::to_string(i) + ".txt"; }

bool write_file(tfat_volume_t *vol, const std::string &path, const std::string &text, uint8_t mode) {
    tfat_file_t file;
    uint32_t put = 0;
    return tfat_open(vol, &file, path.c_str(), TFAT_O_WRITE | mode) == FR_OK &&
           tfat_write(&file, text.data(), (uint32_t)text.size(), &put) == FR_OK && tfat_close(&file) == FR_OK &&
           put == text.size();
}

// The writer: on the drive in $TL_POWER_CUT_DRIVE, from file number $TL_POWER_CUT_FIRST on,
// writes a file, appends to a log, syncs the volume, flushes the drive and reports the
// number on stdout; also removes an older file now and then. Runs until killed.
[[noreturn]] void writer(const char *drive, int first) {
    FlashBoard board(4096, 512, drive);
    if (!filesystem_init(true, false)) {
        std::printf("no volume\n");
        _exit(2);
    }
    tfat_volume_t *vol = &filesystem_tarnlight()->fatfs;
    for (int i = first;; i++) {
        if (!write_file(vol, file_name(i), file_content(i), TFAT_O_CREATE_ALWAYS) ||
            !write_file(vol, "/log.txt", std::to_string(i) + "\n", TFAT_O_APPEND) ||
            tfat_volume_sync(vol) != FR_OK) {
            std::printf("write failed %d\n", i);
            _exit(3);
        }
        filesystem_flush();
        std::printf("flushed %d\n", i);
        std::fflush(stdout);
        if (i % 7 == 6) {
            (void)tfat_unlink(vol, file_name(i - 5).c_str());  // not reported: may or may not stay
        }
    }
}

struct WriterMode {
    WriterMode() {
        if (const char *drive = std::getenv("TL_POWER_CUT_DRIVE")) {
            writer(drive, std::atoi(std::getenv("TL_POWER_CUT_FIRST")));
        }
    }
} writer_mode;

// The writer is killed 15 times (TL_POWER_CUT_CUTS sets another number for a longer run).
// After every cut fsck.fat finds the volume clean and every file reported flushed (and
// not removed since) reads back whole.
TEST(PowerCut, FlushedFilesSurviveAKillAtAnyMoment) {
    std::string drive = std::string(testing::TempDir()) + "/cut_drive." + std::to_string(getpid());
    std::remove(drive.c_str());
    std::mt19937 rng(2026);
    int first = 0, cuts = 0;
    std::vector<int> flushed;  // files reported flushed and not removed since
    const char *wanted = std::getenv("TL_POWER_CUT_CUTS");
    int total = wanted != nullptr ? std::atoi(wanted) : 15;
    for (; cuts < total; cuts++) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            setenv("TL_POWER_CUT_DRIVE", drive.c_str(), 1);
            setenv("TL_POWER_CUT_FIRST", std::to_string(first).c_str(), 1);
            execl("/proc/self/exe", "power_cut_writer", (char *)nullptr);
            _exit(127);
        }
        close(out[1]);
        // Once the writer is under way (its first file flushed), pull the plug at a
        // random moment.
        std::string lines;
        char buffer[4096];
        ssize_t n;
        while (lines.find('\n') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0) {
            lines.append(buffer, (size_t)n);
        }
        usleep(rng() % 30000);
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
            lines.append(buffer, (size_t)n);
        }
        close(out[0]);
        ASSERT_EQ(lines.find("failed"), std::string::npos) << lines;
        int last = first - 1;
        for (size_t at = 0; (at = lines.find("flushed ", at)) != std::string::npos; at += 8) {
            last = std::atoi(lines.c_str() + at + 8);
            flushed.push_back(last);
        }
        {
            // Power on again: the flash layer completes an interrupted page rewrite and
            // the volume is tidied, as at the board's next start.
            FlashBoard board(4096, 512, drive.c_str());
            ASSERT_TRUE(filesystem_init(false, false)) << "after cut " << cuts;
            filesystem_flush();
        }
        int fsck_status;
        std::string fsck = shell_run("fsck.fat -n " + drive, &fsck_status);
        ASSERT_EQ(fsck_status, 0) << "after cut " << cuts << ":\n" << fsck;
        for (int i : flushed) {
            if (i % 7 == 1 && i + 5 <= last + 1) {
                continue;  // removed by the writer (or about to be)
            }
            int rc;
            std::string text = shell_run("MTOOLS_SKIP_CHECK=1 mtype -i " + drive + " ::" + file_name(i).substr(1), &rc);
            ASSERT_EQ(text, file_content(i)) << "file " << i << " after cut " << cuts;
        }
        first = last + 2;  // the file being written at the cut may be half there
    }
    RecordProperty("cuts", cuts);
    RecordProperty("files", (int)flushed.size());
    std::printf("%d power cuts, %d flushed files checked after each\n", cuts, (int)flushed.size());
    std::remove(drive.c_str());
}

}  // namespace
