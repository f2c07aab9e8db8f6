// panelmgrd against the board library stand-in, in the sandbox: start, record, commands,
// configuration watches and the orderly end.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <atomic>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/msg.h>

#include <sys/stat.h>

#include "board_test_support.h"
#include "test_process.h"

namespace {

using namespace boardtest;

constexpr int WAIT_MS = 5000;
const std::string STARTED = "[INFO ]: panelmgrd: starting main loop..";
const std::string TERMINATING = "[INFO ]: panelmgrd: terminating..";

const std::vector<std::string> ORDERLY_END = {
    "board_set_raid_led 0 0 0", "board_set_raid_led 0 1 0", "board_set_raid_led 1 0 0",
    "board_set_raid_led 1 1 0", "board_set_raid_led 2 0 0", "board_set_raid_led 2 1 0",
    "board_set_raid_led 3 0 0", "board_set_raid_led 3 1 0", "board_set_cpu_led 0 0",
    "board_set_cpu_led 1 0",    "board_free",
};

template <typename T>
T at(const std::string &bytes, size_t offset)
{
    T v;
    memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// The record's bytes as a client sees them.
std::string recordBytes()
{
    int id = board_segment_lookup();
    board_status_shm *s = id >= 0 ? board_segment_attach(id) : nullptr;
    if (!s)
        return {};
    std::string bytes(reinterpret_cast<const char *>(s), BOARD_STATUS_SHM_SIZE);
    shmdt(s);
    return bytes;
}

bool objectsExist()
{
    return board_queue_lookup() >= 0 || board_segment_lookup() >= 0;
}

std::vector<std::string> tail(const std::vector<std::string> &lines, size_t n)
{
    return {lines.end() - std::min(n, lines.size()), lines.end()};
}

class PanelmgrdTest : public ::testing::Test {
protected:
    void SetUp() override { Daemon::install(); }
    void TearDown() override { Daemon::signalAndWait(SIGKILL, WAIT_MS); }

    void startDaemon() { ASSERT_TRUE(Daemon::start()) << readFile(PANELMGRD_LOG); }
    // Sends a raw command and makes the daemon look at the queue at once.
    void send(const board_command_msg &msg)
    {
        ASSERT_TRUE(sendRaw(board_queue_lookup(), BOARD_COMMAND_TYPE, commandText(msg)));
        Daemon::wake();
    }
};

// The identity and SNMP values for boards with and without the I/O board, read at the
// record's byte offsets.
struct IdentityCase {
    const char *name;
    const char *ioboard, *type;
    std::vector<std::pair<std::string, std::string>> snmp;  // files that must hold these texts
    std::vector<std::string> absent;                         // files that must not exist
};

void PrintTo(const IdentityCase &c, std::ostream *os)
{
    *os << c.name;
}

class PanelmgrdIdentity : public PanelmgrdTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(PanelmgrdIdentity, RecordAndStatusValues)
{
    const IdentityCase &c = GetParam();
    setBoardState("ioboard", c.ioboard);
    setBoardState("motherboard_type", c.type);
    setBoardState("temperature", "-7");
    setBoardState("standby", "0");
    RunResult parent = Daemon::run();
    EXPECT_EQ(parent.status, 0);
    EXPECT_EQ(parent.out, "");
    ASSERT_TRUE(waitForLog(STARTED, WAIT_MS));
    EXPECT_EQ(logLines(PANELMGRD_LOG), std::vector<std::string>{STARTED});

    struct msqid_ds q;
    struct shmid_ds m;
    ASSERT_EQ(msgctl(board_queue_lookup(), IPC_STAT, &q), 0);
    ASSERT_EQ(shmctl(board_segment_lookup(), IPC_STAT, &m), 0);
    EXPECT_EQ(q.msg_perm.mode & 0777, 0u);
    EXPECT_EQ(m.shm_perm.mode & 0777, 0u);
    EXPECT_EQ(m.shm_segsz, size_t(BOARD_STATUS_SHM_SIZE));

    std::string r = recordBytes();
    ASSERT_EQ(r.size(), size_t(BOARD_STATUS_SHM_SIZE));
    bool present = (std::stoi(c.ioboard) & 0xff) != 0;
    EXPECT_EQ(at<uint8_t>(r, 0), present ? 1 : 0);
    EXPECT_EQ(at<int32_t>(r, 28), std::stoi(c.type));
    EXPECT_EQ(at<char>(r, 32), 'C');
    EXPECT_EQ(at<int32_t>(r, 36), 0);  // standby
    EXPECT_EQ(at<int32_t>(r, 40), 2);  // hdmi_count
    if (present) {
        EXPECT_EQ(at<char>(r, 1), 'B');
        EXPECT_EQ(r.substr(2, 3), std::string("\x02\x07\x0e", 3));
        EXPECT_EQ(at<int32_t>(r, 8), -7);
        EXPECT_EQ(at<uint32_t>(r, 12), 0x30105u);
        EXPECT_EQ(at<uint16_t>(r, 16), 2016);
        EXPECT_EQ(at<uint8_t>(r, 18), 9);
        EXPECT_EQ(at<uint8_t>(r, 19), 27);
        EXPECT_EQ(at<uint32_t>(r, 20), 0x30106u);
        EXPECT_EQ(at<uint16_t>(r, 24), 2017);
        EXPECT_EQ(at<uint8_t>(r, 26), 3);
        EXPECT_EQ(at<uint8_t>(r, 27), 2);
    } else {
        EXPECT_EQ(r.substr(1, 27), std::string(27, '\0'));
    }
    // Unused bytes and the four HDMI blocks stay zero.
    EXPECT_EQ(r.substr(5, 3), std::string(3, '\0'));
    EXPECT_EQ(r.substr(33, 3), std::string(3, '\0'));
    EXPECT_EQ(r.find_first_not_of('\0', 44), std::string::npos);

    // The tool prints what the daemon published.
    std::string printed = "Motherboard Revision\tC\nMotherboard Type\tQVS" + std::to_string(std::stoi(c.type) + 1) +
                          "\nI/O board\t\t" + (present ? "present" : "not present") + "\n";
    if (present)
        printed += "I/O board Revision\tB\nI/O board FW Version\t2.7.14\nI/O board FPGA Temp (C)\t-7\n"
                   "HDBT-A FW Version\t0x30105\nHDBT-A FW Date\t\t2016/9/27\n"
                   "HDBT-B FW Version\t0x30106\nHDBT-B FW Date\t\t2017/3/2\n";
    EXPECT_EQ(board({"--get-status"}).out, printed);

    for (const auto &[name, text] : c.snmp)
        EXPECT_EQ(readFile("/tmp/snmp/" + name), text) << name;
    for (const std::string &name : c.absent)
        EXPECT_NE(access(("/tmp/snmp/" + name).c_str(), F_OK), 0) << name;

    std::vector<std::string> start = {"board_init", "board_get_motherboard_rev"};
    if (present)
        start.insert(start.end(), {"board_get_ioboard_fw_ver", "board_get_ioboard_rev", "board_get_hdbt_fw_ver 0",
                                   "board_get_hdbt_fw_ver 1"});
    EXPECT_EQ(boardCalls(), start);
    // The temperature is read at start and refreshed by the pass only with the I/O board.
    ASSERT_TRUE(waitUntil([] { return passCount("board_do_events") >= 2; }, WAIT_MS));
    EXPECT_EQ(passCount("board_get_ioboard_temperature") > 0, present);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, PanelmgrdIdentity,
    ::testing::Values(
        IdentityCase{"WithIoBoard", "1", "0",
                     {{"MOTHERBOARD_revision", "revC"},
                      {"MOTHERBOARD_type", "QVS1"},
                      {"IOBOARD_present", "present"},
                      {"IOBOARD_revision", "revB"},
                      {"IOBOARD_firmware_version", "2.7.14"}},
                     {}},
        IdentityCase{"WithoutIoBoard", "0", "2",
                     {{"MOTHERBOARD_revision", "revC"}, {"MOTHERBOARD_type", "QVS3"}},
                     {"IOBOARD_present", "IOBOARD_revision", "IOBOARD_firmware_version"}},
        // The low byte decides: 0x100 is no I/O board; a type outside 0-2 has no name.
        IdentityCase{"LowByteZeroAndUnknownType", "256", "5",
                     {{"MOTHERBOARD_revision", "revC"}},
                     {"MOTHERBOARD_type", "IOBOARD_present", "IOBOARD_revision"}}),
    [](const ::testing::TestParamInfo<IdentityCase> &info) { return std::string(info.param.name); });

TEST_F(PanelmgrdTest, OptionsHelpErrorsAndCleanup)
{
    // Help wins over option errors.
    RunResult help = Daemon::run({"--bogus", "-h"});
    const std::string HELP = "panelmgrd version 0.1:\n"
                             " -h, --help                display this help\n"
                             " --cleanup                 cleanup (after a dirty program termination).\n";
    EXPECT_EQ(help.status, 0);
    ASSERT_EQ(help.out.compare(0, HELP.size(), HELP), 0) << help.out;
    EXPECT_EQ(withoutStamp(help.out.substr(HELP.size())), TERMINATING + "\n");

    RunResult bad = Daemon::run({"--bogus"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "panelmgrd: invalid option \"--bogus\"\n");
    EXPECT_EQ(withoutStamp(bad.out), "[INFO ]: panelmgrd: terminating..\n");
    EXPECT_FALSE(objectsExist());

    RunResult clean = Daemon::run({"--cleanup"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out,
              "panelmgrd: cleaning up stuff.. Next time please rememeber to terminate the program properly.\n");
}

TEST_F(PanelmgrdTest, SecondStartLeavesTheFirstAndACrashNeedsCleanup)
{
    startDaemon();
    pid_t first = Daemon::pid();
    std::string record = recordBytes();
    EXPECT_EQ(Daemon::run().status, 0);
    ASSERT_TRUE(waitUntil([] { return logLines(PANELMGRD_LOG).size() >= 3; }, WAIT_MS));
    EXPECT_EQ(tail(logLines(PANELMGRD_LOG), 2),
              (std::vector<std::string>{"[ERROR]: panelmgrd: it seems another panelmgrd is already running, if not "
                                        "please call the daemon again with --cleanup.",
                                        TERMINATING}));
    EXPECT_EQ(Daemon::pid(), first);
    EXPECT_EQ(recordBytes(), record);
    send(board_command_make(BOARD_CMD_UPDATE));
    EXPECT_TRUE(waitForCall("board_update", WAIT_MS));

    // After SIGKILL both objects stay; starts fail until --cleanup.
    ASSERT_TRUE(Daemon::signalAndWait(SIGKILL, WAIT_MS));
    EXPECT_TRUE(objectsExist());
    EXPECT_FALSE(Daemon::start());
    EXPECT_EQ(Daemon::run({"--cleanup"}).status, 0);
    EXPECT_FALSE(objectsExist());
    startDaemon();
}

TEST_F(PanelmgrdTest, LeftoverSegmentAloneRemovesTheNewQueue)
{
    int segment = shmget(board_status_key(), BOARD_STATUS_SHM_SIZE, IPC_CREAT | IPC_EXCL | 0);
    ASSERT_GE(segment, 0);
    EXPECT_EQ(Daemon::run().status, 0);
    ASSERT_TRUE(waitForLog(TERMINATING, WAIT_MS));
    EXPECT_EQ(logLines(PANELMGRD_LOG),
              (std::vector<std::string>{"[ERROR]: panelmgrd: another panelmgrd is already running.", TERMINATING}));
    EXPECT_LT(board_queue_lookup(), 0);
    shmctl(segment, IPC_RMID, nullptr);
}

TEST_F(PanelmgrdTest, FailedBoardInitRemovesTheObjects)
{
    setBoardState("init", "-5");
    EXPECT_EQ(Daemon::run().status, 0);
    ASSERT_TRUE(waitForLog(TERMINATING, WAIT_MS));
    EXPECT_EQ(logLines(PANELMGRD_LOG),
              (std::vector<std::string>{"[ERROR]: panelmgrd: cannot initialize libboard.", TERMINATING}));
    EXPECT_EQ(boardCalls(), (std::vector<std::string>{"board_init", "board_free"}));
    EXPECT_TRUE(waitUntil([] { return !objectsExist() && Daemon::pid() < 0; }, WAIT_MS));
}

// Every command code through the board tool, then the raw forms the tool never sends.
TEST_F(PanelmgrdTest, EveryCommandReachesTheBoardLibrary)
{
    setBoardState("hdmi1_link", "6");
    startDaemon();
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> calls;
    } CASES[] = {
        {{"--set-bist", "1"}, {"board_set_bist 1"}},
        {{"--set-bist", "0"}, {"board_set_bist 0"}},
        {{"--set-3d", "sbs", "-d", "sdi"}, {"board_set_video_3dmode 1 2", "board_update"}},
        {{"--set-cpu-led", "2", "--cpu-led-color", "blink-red"}, {"board_set_cpu_led 1 8"}},
        {{"--set-raid-wrn-led", "3", "--raid-led-state", "on"}, {"board_set_raid_led 2 1 255"}},
        {{"--set-raid-act-led", "1", "--raid-led-state", "blink"}, {"board_set_raid_led 0 0 127"}},
        {{"--set-macaddr", "00:1a:2B:3c:4d:5e", "-d", "eth2"}, {"board_set_eth_macaddr 2 00:1a:2b:3c:4d:5e"}},
        {{"--get-status-hdmi", "1"}, {"board_update_hdmi_status 1"}},
    };
    for (const auto &c : CASES) {
        size_t before = boardCalls().size();
        RunResult r = board(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
        Daemon::wake();
        EXPECT_TRUE(waitUntil([&] { return boardCalls().size() >= before + c.calls.size(); }, WAIT_MS));
        std::vector<std::string> calls = boardCalls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + long(before), calls.end()), c.calls) << c.args[0];
    }
    // The daemon refreshed block 1 for the tool's next read.
    int id = board_segment_lookup();
    board_status_shm *s = board_segment_attach(id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->hdmi[1].link_state, 6);
    shmdt(s);

    // Byte 4 alone carries the value of commands 1, 6 and 7; index 2 refreshes nothing.
    size_t before = boardCalls().size();
    send(board_command_make(BOARD_CMD_SET_BIST, 0x7a6b5c01, 99, 99));
    board_command_msg mac = board_command_make(BOARD_CMD_SET_MACADDR, -1, -1, -1);
    const uint8_t bytes[7] = {1, 0xde, 0xad, 0xbe, 0xef, 0x00, 0x42};
    memcpy(&mac.text.bytes[4], bytes, sizeof bytes);
    send(mac);
    send(board_command_make(BOARD_CMD_UPDATE_HDMI_STATUS, 0x7f7f7f02));
    send(board_command_make(BOARD_CMD_UPDATE_HDMI_STATUS, 3));
    send(board_command_make(42, 1, 2, 3));
    send(board_command_make(BOARD_CMD_UPDATE_HDMI_STATUS, 0x100));  // index 0
    ASSERT_TRUE(waitForCall("board_update_hdmi_status 0", WAIT_MS));
    std::vector<std::string> calls = boardCalls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + long(before), calls.end()),
              (std::vector<std::string>{"board_set_bist 1", "board_set_eth_macaddr 1 de:ad:be:ef:00:42",
                                        "board_update_hdmi_status 0"}));
}

// Texts of another length are dropped without blocking the queue; other types stay.
TEST_F(PanelmgrdTest, InvalidMessagesAreDroppedAndTheLoopGoesOn)
{
    startDaemon();
    int queue = board_queue_lookup();
    ASSERT_TRUE(sendRaw(queue, BOARD_COMMAND_TYPE, std::string(40, '\x04')));
    ASSERT_TRUE(sendRaw(queue, BOARD_COMMAND_TYPE, std::string(8, '\x03')));
    ASSERT_TRUE(sendRaw(queue, 2, commandText(board_command_make(BOARD_CMD_UPDATE))));
    send(board_command_make(BOARD_CMD_SET_CPU_LED, 0, 2));
    ASSERT_TRUE(waitForCall("board_set_cpu_led 0 2", WAIT_MS));
    std::vector<std::string> log = logLines(PANELMGRD_LOG);
    EXPECT_EQ(tail(log, 2),
              (std::vector<std::string>{"[WARNG]: panelmgrd: dropped a queue message of 40 bytes, not a command.",
                                        "[WARNG]: panelmgrd: dropped a queue message of 8 bytes, not a command."}));
    std::vector<std::string> calls = boardCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "board_update"), 0);
    struct msqid_ds q;
    ASSERT_EQ(msgctl(queue, IPC_STAT, &q), 0);
    EXPECT_EQ(q.msg_qnum, 1u);  // the type 2 message
    // The passes still run and a SIGTERM still ends the daemon.
    unsigned long passes = passCount("board_do_events");
    EXPECT_TRUE(waitUntil([&] { return passCount("board_do_events") > passes; }, WAIT_MS));
    EXPECT_TRUE(Daemon::signalAndWait(SIGTERM, WAIT_MS));
}

TEST_F(PanelmgrdTest, CommandsQueuedBehindATerminateAreServedFirst)
{
    startDaemon();
    int queue = board_queue_lookup();
    for (const board_command_msg &m :
         {board_command_make(BOARD_CMD_TERMINATE), board_command_make(BOARD_CMD_SET_CPU_LED, 0, 3),
          board_command_make(BOARD_CMD_SET_RAID_LED, 1, 0, 255), board_command_make(BOARD_CMD_UPDATE)})
        ASSERT_TRUE(sendRaw(queue, BOARD_COMMAND_TYPE, commandText(m)));
    Daemon::wake();
    ASSERT_TRUE(waitUntil([] { return !objectsExist(); }, WAIT_MS));
    std::vector<std::string> expected = {"board_set_cpu_led 0 3", "board_set_raid_led 1 0 255", "board_update"};
    expected.insert(expected.end(), ORDERLY_END.begin(), ORDERLY_END.end());
    EXPECT_EQ(tail(boardCalls(), expected.size()), expected);
    ASSERT_TRUE(waitForLog(TERMINATING, WAIT_MS));
    EXPECT_EQ(logLines(PANELMGRD_LOG).back(), TERMINATING);
}

// Commands that arrive while a pass waits, and the SIGTERM that ends the wait, find the
// daemon past its look at the queue: they are served before it ends all the same.
TEST_F(PanelmgrdTest, CommandsQueuedWhenTheStopComesAreServedFirst)
{
    startDaemon();
    int queue = board_queue_lookup();
    unsigned long passes = passCount("board_do_events");
    ASSERT_TRUE(waitUntil([&] { return passCount("board_do_events") > passes; }, WAIT_MS));
    for (const board_command_msg &m :
         {board_command_make(BOARD_CMD_SET_CPU_LED, 1, 3), board_command_make(BOARD_CMD_UPDATE)})
        ASSERT_TRUE(sendRaw(queue, BOARD_COMMAND_TYPE, commandText(m)));
    ASSERT_TRUE(Daemon::signalAndWait(SIGTERM, WAIT_MS));
    std::vector<std::string> expected = {"board_set_cpu_led 1 3", "board_update"};
    expected.insert(expected.end(), ORDERLY_END.begin(), ORDERLY_END.end());
    EXPECT_EQ(tail(boardCalls(), expected.size()), expected);
    EXPECT_FALSE(objectsExist());
}

TEST_F(PanelmgrdTest, SigtermAndTheKillOptionEndInOrder)
{
    for (bool viaTool : {false, true}) {
        writeFile(PANELMGRD_LOG, "");
        writeFile(CALLS_LOG, "");
        startDaemon();
        if (viaTool) {
            RunResult r = board({"-k"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(withoutStamp(r.out), "[INFO ]: Terminating the board deamon..\n");
            Daemon::wake();
        } else {
            ASSERT_TRUE(Daemon::signalAndWait(SIGTERM, WAIT_MS));
        }
        ASSERT_TRUE(waitUntil([] { return !objectsExist() && Daemon::pid() < 0; }, WAIT_MS));
        EXPECT_EQ(tail(boardCalls(), ORDERLY_END.size()), ORDERLY_END);
        std::vector<std::string> log = logLines(PANELMGRD_LOG);
        if (viaTool)
            EXPECT_EQ(log, (std::vector<std::string>{STARTED, TERMINATING}));
        else
            EXPECT_EQ(log, (std::vector<std::string>{STARTED, "[INFO ]: panelmgrd: caught term signal[15].",
                                                     TERMINATING}));
    }
}

// Served within about a second unprompted, at once after SIGUSR1. The second half waits
// for a pass to begin its one-second wait, so only the signal can end it early.
TEST_F(PanelmgrdTest, CommandsAreServedWithinAPassAndAtOnceOnSigusr1)
{
    startDaemon();
    int queue = board_queue_lookup();
    ASSERT_TRUE(sendRaw(queue, BOARD_COMMAND_TYPE, commandText(board_command_make(BOARD_CMD_SET_CPU_LED, 1, 1))));
    EXPECT_TRUE(waitForCall("board_set_cpu_led 1 1", 2500));

    unsigned long passes = passCount("board_do_events");
    ASSERT_TRUE(waitUntil([&] { return passCount("board_do_events") > passes; }, WAIT_MS));
    ASSERT_TRUE(sendRaw(queue, BOARD_COMMAND_TYPE, commandText(board_command_make(BOARD_CMD_SET_CPU_LED, 1, 2))));
    Daemon::wake();
    EXPECT_TRUE(waitForCall("board_set_cpu_led 1 2", 500));
}

TEST_F(PanelmgrdTest, LiveValuesFollowTheBoard)
{
    startDaemon();
    setBoardState("temperature", "63");
    setBoardState("standby", "-1");
    auto values = [] {
        std::string r = recordBytes();
        return r.size() == BOARD_STATUS_SHM_SIZE ? std::make_pair(at<int32_t>(r, 8), at<int32_t>(r, 36))
                                                 : std::make_pair(0, 0);
    };
    EXPECT_TRUE(waitUntil([&] { return values() == std::make_pair(63, -1); }, 2500));
    setBoardState("standby", "1");
    EXPECT_TRUE(waitUntil([&] { return values().second == 1; }, 2500));
}

const char *const OSDTC_PATH = "/quorin/etc/qrnosdtc.xml";

std::string osdtc(const std::string &body)
{
    return "<?xml version=\"1.0\"?>\n<OSDTCConfig>\n" + body + "\n</OSDTCConfig>\n";
}

// Defaults are copied (mode 0644 under the daemon's zero mask) but take effect only on
// the next change; the files present at start are applied at once.
TEST_F(PanelmgrdTest, ConfigurationAtStartAndDefaults)
{
    writeFile("/quorin/etc/default/qrnosdtc.xml.sample", osdtc("<Mode>red</Mode>"));
    writeFile("/quorin/etc/default/qrnoutput.xml.sample", "<Output/>\n");
    writeFile("/quorin/etc/default/audio_headphone_volume.sample", "12\n");
    writeFile("/quorin/etc/0/video_h_sync", "3\n");
    writeFile("/quorin/etc/0/video_v_sync", "-4\n");
    startDaemon();
    EXPECT_EQ(readFile(OSDTC_PATH), osdtc("<Mode>red</Mode>"));
    EXPECT_EQ(readFile("/quorin/etc/qrnoutput.xml"), "<Output/>\n");
    EXPECT_EQ(readFile("/quorin/etc/0/audio_headphone_volume"), "12\n");
    for (const char *path : {OSDTC_PATH, "/quorin/etc/qrnoutput.xml", "/quorin/etc/0/audio_headphone_volume"}) {
        struct stat st;
        ASSERT_EQ(stat(path, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
    }
    std::vector<std::string> calls = boardCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "board_set_osdtc_mode 3"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "board_set_headphones_volume 12"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "board_get_video_offset_sync 3 -4"), 1);
    struct stat dir;
    ASSERT_EQ(stat("/tmp/cuelinkd", &dir), 0);
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
    EXPECT_EQ(readFile("/tmp/cuelinkd/video_h_sync"), "31");
    EXPECT_EQ(readFile("/tmp/cuelinkd/video_v_sync"), "-39");

    replaceFile("/quorin/etc/0/audio_headphone_volume", "-20\n");
    EXPECT_TRUE(waitForCall("board_set_headphones_volume -20", WAIT_MS));
}

TEST_F(PanelmgrdTest, TimecodeFileReappliedOnRename)
{
    startDaemon();
    const struct {
        std::string body;
        std::vector<std::string> calls;
    } CASES[] = {
        {"<Mode>Green extra</Mode><Size>Huge</Size><XPos>120</XPos><YPos>-8</YPos>",
         {"board_set_osdtc_mode 4", "board_set_osdtc_size 1", "board_set_osdtc_xpos 120", "board_set_osdtc_ypos -8"}},
        {"<Size>LARGE</Size>\n  <Mode>\n    purple </Mode><Other>5</Other><XPos>7 8</XPos>",
         {"board_set_osdtc_size 2", "board_set_osdtc_mode 6", "board_set_osdtc_xpos 7"}},
        {"<mode>red</mode><Mode></Mode><Size>small</Size><YPos>abc</YPos><Mode>OFF</Mode>",
         {"board_set_osdtc_size 0", "board_set_osdtc_mode 0"}},
    };
    for (const auto &c : CASES) {
        size_t before = boardCalls().size();
        replaceFile(OSDTC_PATH, osdtc(c.body));
        EXPECT_TRUE(waitUntil([&] { return boardCalls().size() >= before + c.calls.size(); }, WAIT_MS));
        std::vector<std::string> calls = boardCalls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + long(before), calls.end()), c.calls) << c.body;
    }
    // A deletion alone applies nothing; the next pass runs without a reload.
    size_t before = boardCalls().size();
    ASSERT_EQ(unlink(OSDTC_PATH), 0);
    unsigned long passes = passCount("board_do_events");
    ASSERT_TRUE(waitUntil([&] { return passCount("board_do_events") >= passes + 2; }, WAIT_MS));
    EXPECT_EQ(boardCalls().size(), before);
    // A FIFO moved into place is no configuration: it is never waited on, the passes go on.
    ASSERT_EQ(mkfifo("/quorin/etc/qrnosdtc.fifo", 0666), 0);
    ASSERT_EQ(rename("/quorin/etc/qrnosdtc.fifo", OSDTC_PATH), 0);
    passes = passCount("board_do_events");
    EXPECT_TRUE(waitUntil([&] { return passCount("board_do_events") >= passes + 2; }, WAIT_MS));
    EXPECT_EQ(boardCalls().size(), before);
    ASSERT_EQ(unlink(OSDTC_PATH), 0);
}

// OSDTCConfig as the document element of a file without a declaration counts, at start
// and on change; settings before the first OSDTCConfig do not.
TEST_F(PanelmgrdTest, TimecodeFileWithoutDeclarationOrWrapper)
{
    writeFile(OSDTC_PATH, "<OSDTCConfig><Mode>blue</Mode></OSDTCConfig>\n");
    startDaemon();
    std::vector<std::string> calls = boardCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "board_set_osdtc_mode 5"), 1);
    const struct {
        std::string text;
        std::vector<std::string> calls;
    } CASES[] = {
        {"<OSDTCConfig>\n  <Size>large</Size>\n  <XPos>3</XPos>\n</OSDTCConfig>\n",
         {"board_set_osdtc_size 2", "board_set_osdtc_xpos 3"}},
        {"<Settings><Mode>red</Mode><OSDTCConfig><YPos>9</YPos></OSDTCConfig></Settings>", {"board_set_osdtc_ypos 9"}},
    };
    for (const auto &c : CASES) {
        size_t before = boardCalls().size();
        replaceFile(OSDTC_PATH, c.text);
        EXPECT_TRUE(waitUntil([&] { return boardCalls().size() >= before + c.calls.size(); }, WAIT_MS)) << c.text;
        calls = boardCalls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + long(before), calls.end()), c.calls) << c.text;
    }
}

TEST_F(PanelmgrdTest, VideoSyncReachesThePlaybackEngineUnlessTheBoardFails)
{
    writeFile("/quorin/etc/0/video_v_sync", "2");
    startDaemon();
    EXPECT_NE(access("/tmp/cuelinkd", F_OK), 0);  // the h file was missing at start
    replaceFile("/quorin/etc/0/video_h_sync", "5");
    ASSERT_TRUE(waitForCall("board_get_video_offset_sync 5 2", WAIT_MS));
    ASSERT_TRUE(waitUntil([] { return readFile("/tmp/cuelinkd/video_v_sync") == "21"; }, WAIT_MS));
    EXPECT_EQ(readFile("/tmp/cuelinkd/video_h_sync"), "51");

    setBoardState("video_sync_result", "-1");
    replaceFile("/quorin/etc/0/video_v_sync", "9");
    ASSERT_TRUE(waitForCall("board_get_video_offset_sync 5 9", WAIT_MS));
    unsigned long passes = passCount("board_do_events");
    ASSERT_TRUE(waitUntil([&] { return passCount("board_do_events") > passes; }, WAIT_MS));
    EXPECT_EQ(readFile("/tmp/cuelinkd/video_h_sync"), "51");
    EXPECT_EQ(readFile("/tmp/cuelinkd/video_v_sync"), "21");
}

// A directory made by others with links planted at the sync files: neither is written
// through, and the files they point to stay as they were.
TEST_F(PanelmgrdTest, VideoSyncNeverWrittenThroughAPlantedLink)
{
    ASSERT_EQ(system("mkdir -p /quorin/victim /tmp/cuelinkd && chmod 1777 /tmp/cuelinkd && "
                     "echo precious > /quorin/victim/file && echo precious > /quorin/victim/hard && "
                     "ln -s /quorin/victim/file /tmp/cuelinkd/video_h_sync && "
                     "ln /quorin/victim/hard /tmp/cuelinkd/video_v_sync"),
              0);
    writeFile("/quorin/etc/0/video_h_sync", "3\n");
    writeFile("/quorin/etc/0/video_v_sync", "-4\n");
    startDaemon();
    ASSERT_TRUE(waitForCall("board_get_video_offset_sync 3 -4", WAIT_MS));
    unsigned long passes = passCount("board_do_events");
    ASSERT_TRUE(waitUntil([&] { return passCount("board_do_events") > passes; }, WAIT_MS));
    EXPECT_EQ(readFile("/quorin/victim/file"), "precious\n");
    EXPECT_EQ(readFile("/quorin/victim/hard"), "precious\n");
}

// Files another user made at the sync names in their directory, kept writable: each is
// replaced by panelmgrd's own file with the offset, which that user can no longer write.
TEST_F(PanelmgrdTest, VideoSyncFilesOthersMadeAreNeverAdopted)
{
    ASSERT_EQ(system("mkdir -p /tmp/cuelinkd && chown 65534:65534 /tmp/cuelinkd && "
                     "echo 0 > /tmp/cuelinkd/video_h_sync && echo 0 > /tmp/cuelinkd/video_v_sync && "
                     "chown 65534:65534 /tmp/cuelinkd/video_h_sync /tmp/cuelinkd/video_v_sync && "
                     "chmod 0666 /tmp/cuelinkd/video_h_sync /tmp/cuelinkd/video_v_sync"),
              0);
    writeFile("/quorin/etc/0/video_h_sync", "3\n");
    writeFile("/quorin/etc/0/video_v_sync", "-4\n");
    startDaemon();
    ASSERT_TRUE(waitForCall("board_get_video_offset_sync 3 -4", WAIT_MS));
    ASSERT_TRUE(waitUntil([] { return readFile("/tmp/cuelinkd/video_v_sync") != "0\n"; }, WAIT_MS));
    for (const char *path : {"/tmp/cuelinkd/video_h_sync", "/tmp/cuelinkd/video_v_sync"}) {
        struct stat st;
        ASSERT_EQ(lstat(path, &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0644)
            << path << " " << std::oct << st.st_mode;
        EXPECT_FALSE(testsupport::writableBy(testsupport::OTHER_USER, path)) << path;
    }
}

}  // namespace

namespace {

// Queues a command; false with errno (EAGAIN when the queue is full) when it is not queued.
bool sendWithoutWaiting(int queue, const board_command_msg &msg)
{
    const std::string text = commandText(msg);
    std::vector<char> buffer(sizeof(long) + text.size());
    const long type = BOARD_COMMAND_TYPE;
    memcpy(buffer.data(), &type, sizeof type);
    memcpy(buffer.data() + sizeof type, text.data(), text.size());
    return msgsnd(queue, buffer.data(), text.size(), IPC_NOWAIT) == 0;
}

// Senders that keep on sending do not hold off a stop.
TEST_F(PanelmgrdTest, AStopEndsWhileSendersKeepSending)
{
    startDaemon();
    int queue = board_queue_lookup();
    std::atomic<bool> stop{false};
    std::atomic<unsigned long> sent{0};
    auto sendUntilStopped = [&] {
        while (!stop) {
            if (sendWithoutWaiting(queue, board_command_make(BOARD_CMD_UPDATE)))
                ++sent;
            else if (errno == EAGAIN)
                std::this_thread::yield();
            else
                break;
        }
    };
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i)
        senders.emplace_back(sendUntilStopped);
    ASSERT_TRUE(waitUntil([&] { return sent > 100; }, WAIT_MS));
    bool ended = Daemon::signalAndWait(SIGTERM, WAIT_MS);
    stop = true;
    for (std::thread &t : senders)
        t.join();
    EXPECT_TRUE(ended) << "sent " << sent;
}

// A stop with a full queue serves every command in it, then ends in order.
TEST_F(PanelmgrdTest, AStopWithAFullQueueServesEveryCommand)
{
    startDaemon();
    int queue = board_queue_lookup();
    unsigned long passes = passCount("board_do_events");
    ASSERT_TRUE(waitUntil([&] { return passCount("board_do_events") > passes; }, WAIT_MS));
    size_t queued = 0;
    while (sendWithoutWaiting(queue, board_command_make(BOARD_CMD_UPDATE)))
        ++queued;
    ASSERT_GT(queued, 0u);
    ASSERT_TRUE(Daemon::signalAndWait(SIGTERM, WAIT_MS));
    std::vector<std::string> calls = boardCalls();
    EXPECT_EQ(size_t(std::count(calls.begin(), calls.end(), "board_update")), queued);
    EXPECT_EQ(tail(calls, ORDERLY_END.size()), ORDERLY_END);
}

}  // namespace
