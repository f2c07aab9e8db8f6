// 9-pin and VDCP frames on a serial line: device-sim plays the device on a pty.
#include "peer.h"

#include <fcntl.h>
#include <termios.h>

#include <gtest/gtest.h>

using namespace pintest;

namespace {

// The command without its checksum. The library adds 20 + 01 = 21, so the line carries 200121.
const uint8_t kPlay[] = {0x20, 0x01};

// Reads the settings through a descriptor of its own. They belong to the terminal and not to the
// descriptor, so this sees what the handle has set while the handle is still open. O_NOCTTY keeps
// the pty from becoming the test's controlling terminal.
struct termios line_settings()
{
    struct termios t = {};
    int fd = open(kSerialLink, O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0);
    tcgetattr(fd, &t);
    close(fd);
    return t;
}

TEST(PincmdSerial, LineSettingsAndTheirRestoration)
{
    // The simulator comes first because it provides the pty behind kSerialLink. It also stays
    // alive past the handle's end, so the restored settings can still be read.
    DeviceSim sim("serial", kSerialLink, "");
    struct termios before = line_settings();
    V1HANDLER_T *h = v1handler_create();
    ASSERT_EQ(v1handler_open_serial(h, kSerialLink), 0);
    EXPECT_EQ(h->cnxn.kind, 2);
    EXPECT_EQ(h->cnxn.port->rd_timeout, 60);
    struct termios t = line_settings();
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B38400);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B38400);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    // A pty carries no parity: the kernel clears PARENB on it, and keeps the rest.
    EXPECT_EQ(t.c_cflag & (CREAD | PARODD | CLOCAL | CSTOPB), (tcflag_t)(CREAD | PARODD | CLOCAL));
    // Compared as a whole, so ISTRIP, 0x20 on Linux, must be clear; with it set, bytes of 0x80 and
    // above would lose their top bit.
    EXPECT_EQ(t.c_iflag, (tcflag_t)0x811); // bytes keep all eight bits
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    // With VMIN 0 and VTIME 1 a read returns after at most a tenth of a second even if no byte
    // came, which lets the caller keep its own time-out.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 1);
    // Destroying the handle is what puts the old settings back, so the second reading must come
    // after it.
    v1handler_destroy(h);
    struct termios after = line_settings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
}

// On a serial line the frame itself tells its length. 210122 promises one data byte, so a fourth
// byte is awaited and the case ends as a time-out. An extended frame is its count plus 5 bytes
// long: fc gives 252 + 5 = 257, one above the limit of 256.
TEST(PincmdSerial, NinePinReplyCases)
{
    const struct {
        const char *what;
        std::string answer;
        int result, error;
        const char *reply;
    } cases[] = {
        {"acknowledge", "send 100111\n", 0, 0, "100111"},
        {"bytes of 0x80 and above arrive intact", "send 82b2010237\n", 0, 0, "82b2010237"},
        {"one byte per read", "trickle 15 100111\n", 0, 0, "100111"},
        {"nibble 0 frame", "send 200121\n", 0, 0, "200121"},
        {"bad checksum", "send 200122\n", -1, 1, ""},
        {"extended reply", "send e60200bd204106\n", 0, 0, "60bd204106"},
        {"frame shorter than its nibble", "send 210122\n", -1, 5, ""},
        {"extended above 256 bytes", "send e6fc00bd0102030405060708\n", -1, 3, ""},
        {"silence", "", -1, 5, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The simulator takes the three command bytes before it answers, so the answer cannot be
        // discarded as stale input.
        Peer p("serial", "read 3\n" + c.answer);
        EXPECT_EQ(v1handler_raw_cmd(p.h, kPlay, 2), c.result);
        EXPECT_EQ(v1handler_get_error(p.h), c.error);
        if (c.result == 0)
            EXPECT_EQ(last_reply(p.h), c.reply);
        auto log = p.log(1);
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0], "200121");
    }
}

// After an oversized frame is refused the line is clean for the next exchange.
TEST(PincmdSerial, OversizedFrameIsDiscarded)
{
    // The count ff announces 260 bytes, while 104 are sent. Left on the line, they would be taken
    // for the answer to the second command.
    std::string rest(200, 'a');
    Peer p("serial", "read 3\nsend e6ff00bd" + rest + "\nread 3\nsend 100111\n");
    EXPECT_EQ(v1handler_raw_cmd(p.h, kPlay, 2), -1);
    EXPECT_EQ(v1handler_get_error(p.h), 3);
    // A refused frame leaves no partial reply behind for a caller to read.
    EXPECT_EQ(p.h->last_reply.length, 0);
    EXPECT_EQ(v1handler_raw_cmd(p.h, kPlay, 2), 0);
    EXPECT_EQ(last_reply(p.h), "100111");
}

// The VDCP checksum is the two's complement of the sum of the bytes after the count. For 02 03 12
// 81 00 the sum is 93, so 6d is right and 6e gives error 1.
TEST(PincmdSerial, VdcpReplyCases)
{
    const struct {
        const char *what;
        std::string answer;
        int result, error;
        const char *reply;
    } cases[] = {
        {"acknowledge", "send 04\n", 0, 0, "04"},
        {"acknowledge after a pause", "sleep 50\nsend 04\n", 0, 0, "04"},
        {"negative acknowledge", "send 0501\n", -1, 3, "0501"},
        {"data reply, one byte a write, to a command", "trickle 10 02031281006d\n", -1, 3,
         "02031281006d"},
        {"checksum error", "send 0203128100" "6e\n", -1, 1, ""},
        {"count above 252", "send 02fd12\n", -1, 3, ""},
        {"unknown first byte", "send 06\n", -1, 3, ""},
        {"silence", "", -1, 5, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Peer p("serial", "read 5\n" + c.answer);
        EXPECT_EQ(vdcp_cmd(p.h, 1, 2), c.result);
        EXPECT_EQ(v1handler_get_error(p.h), c.error);
        // The reply is compared on failure as well: a negative acknowledge, or data where none was
        // due, returns -1 but stays readable in last_reply.
        if (*c.reply)
            EXPECT_EQ(last_reply(p.h), c.reply);
        auto log = p.log(1);
        ASSERT_GE(log.size(), 1u);
        // Count 2, then 12 and 01; their sum is 13, and 100 - 13 = ed.
        EXPECT_EQ(log[0], "02021201ed");
    }
}

TEST(PincmdSerial, VdcpSenseOnTheLine)
{
    // The first answer counts 5 bytes: 30, 85, 00 and the data aa bb. The result 2 is therefore
    // the number of data bytes, not the count on the line.
    Peer p("serial", "read 6\nsend 0205308500aabbe6\nread 6\nsend 02023085" "4b\n");
    uint8_t buf[256];
    EXPECT_EQ(vdcp_sense(p.h, 0, 0, buf), 2);
    EXPECT_EQ(hex(buf, 2), "aabb");
    EXPECT_EQ(vdcp_sense(p.h, 0, 0, buf), -1); // count 2: no sense data can follow
    EXPECT_EQ(v1handler_get_error(p.h), 3);
}

} // namespace
