// The board tool against a status record and command queue made as the daemon makes
// them: options, the fixed order of actions, word tables, printed status and statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "board_test_support.h"

namespace {

using namespace boardtest;


// Expected commands go through the same commandText as the received ones, so a mismatch shows as
// readable text. The cases pass plain numbers instead of the BOARD_CMD names, so a changed
// constant makes them fail.
std::string cmd(int32_t code, int32_t a = 0, int32_t b = 0, int32_t c = 0)
{
    return commandText(board_command_make(code, a, b, c));
}

// Writes the byte offsets out as numbers, independent of the constants the tool uses: the
// interface index is byte 4, directly after the 32-bit command code, and the address fills bytes 5
// to 10.
std::string macCommand(uint8_t index, const std::array<uint8_t, 6> &mac)
{
    board_command_msg m = board_command_make(BOARD_CMD_SET_MACADDR);
    m.text.bytes[4] = index;
    memcpy(&m.text.bytes[5], mac.data(), 6);
    return commandText(m);
}

// The device number sits in byte 4, as the interface index does in the MAC command.
std::string hdmiCommand(uint8_t index)
{
    board_command_msg m = board_command_make(BOARD_CMD_UPDATE_HDMI_STATUS);
    m.text.bytes[4] = index;
    return commandText(m);
}

// The glossary pads the option column to 25 characters. A longer entry, such as the 26 characters
// of --set-raid-act-led={1,2,3}, pushes its description along instead of being cut.
const char *const HELP =
    "Version 0.1:\n"
    " -h, --help                display this help\n"
    " -k                        kill the running daemon\n"
    " --set-bist={1,0}          set BIST mode in I/O board.\n"
    " --set-cpu-led={1,2}       set CPU LED color.\n"
    " --set-raid-act-led={1,2,3} set RAID activity LED.\n"
    " --set-raid-wrn-led={1,2,3} set RAID warning LED.\n"
    " --get-status              get board status.\n"
    " --get-status-hdmi={1,0}   get HDMI Device status.\n"
    " --get-edid-hdmi={1,0}     get HDMI Device EDID.\n"
    " --cpu-led-color={off,green,red,orange,blink-green,blink-red,blink-orange} LED color to set.\n"
    " --raid-led-state={off,blink,on} LED state to set.\n"
    " --set-macaddr=AA:BB:CC:XX:YY:ZZ set ethernet MAC address.\n"
    " -d, --device={hdmi,sdi,eth0,eth1,eth2} device to set.\n"
    " --set-3d={2d,sbs,lbl,ckb,tpbm,fp,left,right,sensio,reald} set 3D mode\n";

TEST(BoardTool, HelpAndOptionErrors)
{
    // Help has to win although the second option does not exist.
    RunResult help = board({"-h", "--no-such-option"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, HELP);
    // "on" is not an integer, so the parser refuses it before the tool looks for the daemon, which
    // does not exist in this test.
    RunResult bad = board({"--set-bist", "on"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "board: invalid argument \"on\" to option --set-bist={1,0}\n");
    EXPECT_EQ(bad.out, "");
}

TEST(BoardTool, WithoutADaemonEveryActionFails)
{
    // Both rounds of the loop must give this same line: a missing key file and a missing queue
    // each end in ENOENT.
    const std::string NO_QUEUE = "[ERROR]: Failed to get IPC queue: " + std::string(strerror(ENOENT));
    // No program file to derive the key from, then the file but no objects.
    for (bool file : {false, true}) {
        // The first round runs without the file, the second with an empty one, which is enough to
        // derive a key from.
        if (file)
            writeFile(BOARD_STATUS_KEY_PATH, "");
        RunResult r = board({"-k", "--get-status"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(unstampedLines(r.err), std::vector<std::string>{NO_QUEUE});
    }
    // A queue without the segment.
    int queue = msgget(board_status_key(), IPC_CREAT | IPC_EXCL | 0);
    // Without the queue, the next run would stop at the earlier queue error and not reach the
    // segment lookup under test.
    ASSERT_GE(queue, 0);
    RunResult r = board({"-k"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(unstampedLines(r.err), std::vector<std::string>{"[ERROR]: board: failed to access the shared memory: " +
                                                         std::string(strerror(ENOENT))});
    struct msqid_ds q;
    ASSERT_EQ(msgctl(queue, IPC_STAT, &q), 0);
    // -k was given, yet nothing may be queued: the tool needs the segment as well before it sends.
    EXPECT_EQ(q.msg_qnum, 0u);
    // A System V queue outlives the process that made it, so it has to be removed here or later
    // tests would find it.
    msgctl(queue, IPC_RMID, nullptr);
}

// Gives each test its own status record and command queue, as googletest builds a new fixture
// object per test. The fatal assertion in SetUp keeps a test body from running without them.
class BoardToolTest : public ::testing::Test {
protected:
    BoardObjects objects;
    void SetUp() override { ASSERT_TRUE(objects.ok()); }
};

TEST_F(BoardToolTest, StatusPrintsTheRecord)
{
    // A reference to the live record: what the test writes here is what the next run of the tool
    // reads.
    board_status_shm &s = objects.record();
    s.motherboard_revision = 'E';
    s.motherboard_type = 2;
    // The I/O board flag has not been set yet, so only the three motherboard lines may appear.
    RunResult absent = board({"--get-status"});
    EXPECT_EQ(absent.status, 0);
    EXPECT_EQ(absent.out, "Motherboard Revision\tE\nMotherboard Type\tQVS3\nI/O board\t\tnot present\n");

    s.ioboard_present = 1;
    s.ioboard_revision = 'D';
    // 255 is the largest value of a byte and must not print as a negative number; the temperature
    // below is signed and must keep its minus.
    s.ioboard_fw[0] = 1, s.ioboard_fw[1] = 20, s.ioboard_fw[2] = 255;
    s.ioboard_temperature = -12;
    s.hdbt_fw[0] = {0xabc12, 2020, 1, 31};
    // The largest values of the 16-bit and 8-bit date fields, to show that they print unsigned and
    // are not checked as a calendar date.
    s.hdbt_fw[1] = {0x1, 65535, 12, 255};
    s.motherboard_type = 0;
    RunResult present = board({"--get-status"});
    EXPECT_EQ(present.status, 0);
    EXPECT_EQ(present.out, "Motherboard Revision\tE\n"
                           "Motherboard Type\tQVS1\n"
                           "I/O board\t\tpresent\n"
                           "I/O board Revision\tD\n"
                           "I/O board FW Version\t1.20.255\n"
                           "I/O board FPGA Temp (C)\t-12\n"
                           "HDBT-A FW Version\t0xabc12\n"
                           "HDBT-A FW Date\t\t2020/1/31\n"
                           "HDBT-B FW Version\t0x1\n"
                           "HDBT-B FW Date\t\t65535/12/255\n");
    // --get-status only reads the record, so no command may have been sent in either run.
    EXPECT_TRUE(objects.takeTexts().empty());
}

TEST_F(BoardToolTest, HdmiStatusLines)
{
    // The rows cover a plain state, a muted one, link numbers that fall back to "Unplugged", and
    // odd values. Audio 1 is the highest muted state and 2 the lowest audible one; a video mute of
    // 9 shows that any nonzero value counts.
    const struct {
        int device;
        int32_t link, audio;
        uint8_t video_mute;
        const char *link_name, *video, *audio_text;
    } CASES[] = {
        {0, 4, 2, 0, "Normal", "None", "None"},
        {1, 7, 1, 1, "Secured Extended", "Muted", "Muted"},
        {1, 8, -3, 0, "Unplugged", "None", "Muted"},  // 8 "Unknown" is never printed
        {3, -1, 5, 9, "Unplugged", "Muted", "None"},
    };
    for (const auto &c : CASES) {
        board_hdmi_status &h = objects.record().hdmi[c.device];
        // Only the block of the device asked for is filled, so reading another block would show up
        // in the output.
        h.link_state = c.link, h.audio_state = c.audio, h.video_mute = c.video_mute;
        RunResult r = board({"--get-status-hdmi", std::to_string(c.device)});
        EXPECT_EQ(r.status, 0);
        // The expected letter follows the tool's rule: device 3 is printed as "b", like device 1.
        EXPECT_EQ(r.out, std::string("Device: HDMI ") + (c.device == 0 ? "a" : "b") +
                             "\n\t Link:             " + c.link_name + "\n\t Video Mute:       " + c.video +
                             "\n\t Audio Mute:       " + c.audio_text + "\n");
        // One refresh command per run, naming the device. The texts are taken in every round, so a
        // round sees only its own.
        EXPECT_EQ(objects.takeTexts(), std::vector<std::string>{hdmiCommand(uint8_t(c.device))});
    }
}

TEST_F(BoardToolTest, EdidDumpAndDeviceRange)
{
    board_hdmi_status &h = objects.record().hdmi[0];
    // The valid flag is still zero, so there is nothing to dump, but the refresh command is sent
    // all the same.
    RunResult none = board({"--get-edid-hdmi", "0"});
    EXPECT_EQ(none.out, "No Edid read.\n");
    EXPECT_EQ(objects.takeTexts(), std::vector<std::string>{hdmiCommand(0)});

    h.edid_valid = 1;
    h.edid_length = 18;
    // The literal is split after \x00 because a hexadecimal escape takes every hex digit that
    // follows: without the break, A to F would become part of it. 8 header bytes and 10 letters
    // make the 18.
    memcpy(h.edid, "\x00\xff\xff\xff\xff\xff\xff\x00" "ABCDEFGHIJ", 18);
    RunResult dump = board({"--get-edid-hdmi", "0"});
    EXPECT_EQ(dump.status, 0);
    // 18 bytes give one full row of 16 and a row of 2, whose hex column is padded so that the text
    // column lines up.
    EXPECT_EQ(dump.out, "0x0000: 00 ff ff ff ff ff ff 00 41 42 43 44 45 46 47 48 ........ABCDEFGH\n"
                        "0x0010: 49 4a                                           IJ\n");

    // A length beyond the EDID field is cut to the field.
    h.edid_length = 1000000;
    RunResult whole = board({"--get-edid-hdmi", "0"});
    // Sixteen bytes a row: the last row starts at 0x7f70, so the dump ends at 0x7f80, which is
    // 32640 bytes in 2040 rows.
    EXPECT_EQ(std::count(whole.out.begin(), whole.out.end(), '\n'), BOARD_EDID_MAX / 16);
    // rfind locates the last line break before an offset; adding 1 steps over it, and 8 characters
    // cover the offset with its colon and blank.
    EXPECT_EQ(whole.out.substr(whole.out.rfind("\n0x") + 1, 8), "0x7f70: ");
    // Drops the refresh commands of the runs above, so that the check at the end sees only what
    // the refused devices sent.
    objects.takeTexts();

    // 4 is the first number past the record's blocks and -1 lies below them. 256 would become 0 if
    // cut to a byte, so it shows that the range is checked on the full number.
    for (const char *device : {"4", "-1", "256"}) {
        for (const char *option : {"--get-edid-hdmi", "--get-status-hdmi"}) {
            RunResult r = board({option, device});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(unstampedLines(r.err), std::vector<std::string>{"[ERROR]: Invalid HDMI device " +
                                                                 std::string(device) + "."});
        }
    }
    EXPECT_TRUE(objects.takeTexts().empty());
}

// Every case: arguments, the commands sent, the standard output and error lines (without
// time stamps) and the status.
struct CommandCase {
    // Also becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char *name;
    std::vector<std::string> args;
    // In the order of sending; the comparison fails on a wrong order as well as on a missing or
    // extra command.
    std::vector<std::string> sent;
    std::vector<std::string> out;
    std::vector<std::string> err;
    int status;
};

// googletest finds this through the argument's namespace and uses it to describe a case; otherwise
// it would print the raw bytes of the struct.
void PrintTo(const CommandCase &c, std::ostream *os)
{
    *os << c.name;
}

// Joins the fixture with the parameter, so every case starts with an empty queue and a fresh
// record.
class BoardToolCommands : public BoardToolTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(BoardToolCommands, SendsAndReports)
{
    const CommandCase &c = GetParam();
    RunResult r = board(c.args);
    EXPECT_EQ(r.status, c.status);
    // Information lines are expected on standard output and error lines on standard error, so each
    // stream is compared by itself.
    EXPECT_EQ(unstampedLines(r.out), c.out);
    EXPECT_EQ(unstampedLines(r.err), c.err);
    EXPECT_EQ(objects.takeTexts(), c.sent);
}

// The beginning shared by the 3D and the MAC address errors; each case adds the quoted word.
const std::string BAD_DEVICE = "[ERROR]: Invalid output device ";

// The numbers in cmd are the queued words. In CpuLedBlinkRed, 4 is the command, 1 is LED 2 counted
// from 0 and 8 is the colour. In RaidWarningOn, 5 is the command, 2 is slot 3 counted from 0, 1 is
// the warning kind and 255 is "on". Set3dSdi and Set3dHdmi both send output 1. MacTooShort fails
// on its length, while MacBadSeparators and MacBadFieldWidths have the full 17 characters and fail
// on a position.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardToolCommands,
    ::testing::Values(
        // The fixed order, whatever the order on the command line.
        CommandCase{"FixedOrder", {"--set-macaddr", "00:1A:2b:3c:4d:5e", "-d", "eth1", "--set-bist", "1", "-k"},
                    {cmd(0), cmd(1, 1), macCommand(1, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e})},
                    {"[INFO ]: Terminating the board deamon..", "[INFO ]: Enabling BIST mode in I/O board.."},
                    {},
                    0},
        CommandCase{"BistOff", {"--set-bist", "0"}, {cmd(1, 0)}, {"[INFO ]: Disabling BIST mode in I/O board.."}, {}, 0},
        CommandCase{"CpuLedBlinkRed", {"--set-cpu-led", "2", "--cpu-led-color", "blink-red"},
                    {cmd(4, 1, 8)},
                    {"[INFO ]: Setting CPU LED 2 brightness to blink red.."},
                    {},
                    0},
        CommandCase{"CpuLedOrange", {"--set-cpu-led", "1", "--cpu-led-color", "orange"},
                    {cmd(4, 0, 3)},
                    {"[INFO ]: Setting CPU LED 1 brightness to orange.."},
                    {},
                    0},
        CommandCase{"RaidWarningOn", {"--set-raid-wrn-led", "3", "--raid-led-state", "on"},
                    {cmd(5, 2, 1, 255)},
                    {"[INFO ]: Setting RAID warning LED on slot 2 to on.."},
                    {},
                    0},
        CommandCase{"RaidBothBlink", {"--set-raid-act-led", "1", "--set-raid-wrn-led", "2", "--raid-led-state", "blink"},
                    {cmd(5, 0, 0, 127), cmd(5, 1, 1, 127)},
                    {"[INFO ]: Setting RAID activity LED on slot 0 to blink..",
                     "[INFO ]: Setting RAID warning LED on slot 1 to blink.."},
                    {},
                    0},
        CommandCase{"Set3dSdi", {"--set-3d", "sbs", "-d", "sdi"}, {cmd(2, 1, 2), cmd(3)}, {}, {}, 0},
        CommandCase{"Set3dHdmi", {"--set-3d", "reald", "--device", "hdmi"}, {cmd(2, 1, 10), cmd(3)}, {}, {}, 0},
        // Missing partners and bad words.
        CommandCase{"CpuLedNeedsColour", {"--set-cpu-led", "1"}, {}, {}, {"[ERROR]: Parameter --set-cpu-led needs --led-color."}, 1},
        CommandCase{"RaidActNeedsState", {"--set-raid-act-led", "1"}, {}, {}, {"[ERROR]: Parameter --set-raid-act-led needs --led-state."}, 1},
        CommandCase{"RaidWrnNeedsState", {"--set-raid-wrn-led", "1"}, {}, {}, {"[ERROR]: Parameter --set-raid-wrn-led needs --led-state."}, 1},
        CommandCase{"Set3dNeedsDevice", {"--set-3d", "sbs"}, {}, {}, {"[ERROR]: Parameter --set-3d needs --device."}, 1},
        CommandCase{"MacNeedsDevice", {"--set-macaddr", "00:11:22:33:44:55"}, {}, {}, {"[ERROR]: Parameter --set-macaddr needs --device."}, 1},
        // These end with the status of the sends before them.
        CommandCase{"ColourIsCaseSensitive", {"--set-bist", "1", "--set-cpu-led", "1", "--cpu-led-color", "Green"},
                    {cmd(1, 1)},
                    {"[INFO ]: Enabling BIST mode in I/O board.."},
                    {"[ERROR]: Invalid color 'Green'."},
                    0},
        CommandCase{"Set3dBadDevice", {"-k", "--set-3d", "sbs", "-d", "eth0"},
                    {cmd(0)},
                    {"[INFO ]: Terminating the board deamon.."},
                    {BAD_DEVICE + "'eth0'."},
                    0},
        CommandCase{"Set3dBadMode", {"--set-3d", "3d", "-d", "hdmi"}, {}, {}, {"[ERROR]: Invalid 3D mode '3d'."}, 0},
        // A state word outside the table, bad devices and addresses end with status 1.
        CommandCase{"RaidBadState", {"--set-bist", "1", "--set-raid-act-led", "1", "--raid-led-state", "dim"},
                    {cmd(1, 1)},
                    {"[INFO ]: Enabling BIST mode in I/O board.."},
                    {"[ERROR]: Invalid state 'dim'."},
                    1},
        CommandCase{"MacBadDevice", {"--set-macaddr", "00:11:22:33:44:55", "-d", "hdmi"}, {}, {}, {BAD_DEVICE + "'hdmi'."}, 1},
        CommandCase{"MacTooShort", {"--set-macaddr", "00:1a:2b:3c:4d:5", "-d", "eth0"},
                    {}, {}, {"[ERROR]: Invalid MAC address '00:1a:2b:3c:4d:5'."}, 1},
        CommandCase{"MacBadSeparators", {"--set-macaddr", "00-1a-2b-3c-4d-5e", "-d", "eth0"},
                    {}, {}, {"[ERROR]: Invalid MAC address '00-1a-2b-3c-4d-5e'."}, 1},
        CommandCase{"MacBadFieldWidths", {"--set-macaddr", "0:11:22:33:44:555", "-d", "eth2"},
                    {}, {}, {"[ERROR]: Invalid MAC address '0:11:22:33:44:555'."}, 1},
        CommandCase{"MacMixedCase", {"--set-macaddr", "ff:FF:00:0a:b0:9c", "-d", "eth2"},
                    {macCommand(2, {0xff, 0xff, 0x00, 0x0a, 0xb0, 0x9c})}, {}, {}, 0}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

// Options --get-status --set-cpu-led 2 --cpu-led-color blink-red: the status first.
TEST_F(BoardToolTest, StatusBeforeTheLedLine)
{
    objects.record().motherboard_revision = 'A';
    // The LED options stand first on the command line, yet the status has to be printed first.
    RunResult r = board({"--set-cpu-led", "2", "--cpu-led-color", "blink-red", "--get-status"});
    EXPECT_EQ(r.status, 0);
    const std::string STATUS = "Motherboard Revision\tA\nMotherboard Type\tQVS1\nI/O board\t\tnot present\n";
    // Fatal, because substr below throws when the output is shorter than the expected status text.
    // The streamed output shows what was printed instead.
    ASSERT_EQ(r.out.compare(0, STATUS.size(), STATUS), 0) << r.out;
    // The status lines carry no time stamp and the log line does, so the rest is cut off and
    // compared separately.
    EXPECT_EQ(unstampedLines(r.out.substr(STATUS.size())),
              std::vector<std::string>{"[INFO ]: Setting CPU LED 2 brightness to blink red.."});
}

}  // namespace
