// tarnlight-sim: the simulated board. Opens its run directory and serial channels, then boots the firmware.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/xoconfig.h"
#include "sim/sim_board.h"
#include "sim/sim_control.h"
#include "sim/sim_flash.h"
#include "sim/sim_log.h"
#include "sim/sim_pty.h"
#include "sim/sim_usb.h"
#include "supervisor/main.h"

// Brings up the simulated board in a fixed order: options, directories, flash, serial channels,
// control socket, status file, and last the firmware on a thread of its own, which main waits for.
// The status file and the announcement read the channel and control paths from the sim modules, so
// both must follow the opening of these. Failing to get the run directory, drive, channels or
// firmware thread ends the process with 1, while a missing control socket or status file is only
// reported. After a reset the same steps run again without the announcement.
extern char *sim_main_stack_limit;
// firmware_thread sets both before it enters the firmware, since only code on that stack can tell
// where it lies.
extern char *sim_main_stack_top;

// The firmware's main thread runs on a stack of known size, so stack limits are exact.
static constexpr size_t MAIN_STACK_SIZE = 256 * 1024;

// The initial values hold for options that are not given. The strings are literals or point into
// argv, so nothing here is freed.
struct options_t {
    const char *drive = "sim/drive.img";
    const char *run_dir = "sim/run";
    sim_console_mode_t console = SIM_CONSOLE_STDIO;
};

// The text is a format string with one conversion, the button time, so a literal percent sign
// added to it must be doubled.
static void print_usage(FILE *out) {
    std::fprintf(out,
                 "usage: tarnlight-sim [--drive FILE] [--run-dir DIR] [--console pty|stdio] [--help]\n"
                 "Boots the simulated Tarnlight board.\n"
                 "  --drive FILE        the board's flash (default sim/drive.img)\n"
                 "  --run-dir DIR       run directory: status, kernel.log, console and data links\n"
                 "                      (default sim/run, mode 0700)\n"
                 "  --console stdio     the console on this terminal, in raw mode (default);\n"
                 "                      CTRL-C goes to the board; CTRL-] then q quits\n"
                 "                      (CTRL-] twice sends one CTRL-])\n"
                 "  --console pty       the console on a pty, linked as RUN/console\n"
                 "The data channel is always a pty, linked as RUN/data. SIGTERM quits (pulls\n"
                 "the plug); a reset of the board keeps the ptys and the run directory.\n"
                 "\n"
                 "The run directory also holds the status file RUN/status (lines \"name value\":\n"
                 "pid, console, data, usb, disk, control, reset-cause power-on|software|pin),\n"
                 "the kernel log RUN/kernel.log, and the control socket RUN/control: a Unix\n"
                 "stream socket taking one command per line (tools/sim_control.py RUN COMMAND...).\n"
                 "Every reply ends with a line starting \"ok\" or \"error\".\n"
                 "  status       the status file's lines, then \"ok\"\n"
                 "  reset        \"ok reset\", then the reset pin: the board restarts, keeping the\n"
                 "               word saved for its next boot (a reset within the first second\n"
                 "               after a boot starts the board in safe mode)\n"
                 "  power-cycle  \"ok power-cycle\", then the board restarts as from power-on\n"
                 "               (the saved word is cleared)\n"
                 "  button       \"ok button\": the boot button is pressed for %d ms (pressed\n"
                 "               within the first second after a boot: safe mode)\n"
                 "  quit         \"ok quit\", then the plug is pulled: nothing is flushed\n"
                 "  help         the command list, then \"ok\"\n"
                 "Anything else: \"error unknown command: LINE\". After reset, power-cycle and quit\n"
                 "the connection closes; the socket itself stays through resets.\n",
                 SIM_CONTROL_BUTTON_MS);
}

// Returns 0 when the options parse, 1 after --help, 2 on a usage error.
static int parse_options(int argc, char **argv, options_t *opts) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // Null when the option is the last argument; a lone "--drive" then fails its test and
        // reaches the error branch.
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            print_usage(stdout);
            return 1;
        } else if (std::strcmp(arg, "--drive") == 0 && value != nullptr) {
            // The extra step skips the value just used. When an option is repeated, the last one
            // wins.
            opts->drive = value, i++;
        } else if (std::strcmp(arg, "--run-dir") == 0 && value != nullptr) {
            opts->run_dir = value, i++;
        } else if (std::strcmp(arg, "--console") == 0 && value != nullptr &&
                   (std::strcmp(value, "pty") == 0 || std::strcmp(value, "stdio") == 0)) {
            // The test above lets only "pty" and "stdio" through, so the first letter decides.
            opts->console = value[0] == 'p' ? SIM_CONSOLE_PTY : SIM_CONSOLE_STDIO, i++;
        } else {
            std::fprintf(stderr, "tarnlight-sim: bad argument '%s'\n", arg);
            print_usage(stderr);
            return 2;
        }
    }
    return 0;
}

// Makes every missing directory of [path] (mode 0700), as mkdir -p.
static void make_dirs(const char *path) {
    char buf[PATH_MAX];
    std::snprintf(buf, sizeof buf, "%s", path);
    // Starts at the second character so that the slash of an absolute path is never cut to an
    // empty name. For "a/b/c" the loop makes "a" and "a/b", and the call after it makes "a/b/c".
    // Results are ignored because directories that exist already fail too.
    for (char *p = buf + 1; *p; p++) {
        if (*p == '/') {
            *p = '\0';
            (void)mkdir(buf, 0700);
            *p = '/';
        }
    }
    (void)mkdir(buf, 0700);
}

static void parent_dir_of(const char *file) {
    char buf[PATH_MAX];
    std::snprintf(buf, sizeof buf, "%s", file);
    char *slash = std::strrchr(buf, '/');
    // "sim/drive.img" makes "sim". A bare "drive.img", or a file directly under "/", has no parent
    // to make.
    if (slash != nullptr && slash != buf) {
        *slash = '\0';
        make_dirs(buf);
    }
}

static const char *reset_cause_name(void) {
    switch (sim_reset_cause()) {
        case SIM_RESET_SOFTWARE: return "software";
        case SIM_RESET_PIN: return "pin";
        default: return "power-on";
    }
}

// The suffix keeps both names in the run directory, and so on one filesystem, which the rename in
// write_status needs.
static void status_path(char *path, size_t size, const char *suffix) {
    std::snprintf(path, size, "%s/status%s", sim_run_dir(), suffix);
}

// Written through a temporary file and a rename, so a reader never sees half of it.
static void write_status(const char *drive) {
    char tmp[PATH_MAX], path[PATH_MAX], disk[PATH_MAX];
    status_path(tmp, sizeof tmp, ".new");
    status_path(path, sizeof path, "");
    // When the drive can't be resolved, its path is written as it was given.
    if (realpath(drive, disk) == nullptr) {
        std::snprintf(disk, sizeof disk, "%s", drive);
    }
    FILE *f = std::fopen(tmp, "w");
    if (f == nullptr) {
        sim_printk("sim: cannot write %s\n", tmp);
        return;
    }
    // Channel 0 is the console and channel 1 the data channel; a console with an empty path is on
    // stdio.
    const sim_pty_t &console = sim_usb_cdc_device(0)->channel;
    std::fprintf(f, "pid %d\n", (int)getpid());
    std::fprintf(f, "console %s\n", console.path[0] ? console.path : "stdio");
    std::fprintf(f, "data %s\n", sim_usb_cdc_device(1)->channel.path);
    std::fprintf(f, "usb enabled\n");
    std::fprintf(f, "disk %s\n", disk);
    std::fprintf(f, "control %s\n", sim_control_path());
    std::fprintf(f, "reset-cause %s\n", reset_cause_name());
    // fclose comes first because buffered text may fail to reach the disk only then. In that case
    // the rename is skipped and the earlier status file stays.
    if (std::fclose(f) != 0 || std::rename(tmp, path) != 0) {
        sim_printk("sim: cannot write %s\n", path);
    }
}

// Where the channels are, once per power-on (a reset keeps them where they were).
static void announce(const options_t &opts) {
    const sim_pty_t &console = sim_usb_cdc_device(0)->channel;
    // With the console on this terminal, the notes go to stderr, apart from stdout. Lines end in
    // "\r\n" because a terminal in raw mode does not return to the first column on "\n" alone.
    FILE *out = opts.console == SIM_CONSOLE_STDIO ? stderr : stdout;
    std::fprintf(out, "Tarnlight simulated board: run directory %s\r\n", sim_run_dir());
    if (opts.console == SIM_CONSOLE_STDIO) {
        std::fprintf(out, "console: this terminal (CTRL-C goes to the board; CTRL-] then q quits)\r\n");
    } else {
        std::fprintf(out, "console: %s (%s/console)\r\n", console.path, sim_run_dir());
    }
    std::fprintf(out, "data: %s (%s/data)\r\n", sim_usb_cdc_device(1)->channel.path, sim_run_dir());
    if (sim_control_path()[0] != '\0') {
        std::fprintf(out, "control: %s (status, reset, power-cycle, button, quit)\r\n", sim_control_path());
    }
    std::fflush(out);
}

// The drive's flash: 4 KiB pages, 2 MiB when the file is new; an existing file keeps its
// size (whole pages of it).
constexpr size_t DRIVE_PAGE_SIZE = 4096;
// 512 pages of 4096 bytes.
constexpr size_t DRIVE_DEFAULT_SIZE = 2 * 1024 * 1024;

// The sectors the FAT volume at the start of drive file [path] claims, or 0 when it holds none.
static size_t volume_sectors(const char *path) {
    uint8_t boot[512];
    FILE *f = std::fopen(path, "rb");
    size_t got = f != nullptr ? std::fread(boot, 1, sizeof boot, f) : 0;
    if (f != nullptr) {
        std::fclose(f);
    }
    // The length is tested first, so a missing or short file never has its unread bytes examined.
    // Then come the boot signature in the last two bytes and the sector size, little-endian at
    // offset 11, which must be 512.
    if (got != sizeof boot || boot[510] != 0x55 || boot[511] != 0xAA || (boot[11] | boot[12] << 8) != 512) {
        return 0;
    }
    // FAT keeps a 16-bit sector count at offset 19 and sets it to 0 when the count stands in the
    // 32-bit field at offset 32. The bytes F0 0F give 0x0FF0, 4080 sectors. The top byte of the
    // wide field is made unsigned before its shift, so a value of 0x80 or more can't run into a
    // sign bit.
    size_t small = boot[19] | boot[20] << 8;
    return small != 0 ? small : (size_t)(boot[32] | boot[33] << 8 | boot[34] << 16 | (uint32_t)boot[35] << 24);
}

static size_t drive_size(const char *path) {
    struct stat st;
    // A missing file, or one under 32 pages (131072 bytes), gets the default size.
    if (stat(path, &st) != 0 || (size_t)st.st_size < 32 * DRIVE_PAGE_SIZE) {
        return DRIVE_DEFAULT_SIZE;
    }
    // Rounds down to whole pages: 2100000 bytes become 512 pages, 2097152 bytes.
    size_t size = (size_t)st.st_size / DRIVE_PAGE_SIZE * DRIVE_PAGE_SIZE;
    // A drive made before the journal page existed has its volume up to the last page
    // (then the scratch page): one erased page more keeps every block of it.
    if (volume_sectors(path) * 512 + DRIVE_PAGE_SIZE == size) {
        // For example, 4088 sectors are 2093056 bytes; one page more is 2097152, so a drive of
        // that size grows to 2101248. A drive without a volume counts 0 sectors and can't match,
        // as its size is at least 32 pages here.
        std::fprintf(stderr, "tarnlight-sim: drive %s has no journal page yet: adding one\r\n", path);
        size += DRIVE_PAGE_SIZE;
    }
    return size;
}

static void on_terminate(int) {
    // The terminal must leave raw mode before the process goes, or the user's shell would inherit
    // it. _exit then ends at once, without flushing streams or running exit handlers.
    sim_pty_restore_stdio();
    _exit(0);
}

static void *firmware_thread(void *) {
    char here;
    // A local's address lies slightly below the true top of the stack. The limit below is
    // therefore raised by 4096, which leaves 262144 - 4096 = 258048 bytes between the two marks.
    sim_main_stack_top = &here;
    // Counted as an address: the limit lies outside the one-byte object it is measured from.
    sim_main_stack_limit = (char *)((uintptr_t)&here - MAIN_STACK_SIZE + 4096);  // guard room for this frame
    // Both marks must be set by now. If the firmware returns, the thread ends and main exits with
    // 0.
    tarnlight_main();
    return nullptr;
}

int main(int argc, char **argv) {
    options_t opts;
    int rc = parse_options(argc, argv, &opts);
    if (rc != 0) {
        // Asking for help is a success; a usage error exits with 2.
        return rc == 1 ? 0 : 2;
    }
    make_dirs(opts.run_dir);
    // Gives a new drive file a directory to be created in.
    parent_dir_of(opts.drive);
    if (sim_run_dir_set(opts.run_dir) != 0) {
        std::fprintf(stderr, "tarnlight-sim: cannot use the run directory %s\n", opts.run_dir);
        return 1;
    }
    if (sim_flash_board_init(opts.drive, drive_size(opts.drive), DRIVE_PAGE_SIZE) != 0) {
        std::fprintf(stderr, "tarnlight-sim: cannot use the drive %s\n", opts.drive);
        return 1;
    }
    bool power_on = sim_reset_cause() == SIM_RESET_POWER_ON;
    // Must come before write_status and announce, which print the channels' paths.
    if (sim_usb_channels_open(opts.console, sim_run_dir()) != 0) {
        std::fprintf(stderr, "tarnlight-sim: cannot open the serial channels\n");
        return 1;
    }
    // Logged before the control socket serves anything, so a command's log line always
    // follows the start line of the process that carried it out.
    sim_printk("sim: board starts, reset cause %s\n", reset_cause_name());
    char status[PATH_MAX];
    status_path(status, sizeof status, "");
    // Not fatal: the board runs on without remote commands.
    if (sim_control_start(sim_run_dir(), status) != 0) {
        std::fprintf(stderr, "tarnlight-sim: no control socket (see the kernel log)\n");
    }
    // Follows the control start because it records the socket's path.
    write_status(opts.drive);
    if (power_on) {
        announce(opts);
    }
    signal(SIGTERM, on_terminate);
    signal(SIGHUP, on_terminate);
    // A write to a connection the other side has closed then returns EPIPE instead of killing the
    // board.
    signal(SIGPIPE, SIG_IGN);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Must be the same size that firmware_thread subtracts, or its stack limit would be wrong.
    pthread_attr_setstacksize(&attr, MAIN_STACK_SIZE);
    pthread_t thread;
    if (pthread_create(&thread, &attr, firmware_thread, nullptr) != 0) {
        std::fprintf(stderr, "tarnlight-sim: cannot start the firmware\n");
        return 1;
    }
    // Keeps the process alive for as long as the firmware runs; returning from main would end
    // every thread.
    pthread_join(thread, nullptr);
    return 0;
}
