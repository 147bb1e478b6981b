// The console's UART stream: receive queue size, pause, interrupt character, timeouts, cooked output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common-hal/busio/UART.h"
#include "py/state.h"
#include "sim/sim_usb.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/usb.h"

namespace {

// One USB start for the whole program, as on the board (once per reset). The console
// channel's host end is a pipe, so that what the firmware writes can be read back.
struct Board {
    int host_read = -1;
    busio_uart_obj_t *console = nullptr;
    sim_uart_device_t *dev = nullptr;
};

Board &board() {
    static Board b = [] {
        Board s;
        port_heap_init();
        s.dev = sim_usb_cdc_device(0);
        int fds[2];
        if (pipe(fds) == 0) {
            s.host_read = fds[0];
            s.dev->channel.out_fd = fds[1];
            s.dev->configured = true;
        }
        usb_set_defaults();
        usb_init();
        serial_init();
        s.console = usb_cdc_serial_get_console();
        return s;
    }();
    return b;
}

// Hands [bytes] to the receive callback in FIFO-sized pieces, as the stack's thread does.
void host_sends(const std::string &bytes) {
    Board &b = board();
    for (size_t at = 0; at < bytes.size(); at += SIM_USB_RX_FIFO) {
        size_t n = std::min(bytes.size() - at, SIM_USB_RX_FIFO);
        std::memcpy(b.dev->rx, bytes.data() + at, n);
        b.dev->rx_len = n;
        b.dev->rx_pos = 0;
        common_hal_busio_uart_rx_callback(b.dev, b.console);
    }
}

std::string board_reads(size_t n) {
    std::string out(n, '\0');
    size_t got = common_hal_busio_uart_read(board().console, reinterpret_cast<uint8_t *>(out.data()), n);
    out.resize(got);
    return out;
}

std::string host_receives() {
    std::string out;
    char buf[256];
    ssize_t n = read(board().host_read, buf, sizeof buf);
    if (n > 0) {
        out.assign(buf, (size_t)n);
    }
    return out;
}

class UartStream : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(board().console, nullptr);
        ASSERT_GE(board().host_read, 0);
        common_hal_busio_uart_set_timeout(board().console, 0.0f);
        common_hal_busio_uart_clear_rx_buffer(board().console);
        (void)board_reads(1);  // an empty read leaves the pause as it was
        board().console->rx_paused.store(false);
        xo_interrupt_char = -1;
        XO_STATE_THREAD(xo_pending_exception).store(XO_OBJ_NULL);
    }
};

// The console's receive queue (supervisor/shared/usb.cpp).
constexpr size_t CONSOLE_QUEUE = 512;

// Raw paste grants the host 256 bytes of credit before the board reads, and the host sends
// its CTRL-D right behind them: the console's queue must hold them all, or the end of the
// paste is dropped while reception pauses.
TEST_F(UartStream, ConsoleQueueHoldsARawPasteCreditAndItsEnd) {
    std::string credit = std::string(256, 'p') + "\x04";
    host_sends(credit);
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(board().console), 257u);
    EXPECT_FALSE(board().console->rx_paused.load());
    EXPECT_EQ(board_reads(300), credit);
}

TEST_F(UartStream, FullQueuePausesUntilAByteIsRead) {
    host_sends(std::string(CONSOLE_QUEUE, 'a') + "b");  // "b" finds the queue full
    EXPECT_TRUE(board().console->rx_paused.load());
    host_sends("c");  // dropped: still paused
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(board().console), CONSOLE_QUEUE);
    EXPECT_EQ(board_reads(1), "a");
    EXPECT_FALSE(board().console->rx_paused.load());
    host_sends("d");
    std::string rest = board_reads(CONSOLE_QUEUE + 10);
    EXPECT_EQ(rest.size(), CONSOLE_QUEUE);
    EXPECT_EQ(rest.back(), 'd');
}

TEST_F(UartStream, InterruptCharacterDropsInputAndSchedulesKeyboardInterrupt) {
    xo_interrupt_char = 3;
    host_sends("abc\x03");
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(board().console), 0u);
    EXPECT_EQ(XO_STATE_THREAD(xo_pending_exception).load(), (xo_obj_t)&XO_STATE_VM(xo_kbd_exception));
    host_sends("de");
    EXPECT_EQ(board_reads(5), "de");  // bytes after it are data again
}

TEST_F(UartStream, InterruptCharacterIsDataWhenNoneIsSet) {
    host_sends("\x03");
    EXPECT_EQ(board_reads(2), "\x03");
    EXPECT_EQ(XO_STATE_THREAD(xo_pending_exception).load(), XO_OBJ_NULL);
}

TEST_F(UartStream, TimeoutsRoundUpToWholeTicks) {
    struct {
        float set;
        int64_t ticks;
        float read_back;
    } cases[] = {{0.5f, 5000, 0.5f}, {0.0f, 0, 0.0f}, {-1.0f, -1, -0.0001f}, {0.00001f, 1, 0.0001f}};
    for (auto &c : cases) {
        common_hal_busio_uart_set_timeout(board().console, c.set);
        EXPECT_EQ(board().console->timeout, c.ticks) << c.set;
        EXPECT_FLOAT_EQ(common_hal_busio_uart_get_timeout(board().console), c.read_back) << c.set;
        common_hal_busio_uart_set_write_timeout(board().console, c.set);
        EXPECT_EQ(board().console->write_timeout, c.ticks) << c.set;
    }
}

TEST_F(UartStream, CookedOutputAddsCarriageReturns) {
    struct {
        const char *in;
        const char *out;
    } cases[] = {{"a\nb", "a\r\nb"}, {"a\r\nb", "a\r\nb"}, {"\n\n", "\r\n\r\n"}, {"x", "x"}};
    for (auto &c : cases) {
        xo_hal_stdout_tx_strn_cooked(c.in, std::strlen(c.in));
        EXPECT_EQ(host_receives(), c.out) << c.in;
    }
}

TEST_F(UartStream, ConsoleReadsThroughTheSerialLayer) {
    host_sends("q");
    EXPECT_TRUE(serial_connected());
    EXPECT_EQ(serial_bytes_available(), 1u);
    EXPECT_EQ(serial_read(), 'q');
    EXPECT_EQ((uint8_t)serial_read(), 0xFF);
}

}  // namespace

namespace {

// boot.py printing 1000 bytes: boot_out.txt gets 512 bytes ending in the truncation line.
TEST_F(UartStream, BootOutputCaptureStopsAt512Bytes) {
    static char buf[1024];
    vstr_t capture;
    vstr_init_fixed_buf(&capture, sizeof buf, buf);
    boot_output = &capture;
    std::string line(100, 'o');
    for (int i = 0; i < 10; i++) {
        xo_hal_stdout_tx_strn(line.data(), line.size());
        (void)host_receives();
    }
    EXPECT_EQ(boot_output, nullptr);
    std::string got(capture.buf, capture.len);
    EXPECT_EQ(got.size(), 512u);
    EXPECT_EQ(got.substr(0, 486), std::string(486, 'o'));
    EXPECT_EQ(got.substr(486), "[truncated due to length]\n");
}

TEST_F(UartStream, BootOutputCaptureKeepsShortOutputWhole) {
    static char buf[1024];
    vstr_t capture;
    vstr_init_fixed_buf(&capture, sizeof buf, buf);
    boot_output = &capture;
    xo_hal_stdout_tx_strn_cooked("boot.py output:\n", 16);
    (void)host_receives();
    boot_output = nullptr;
    EXPECT_EQ(std::string(capture.buf, capture.len), "boot.py output:\r\n");
}

}  // namespace
