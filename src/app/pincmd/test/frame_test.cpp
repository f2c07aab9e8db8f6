// Frame builders, encodings, error texts and the handle without a transport.
#include "device_sim.h"
#include "v1handler.h"

#include <gtest/gtest.h>

#include <string>

using pintest::bytes;
using pintest::hex;

namespace {

// The length includes the checksum, so it shows up as the last byte of the text.
std::string frame_hex(const S9P_FRAME_T &f) { return hex(f.data, f.length); }

TEST(PincmdS9pFrame, MiscBuildsAndChecksTheCount)
{
    S9P_FRAME_T f;
    const uint8_t play[] = {0x20, 0x01};
    EXPECT_EQ(s9p_misc(&f, play, 2), 0);
    EXPECT_EQ(frame_hex(f), "200121");

    // First byte 20 promises no data but one byte follows. The call reports this on standard
    // output and in f.error, yet still completes the frame: 20 + 01 + 05 = 26.
    testing::internal::CaptureStdout();
    const uint8_t bad[] = {0x20, 0x01, 0x05};
    EXPECT_EQ(s9p_misc(&f, bad, 3), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "s9p_misc: invalid arg\n");
    EXPECT_EQ(f.error, 8);
    EXPECT_EQ(frame_hex(f), "20010526"); // built all the same

    // With first byte E6 the count is the second byte, not the low nibble: 05 matches the five
    // bytes after it. The length of 8 is those 7 bytes plus the checksum.
    uint8_t ext[20] = {0xE6, 0x05};
    EXPECT_EQ(s9p_misc(&f, ext, 7), 0);
    EXPECT_EQ(f.length, 8);

    // The whole count is compared: 14 and 15 data bytes pass, 16 and 17 fail.
    uint8_t big[20] = {};
    for (int k = 0; k <= 15; ++k) {
        big[0] = (uint8_t)(0x40 | k);
        EXPECT_EQ(s9p_misc(&f, big, k + 2), 0) << k;
    }
    testing::internal::CaptureStdout();
    // A comparison of the low four bits alone would take 16 for 0 here, and 17 for 1 in the next
    // call, and let both pass.
    big[0] = 0x40;
    EXPECT_EQ(s9p_misc(&f, big, 18), -1); // 16 data bytes under nibble 0
    big[0] = 0x41;
    EXPECT_EQ(s9p_misc(&f, big, 19), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "s9p_misc: invalid arg\ns9p_misc: invalid arg\n");
}

// The builder takes the short form 60 BD 20 and turns it into E6, a count of 01 for the byte after
// the code, 00, then BD 20. The sum is 0x1C4, so the checksum is c4.
TEST(PincmdS9pFrame, ExtendedFrame)
{
    S9P_FRAME_T f;
    const uint8_t q[] = {0x60, 0xBD, 0x20};
    s9p_ext_frame(&f, q, 3);
    EXPECT_EQ(frame_hex(f), "e60100bd20" + hex(std::vector<uint8_t>{(uint8_t)(0xE6 + 0x01 + 0xBD + 0x20)}.data(), 1));
}

// From 1 to 10 and from 10 to 100 the speed code grows by 32 each time. Above 100 it moves in
// steps: 120 still gives 64. Zero and negative values give 0, so a caller has to pass the size and
// send the direction separately.
TEST(PincmdS9pFrame, Encodings)
{
    EXPECT_EQ(s9p_speed(100), 64);
    EXPECT_EQ(s9p_speed(10), 32);
    EXPECT_EQ(s9p_speed(1), 0);
    EXPECT_EQ(s9p_speed(0), 0);
    EXPECT_EQ(s9p_speed(-5), 0);
    EXPECT_EQ(s9p_speed(120), 64);
    EXPECT_EQ(s9p_speed(150), 74);
    EXPECT_EQ(s9p_speed(500), 86);
    EXPECT_EQ(s9p_speed(750), 96);
    EXPECT_EQ(s9p_bcd4(1234), 0x1234);
    EXPECT_EQ(s9p_bcd4(7), 0x0007);
    const uint8_t b[] = {1, 2, 0xFF};
    // 1 + 2 + FF is 0x102, of which the low byte is kept.
    EXPECT_EQ(s9p_sum(b, 3), 0x02);
}

TEST(PincmdVdcpFrame, Build)
{
    S9P_FRAME_T f;
    const uint8_t b[] = {0x10, 0x01};
    vdcp_frame(&f, b, 2);
    // The second 02 is the count of payload bytes. The checksum makes the payload add up to zero:
    // 10 + 01 = 11, and 0x100 - 0x11 = ef. The two leading bytes are not part of it.
    EXPECT_EQ(frame_hex(f), "02021001ef");
}

TEST(PincmdHandle, ErrorTextsAndState)
{
    // The position in this array is the error code, so the order matters: 3 is the protocol error
    // and 5 the receive timeout.
    const char *texts[] = {"No error", "Cheksum error", "Communication error", "Protocol error",
                           "Timeout error (send)", "Timeout error (receive)", "System error",
                           "Not connected", "Invalid argument", "Permission denied",
                           "Not implemented", "Not found", "Unknown error"};
    for (int i = 0; i < 13; ++i)
        EXPECT_STREQ(v1handler_error_text(i), texts[i]);

    V1HANDLER_T *h = v1handler_create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->cnxn.kind, 0);
    EXPECT_EQ(h->cnxn.sock, -1);
    EXPECT_EQ(v1handler_get_timeout(h), 60u);
    EXPECT_EQ(h->extended_gop, 1);
    EXPECT_EQ(v1handler_init(), 0);

    // Without a transport every transfer is error 7; the management calls only fail.
    EXPECT_EQ(v1handler_cmd(h, 1), -1);
    EXPECT_EQ(v1handler_get_error(h), 7);
    // The first read cleared the code. The later checks rely on this, since each one sees just
    // what happened after the previous read.
    EXPECT_EQ(v1handler_get_error(h), 0);
    EXPECT_EQ(vdcp_cmd(h, 1, 0), -1);
    EXPECT_EQ(v1handler_get_error(h), 7);
    uint32_t a, b;
    EXPECT_EQ(v1handler_cnxn_version(h, &a, &b), -1);
    EXPECT_EQ(v1handler_get_error(h), 7);
    uint8_t buf[64];
    // These two calls return -1 without setting a code, which the read of 0 after them confirms.
    EXPECT_EQ(mgmt_put(h, buf, 4), -1);
    EXPECT_EQ(v1handler_get_diskinfo(h, buf, sizeof(buf)), -1);
    EXPECT_EQ(v1handler_get_error(h), 0);

    // A selector outside its table fails without an error code.
    EXPECT_EQ(v1handler_cmd(h, 21), -1);
    EXPECT_EQ(v1handler_sense(h, 35, buf), -1);
    EXPECT_EQ(vdcp_sense(h, 2, 0, buf), -1);
    EXPECT_EQ(v1handler_get_error(h), 0);

    // Unusable addresses and ports: error 8.
    const char *addresses[][2] = {{"127.0.0", "5000"},   {"127.0.0.1.2", "5000"},
                                  {"256.0.0.1", "5000"}, {"localhost", "5000"},
                                  {"127.0.0.1", "0"},    {"127.0.0.1", "65536"},
                                  {"127.0.0.1", "50x"},  {"127.0.0.1", ""}};
    // Covers too few and too many address parts, a part above 255, a host name, ports outside 1 to
    // 65535, trailing letters and an empty port. Reading the code in each round resets it, so
    // every 8 belongs to its own case.
    for (const auto &a2 : addresses) {
        EXPECT_EQ(v1handler_open_udp(h, a2[0], a2[1]), -1) << a2[0] << " " << a2[1];
        EXPECT_EQ(v1handler_get_error(h), 8);
    }
    EXPECT_EQ(v1handler_open_serial(h, "/nonexistent/tty"), -1);
    EXPECT_EQ(v1handler_get_error(h), 8);
    v1handler_destroy(h);
    // Destroying a null handle must be harmless.
    v1handler_destroy(nullptr);
}

// Rows hold the request without its checksum, and an unknown name gives null. The pointer is
// therefore asserted before it is used.
TEST(PincmdRows, ReachableByName)
{
    const S9P_ROW_T *r = s9p_row("play");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(hex(r->request, r->request_len), "2001");
    r = s9p_row("sense_status");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(hex(r->request, r->request_len), "61200a");
    r = vdcp_row("vdcp_play");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(hex(r->request, r->request_len), "1001");
    EXPECT_EQ(s9p_row("no such"), nullptr);
}

} // namespace

namespace {

// A pipe gives full control over readiness: it is empty at first, writable at once and readable
// after one byte is written. Results are -1 for a bad descriptor, 0 for a timeout and 1 for ready.
TEST(PincmdWaits, SelectAndStopwatch)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(selectin(-1, 0), -1);
    EXPECT_EQ(selectin(fds[0], 0), 0);
    EXPECT_EQ(selectout(fds[1], 0), 1);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(selectin(fds[0], -1), 1); // no limit, data waiting
    TICK_T t;
    tick_start(&t);
    // Data is waiting, so this returns at once and adds next to nothing to the measured time.
    EXPECT_EQ(selectin(fds[0], 30), 1);
    char c;
    // Empties the pipe, so that the next wait has to run its full 30 ms.
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    EXPECT_EQ(selectin(fds[0], 30), 0);
    unsigned long ms = tick_elapsed_ms(&t);
    // One millisecond is allowed for rounding, and the upper bound is wide enough for a busy
    // machine.
    EXPECT_GE(ms, 29u);
    EXPECT_LT(ms, 1000u);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(trace_get_level(), 500);
}

} // namespace
