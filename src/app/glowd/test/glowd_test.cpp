// glowd against the status record and queue fixture, with /proc and /sys/block from the
// proc fixture (and once end to end with panelmgrd), in the sandbox.
#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <sys/msg.h>

#include <sys/stat.h>
#include <unistd.h>

#include "board_test_support.h"

namespace {

using namespace boardtest;

// Runs the real glowd program against a fake /proc and /sys/block and reads the commands it
// queues. A test changes a fixture file, waits for the resulting commands and compares them in
// order. Most expectations therefore depend on the state left by the preceding step. The log is
// checked as well, for state changes and for failures that should be reported once or not at all.
// The last two tests differ: one runs glowd as a detached daemon, the other joins it to the board
// daemon.
constexpr int WAIT_MS = 4000;
const std::string FIXTURE = "/tmp/fixture";
const std::string MDSTAT = FIXTURE + "/proc/mdstat";
const std::string DISKSTATS = FIXTURE + "/proc/diskstats";
const std::string REMOVABLE = FIXTURE + "/sys/block/sdh";
const std::string SOAP_STATUS = FIXTURE + "/proc/4000000/status";  // a pid beyond 32768
const char *const LOG = "/tmp/glowd.log";

// The members stand in reverse order and on separate array lines, so a disk is healthy only when
// glowd finds it by name in both.
const std::string HEALTHY_MDSTAT = "Personalities : [raid1] [raid5]\n"
                                   "md1 : active raid1 sdc1[2] sdb1[1] sda1[0]\n"
                                   "      1048512 blocks [3/3] [UUU]\n"
                                   "md0 : active raid5 sdc2[2] sdb2[1] sda2[0]\n"
                                   "      2097024 blocks level 5, 64k chunk [3/3] [UUU]\n"
                                   "unused devices: <none>\n";

// Builds a line whose 13th field is ioTime, the one glowd compares between passes; the other
// fields stay constant.
std::string diskLine(const char *name, long ioTime)
{
    return "   8       0 " + std::string(name) + " 1432 23 90012 812 541 17 8822 1290 0 " + std::to_string(ioTime) +
           " 2102 0 0 0 0\n";
}

// Builds the message with the same function as LedSender::send, so the texts compare equal to what
// is taken from the queue.
std::string cmd(int32_t code, int32_t a, int32_t b, int32_t c = 0)
{
    return commandText(board_command_make(code, a, b, c));
}
// In the expectations below, colour 0 is off, 1 green, 2 red, 3 orange and 4 blinking green.
std::string cpu(int led, int colour)
{
    return cmd(BOARD_CMD_SET_CPU_LED, led, colour);
}
// Kind 0 is activity and 1 is warning; state 0 is off, 255 on and 127 blinking.
std::string raid(int slot, int kind, int state)
{
    return cmd(BOARD_CMD_SET_RAID_LED, slot, kind, state);
}

// Creates or removes the status file that glowd searches for the service name. After removal the
// remembered pid no longer passes its check, so the next pass scans again and finds nothing.
void soapRuns(bool on)
{
    if (on)
        writeFile(SOAP_STATUS, "Name:\tqrnsoapd\nUmask:\t0022\n");
    else
        unlink(SOAP_STATUS.c_str());
}

// Holds the queue objects, the glowd process and the commands taken so far. SetUp writes the quiet
// starting state, but each test calls start itself, so it can prepare other files first.
class GlowdTest : public ::testing::Test {
protected:
    // Held by pointer so that a test can destroy the queue and create a new one while glowd runs.
    std::unique_ptr<BoardObjects> objects = std::make_unique<BoardObjects>();
    std::unique_ptr<Spawned> glowd;
    std::vector<std::string> received;  // every command taken so far

    void SetUp() override
    {
        ASSERT_TRUE(objects->ok());
        writeFile(MDSTAT, HEALTHY_MDSTAT);
        // sdd is not a watched disk, so the activity LEDs send nothing at first and the CPU LED
        // commands come alone.
        writeFile(DISKSTATS, diskLine("sdd", 5));
        writeFile(FIXTURE + "/proc/1/status", "Name:\tinit\n");
        mkdir("/tmp/alarms", 0755);
    }
    void start(const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> args = {FIXTURE, "--", GLOWD_PATH, "-l", LOG};
        args.insert(args.end(), extra.begin(), extra.end());
        glowd = std::make_unique<Spawned>(PROC_FIXTURE, args);
    }
    // Waits until n more commands have come and returns them.
    std::vector<std::string> next(size_t n, int ms = WAIT_MS)
    {
        // Counts from the commands already returned, so one that arrives between two calls is not
        // lost but shows up in the later call.
        size_t from = received.size();
        waitUntil(
            [&] {
                // Takes whatever is queued, so the result can hold more than n commands; a surplus
                // then fails the caller's comparison. After a timeout it holds fewer.
                for (const std::string &t : objects->takeTexts())
                    received.push_back(t);
                return received.size() >= from + n;
            },
            ms);
        return {received.begin() + long(from), received.end()};
    }
    // No command for about two passes.
    void expectQuiet() { EXPECT_EQ(next(1, 2200), std::vector<std::string>{}); }
    std::vector<std::string> changes() const
    {
        std::vector<std::string> out;
        for (const std::string &l : logLines(LOG))
            if (l.find("Changed from state") != std::string::npos)
                out.push_back(l);
        return out;
    }
    void TearDown() override
    {
        // SIGKILL skips the switch-off, so a glowd left running by a test adds no further
        // commands.
        if (glowd)
            glowd->signalAndWait(SIGKILL, WAIT_MS);
    }
};

TEST_F(GlowdTest, OptionsAndMissingQueue)
{
    const std::string USAGE = std::string("USAGE: ") + GLOWD_PATH +
                              " [-d] [-v] [-l <logfile>]\n"
                              "List of availble option:\n"
                              "  --daemonize, -d : daemonize application\n"
                              "  --verbose,   -v : make application more verbose\n"
                              "  --logfile,   -l : dump logs in specified filename\n\n";
    // Every one of these ends in the usage text, with nothing on stdout; -l is there because its
    // argument is missing.
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"--help"}, {"-x"}, {"--daemonize"},
                                          {"--verbose"}, {"-l"}}) {
        RunResult r = runProgram(GLOWD_PATH, args, RUN_TIMEOUT_MS);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, USAGE) << args[0];
        EXPECT_EQ(r.out, "");
    }
    // Destroys the queue, so the run without options gets past the option parsing and stops at the
    // lookup.
    objects.reset();
    RunResult none = runProgram(GLOWD_PATH, {}, RUN_TIMEOUT_MS);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(withoutStamp(none.out), "[INFO ]: ===  START OF LOG  ===\n");
    EXPECT_EQ(withoutStamp(none.err), "[ERROR]: Failed to get IPC queue: No such file or directory\n");
}

// Each row of the table, entered from its files in the order of precedence.
TEST_F(GlowdTest, FrontPanelStatesInOrderOfPrecedence)
{
    writeFile("/tmp/alarms/SM_NETWORK_error", "");  // no SOAP service: booting regardless
    start();
    EXPECT_EQ(next(2), (std::vector<std::string>{cpu(0, 1), cpu(1, 3)}));
    // Removed before the service appears, so that the next state is operational and not the
    // network alarm.
    unlink("/tmp/alarms/SM_NETWORK_error");
    soapRuns(true);
    EXPECT_EQ(next(2), (std::vector<std::string>{cpu(0, 1), cpu(1, 1)}));
    // Runs from the lowest precedence to the highest. Earlier flag files stay in place, so each
    // new one must outrank all those before it to produce its pair of colours.
    const struct {
        const char *alarm;
        int led0, led1;
    } ROWS[] = {
        {"SM_MARRIAGE_warning", 3, 0}, {"STOR_data_state_warning", 3, 3}, {"TEMP_fpga_low", 3, 2},
        {"SM_MARRIAGE_error", 2, 0},   {"STOR_data_state_error", 2, 3},   {"SM_NETWORK_error", 2, 2},
        {"RAID_standby", 3, 1},
    };
    for (const auto &row : ROWS) {
        writeFile(std::string("/tmp/alarms/") + row.alarm, "");
        EXPECT_EQ(next(2), (std::vector<std::string>{cpu(0, row.led0), cpu(1, row.led1)})) << row.alarm;
    }
    // All the alarm files are still there, yet the missing service wins because find_state tests
    // it first.
    soapRuns(false);
    EXPECT_EQ(next(2), (std::vector<std::string>{cpu(0, 1), cpu(1, 3)}));
    // The states run 0, 1, 2, 6, 7, 8, 9, 10, 11, 4, 1. States 0, 7, 8, 10 and 11 share the name
    // 'unknown', which is why two lines appear to change from a name to itself.
    EXPECT_EQ(changes(), (std::vector<std::string>{
                             "[INFO ]: Changed from state 'unknown' to 'booting'",
                             "[INFO ]: Changed from state 'booting' to 'operational'",
                             "[INFO ]: Changed from state 'operational' to 'operationnal with partial blackout'",
                             "[INFO ]: Changed from state 'operationnal with partial blackout' to 'unknown'",
                             "[INFO ]: Changed from state 'unknown' to 'unknown'",
                             "[INFO ]: Changed from state 'unknown' to 'error'",
                             "[INFO ]: Changed from state 'error' to 'unknown'",
                             "[INFO ]: Changed from state 'unknown' to 'unknown'",
                             "[INFO ]: Changed from state 'unknown' to 'standby'",
                             "[INFO ]: Changed from state 'standby' to 'booting'",
                         }));
    // Only the LED lines reached the log: no error text of a failed file test.
    for (const std::string &l : logLines(LOG))
        EXPECT_EQ(l.rfind("[INFO ]: ", 0), 0u) << l;
}

TEST_F(GlowdTest, TemperatureAlarmsByPattern)
{
    soapRuns(true);
    // Present throughout the test, so the return to green at the end also shows that it raises
    // nothing.
    writeFile("/tmp/alarms/TEMP_cpu_normal", "");  // matches neither pattern
    start();
    EXPECT_EQ(next(2), (std::vector<std::string>{cpu(0, 1), cpu(1, 1)}));
    // Matches the high pattern, while the precedence test above covers the low one.
    writeFile("/tmp/alarms/TEMP_hdd3_high", "");
    EXPECT_EQ(next(2), (std::vector<std::string>{cpu(0, 3), cpu(1, 2)}));
    unlink("/tmp/alarms/TEMP_hdd3_high");
    EXPECT_EQ(next(2), (std::vector<std::string>{cpu(0, 1), cpu(1, 1)}));
}

// LED 0 blinks on entering state 3 and turns steady green six passes later, once.
TEST_F(GlowdTest, RemovableDiskBlinksThenSteady)
{
    soapRuns(true);
    start();
    EXPECT_EQ(next(2), (std::vector<std::string>{cpu(0, 1), cpu(1, 1)}));
    // An existing readable path is enough for state 3; its content is not looked at.
    writeFile(REMOVABLE, "");
    EXPECT_EQ(next(2), (std::vector<std::string>{cpu(0, 4), cpu(1, 1)}));
    auto entered = std::chrono::steady_clock::now();
    // Needs more than WAIT_MS: five passes count down from 5 to 0 and the sixth sends the steady
    // green, about six seconds after entry.
    EXPECT_EQ(next(1, 10000), std::vector<std::string>{cpu(0, 1)});
    auto passes = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - entered);
    EXPECT_GE(passes.count(), 4500);  // at least five one-second passes of blinking
    // After the green is sent the countdown is -1, so later passes in state 3 send nothing.
    expectQuiet();
    EXPECT_EQ(changes().back(), "[INFO ]: Changed from state 'operational' to 'operationnal with removable'");
}

TEST_F(GlowdTest, RaidFailedMarkOnceAPerChange)
{
    soapRuns(true);
    start();
    EXPECT_EQ(next(2), (std::vector<std::string>{cpu(0, 1), cpu(1, 1)}));
    std::string failed = HEALTHY_MDSTAT;
    // Replaces the 7 characters of "sdb2[1]" on the md0 line only. sdb1 stays good, so disk 1
    // counts 1 instead of 2.
    failed.replace(failed.find("sdb2[1]"), 7, "sdb2[1](F)");
    replaceFile(MDSTAT, failed);
    EXPECT_EQ(next(1), std::vector<std::string>{raid(1, 1, 255)});
    expectQuiet();
    unlink(MDSTAT.c_str());  // unreadable: every disk keeps its health
    // The warning stays lit: the pass returns before it compares any health, so a missing file
    // neither clears nor raises an LED.
    expectQuiet();
    replaceFile(MDSTAT, HEALTHY_MDSTAT);
    EXPECT_EQ(next(1), std::vector<std::string>{raid(1, 1, 0)});
    // md1 missing altogether: every disk counts once only.
    replaceFile(MDSTAT, "md0 : active raid5 sdc2[2] sdb2[1] sda2[0]\n");
    // Each disk counts 1, from md0 alone, so the three warnings come in slot order within one
    // pass.
    EXPECT_EQ(next(3), (std::vector<std::string>{raid(0, 1, 255), raid(1, 1, 255), raid(2, 1, 255)}));
}

TEST_F(GlowdTest, ActivityLedFollowsDiskstats)
{
    soapRuns(true);
    start();
    EXPECT_EQ(next(2), (std::vector<std::string>{cpu(0, 1), cpu(1, 1)}));
    // sda and sdc go from absent to present and light up steadily; sdb has no line and gets no
    // command.
    replaceFile(DISKSTATS, diskLine("sda", 100) + diskLine("sdc", 7));
    std::vector<std::string> appeared = next(2);
    EXPECT_EQ(appeared, (std::vector<std::string>{raid(0, 0, 255), raid(2, 0, 255)}));
    // sda moves from 100 to 150 and blinks. sdc stays at 7, which is idle as before, so it sends
    // nothing.
    replaceFile(DISKSTATS, diskLine("sda", 150) + diskLine("sdc", 7));
    EXPECT_EQ(next(1), std::vector<std::string>{raid(0, 0, 127)});
    replaceFile(DISKSTATS, diskLine("sda", 190) + diskLine("sdc", 7));  // busy, then idle: one command
    EXPECT_EQ(next(1), std::vector<std::string>{raid(0, 0, 255)});
    expectQuiet();
    // Dropping the sdc line makes its value -1, which switches slot 2 off; sda is unchanged at
    // 190.
    replaceFile(DISKSTATS, diskLine("sda", 190));
    EXPECT_EQ(next(1), std::vector<std::string>{raid(2, 0, 0)});
    expectQuiet();
    // A line too short for the I/O time counts 0.
    replaceFile(DISKSTATS, diskLine("sda", 190) + "   8 32 sdc 1 2 3\n");
    // The line has 6 fields where 13 are needed, so the value is 0. That still differs from -1,
    // and the disk counts as present.
    EXPECT_EQ(next(1), std::vector<std::string>{raid(2, 0, 255)});
}

TEST_F(GlowdTest, SigtermSwitchesEveryLedOff)
{
    start();
    // Waiting for the first pass makes sure that the signal handling is installed before SIGTERM
    // is sent.
    EXPECT_EQ(next(2).size(), 2u);
    EXPECT_EQ(glowd->signalAndWait(SIGTERM, WAIT_MS), 0);
    std::vector<std::string> expected;
    // Four slots, one more than glowd has disks: the switch-off covers the whole board, activity
    // before warning in each slot.
    for (int slot = 0; slot < 4; ++slot) {
        expected.push_back(raid(slot, 0, 0));
        expected.push_back(raid(slot, 1, 0));
    }
    expected.push_back(cpu(0, 0));
    expected.push_back(cpu(1, 0));
    // Four slots with two commands each plus two CPU LEDs make 10. They can be read after glowd
    // has ended because a System V queue outlives its sender.
    EXPECT_EQ(next(10), expected);
    EXPECT_EQ(logLines(LOG).back(), "[INFO ]: ===  END OF LOG  ===");
}

// A full command queue (a board daemon that stopped reading) holds the sends back while
// glowd runs, but not its stop: SIGTERM ends it within about a second, in the middle of a
// pass that waits or in its end-of-run sends, and the sends given up are not reported.
TEST_F(GlowdTest, AStopEndsItWhileTheQueueIsFull)
{
    start();
    EXPECT_EQ(next(2).size(), 2u);
    board_command_msg filler = board_command_make(BOARD_CMD_SET_CPU_LED, 0, 0, 0);
    int queued = 0;
    while (msgsnd(objects->queue(), &filler, BOARD_COMMAND_TEXT_SIZE, IPC_NOWAIT) == 0)
        ++queued;
    // The loop must have ended because the queue is full; another error would leave the test
    // without its precondition.
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_GT(queued, 0);
    soapRuns(true);  // a change: the next pass sends and waits at the full queue
    // Longer than one pass, so glowd has noticed the service and is retrying its send when the
    // signal comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(glowd->signalAndWait(SIGTERM, WAIT_MS), 0) << "the stop ended glowd";
    std::vector<std::string> log = logLines(LOG);
    EXPECT_EQ(log.back(), "[INFO ]: ===  END OF LOG  ===");
    // LedSender::send returns before the error line when the send was given up with EAGAIN, so the
    // count must be 0.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &l) { return l.find("Failed to send") != std::string::npos; }),
              0);
}

// The board daemon reading again in the stop's grace time: the end-of-run sends that wait
// at the full queue go through then, the LEDs end switched off, and nothing is reported.
TEST_F(GlowdTest, AStopWithTheQueueDrainedHalfwaySwitchesTheLedsOff)
{
    start();
    EXPECT_EQ(next(2).size(), 2u);
    // Slot 9 matches no command of glowd, so a filler cannot be mistaken for the switch-off
    // awaited below.
    board_command_msg filler = board_command_make(BOARD_CMD_SET_RAID_LED, 9, 9, 9);
    while (msgsnd(objects->queue(), &filler, BOARD_COMMAND_TEXT_SIZE, IPC_NOWAIT) == 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(kill(glowd->pid(), SIGTERM), 0);
    // Well below the 0.5 seconds of grace, which start at the first send refused after the stop,
    // so the queue has room again before glowd gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> taken = objects->takeTexts();  // the fillers, and room again
    waitUntil(
        [&] {
            for (const std::string &t : objects->takeTexts())
                taken.push_back(t);
            // CPU LED 1 is switched off last, so its command at the end shows that the sequence
            // was completed.
            return !taken.empty() && taken.back() == cpu(1, 0);
        },
        WAIT_MS);
    EXPECT_EQ(glowd->wait(WAIT_MS), 0);
    // Guards the call to back() below, which is undefined on an empty vector.
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back(), cpu(1, 0)) << "the last switch-off reached the board daemon";
    std::vector<std::string> log = logLines(LOG);
    EXPECT_EQ(log.back(), "[INFO ]: ===  END OF LOG  ===");
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &l) { return l.find("Failed to send") != std::string::npos; }),
              0);
}

// A restarted board daemon: the stale queue fails once, the new one gets the commands
// that could not be sent.
TEST_F(GlowdTest, LostQueueIsLookedUpAgain)
{
    start();
    EXPECT_EQ(next(2), (std::vector<std::string>{cpu(0, 1), cpu(1, 3)}));
    objects.reset();
    // A state change is needed here: glowd sends only changes and would not notice the lost queue
    // otherwise.
    soapRuns(true);
    // The new queue is created only after the failure is logged; otherwise glowd might find it
    // without the error being seen.
    ASSERT_TRUE(waitUntil([] { return readFile(LOG).find("Failed to send LED command") != std::string::npos; },
                          WAIT_MS));
    objects = std::make_unique<BoardObjects>();
    ASSERT_TRUE(objects->ok());
    // Both LEDs are sent although LED 0 was green before. The failed pass kept the old state, so
    // the whole pair is repeated.
    EXPECT_EQ(next(2), (std::vector<std::string>{cpu(0, 1), cpu(1, 1)}));
    std::vector<std::string> log = logLines(LOG);
    // Several passes may fail before the new queue exists, but failing_ holds the report to the
    // first.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &l) { return l.find("Failed to send") != std::string::npos; }),
              1);
    // This line is logged only after both sends succeed, so it belongs to the new queue.
    EXPECT_EQ(changes().back(), "[INFO ]: Changed from state 'booting' to 'operational'");
}

TEST_F(GlowdTest, DaemonLogsToItsFileWithDebugLines)
{
    mkdir("/quorin/log", 0755);
    // Started without the fixture and without -l, so it uses the default log path. The process
    // waited for here is the parent, which exits with 0 once the daemon has detached.
    RunResult parent = runProgram(GLOWD_PATH, {"-v", "-d"}, RUN_TIMEOUT_MS);
    EXPECT_EQ(parent.status, 0);
    const std::string PATH = "/quorin/log/glowd.log";
    ASSERT_TRUE(waitUntil([&] { return readFile(PATH).find("Changed from state") != std::string::npos; }, WAIT_MS));
    std::vector<std::string> log = logLines(PATH);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "[INFO ]: ===  START OF LOG  ===");
    EXPECT_NE(readFile(PATH).find("[DEBUG]: "), std::string::npos);
    pid_t pid = -1;
    // The detached daemon is not the process that was started, so its pid has to be looked up.
    waitUntil([&] { return (pid = findProcess(GLOWD_PATH)) > 0; }, WAIT_MS);
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    // The daemon is no child of the test and has no exit status to collect; its last log line
    // shows that it ended in order.
    EXPECT_TRUE(waitUntil([&] { return logLines(PATH).back() == "[INFO ]: ===  END OF LOG  ==="; }, WAIT_MS));
}

TEST(GlowdWithDaemon, CommandsReachTheBoardLibrary)
{
    Daemon::install();
    ASSERT_TRUE(Daemon::start());
    writeFile(MDSTAT, HEALTHY_MDSTAT);
    writeFile(DISKSTATS, diskLine("sdb", 3));
    Spawned glowd(PROC_FIXTURE, {FIXTURE, "--", GLOWD_PATH, "-l", LOG});
    // sdb appears in diskstats, so slot 1 gets its activity LED (kind 0) switched on (255).
    EXPECT_TRUE(waitForCall("board_set_raid_led 1 0 255", WAIT_MS));
    EXPECT_TRUE(waitForCall("board_set_cpu_led 0 1", WAIT_MS));
    // Green and orange mean booting, since this test provides no SOAP service.
    EXPECT_TRUE(waitForCall("board_set_cpu_led 1 3", WAIT_MS));
    EXPECT_EQ(glowd.signalAndWait(SIGTERM, WAIT_MS), 0);
    // Slot 3 lies beyond glowd's disks, so this call can come only from the switch-off. The board
    // daemon is stopped afterwards, as it must still pass the command on.
    EXPECT_TRUE(waitForCall("board_set_raid_led 3 1 0", WAIT_MS));
    Daemon::signalAndWait(SIGTERM, WAIT_MS);
}

}  // namespace
