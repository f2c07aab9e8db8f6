// restwatch against the status record fixture (and once against panelmgrd), in the
// sandbox: start checks, configuration rows, the -s answers and the confirmation rules.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "board_test_support.h"

namespace {

using namespace boardtest;

// Upper limit in milliseconds for waiting on a running watcher. A change needs two polls of 250 ms
// before the script runs, so about half a second is normal and the rest is margin.
constexpr int WAIT_MS = 5000;
// Has to match LOG_PREFIX of restwatch.cpp to the last space, because the tests compare whole log
// lines.
const std::string P = "restwatch.out    : ";
const char *const SUPPORT = "/quorin/etc/standby_support";
const char *const SCRIPT = "/quorin/etc/init.d/quorin-standby.d";
const char *const SCRIPT_LOG = "/tmp/standby-script.log";
const char *const LOG = "/tmp/restwatch.log";
const char *const FPGA_GPI = "/tmp/var/export/fpga_gpi";

// Installs an init script that appends its argument, "start" or "stop", to SCRIPT_LOG. Appending
// keeps one line per run, so a test can check both the order and the number of runs.
void writeScript()
{
    writeFile(SCRIPT, std::string("#!/bin/sh\necho \"$1\" >> ") + SCRIPT_LOG + "\n");
    // The watcher checks X_OK before it watches and ends with 255 if that fails, so the script
    // needs its execute bits.
    chmod(SCRIPT, 0755);
}

// For invocations that end by themselves, or whose parent process does. A watcher that keeps
// polling is started with Spawned instead and ended by a signal.
RunResult restwatch(const std::vector<std::string> &args)
{
    return runProgram(RESTWATCH_PATH, args, RUN_TIMEOUT_MS);
}


// Uses no fixture, so no status record exists and the lookup fails with ENOENT. main looks the
// record up before it parses options, which is why even "-h" ends with status 1 instead of
// printing the help.
TEST(Restwatch, TheStatusRecordComesFirst)
{
    // The first element spells out its type because the bare braced ones give the compiler nothing
    // to deduce the list's element type from.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-h"}, {"-s"}}) {
        RunResult r = restwatch(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(unstampedLines(r.err), std::vector<std::string>{"[ERROR]: restwatch: failed to access the shared memory: " +
                                                         std::string(strerror(ENOENT))});
        EXPECT_EQ(unstampedLines(r.out), std::vector<std::string>{"[INFO ]: " + P + "=== STOP ==="});
    }
}

// Gives each test a status record and a working script before any watcher starts. The record is a
// member, so it is already constructed when SetUp checks it.
class RestwatchTest : public ::testing::Test {
protected:
    BoardObjects objects;
    void SetUp() override
    {
        ASSERT_TRUE(objects.ok());
        // Exactly 1 reads as up, so a watcher on the board signal begins at "up (normal)" and the
        // first change a test makes is towards standby.
        objects.record().standby_signal = 1;
        writeScript();
    }
    std::vector<std::string> logLines() const { return boardtest::logLines(LOG); }
    // Rereads the log until one line equals the given one. A line already logged satisfies it at
    // once, so a repeated message has to be counted instead, as the tests using countOf do.
    bool waitForLine(const std::string &line)
    {
        return waitUntil(
            [&] {
                for (const std::string &l : logLines())
                    if (l == line)
                        return true;
                return false;
            },
            WAIT_MS);
    }
    std::vector<std::string> scriptRuns() const { return readLines(SCRIPT_LOG); }
};

TEST_F(RestwatchTest, HelpAndOptionErrors)
{
    // Options are handled from left to right and help returns at once, so "--bogus" is never
    // reached and the status stays 0.
    RunResult help = restwatch({"-v", "--help", "--bogus"});
    EXPECT_EQ(help.status, 0);
    std::string name = RESTWATCH_PATH;
    EXPECT_EQ(help.out, "\n" + name + ": standby input watcher\n"
                        "  Server for SM transmitted messages\n"
                        "Usage: " + name + " [OPTIONS]\n"
                        "[OPTIONS]:\n"
                        "  -h, --help                : prints out this help menu\n"
                        "  -v, --verbose             : make the application more verbose\n"
                        "  -l, --logfile <filename>  : print logs in <filename>\n"
                        "  -d, --daemonize           : daeminize the application\n"
                        "  -s, --state               : dumps the standby gpio state\n"
                        "  -i, --initial <state>     : initial gpio state to consider\n"
                        "\n");
    // The "-d" row still reports its error on the caller's standard error, since the flag takes
    // effect only after all options are parsed.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } CASES[] = {
        {{"--daemonize"}, "Unknown option '--daemonize'"},
        {{"-v", "-x"}, "Unknown option '-x'"},
        {{"-l"}, "Missing parameter for option '-l'"},
        {{"-d", "--initial"}, "Missing parameter for option '--initial'"},
    };
    for (const auto &c : CASES) {
        RunResult r = restwatch(c.args);
        EXPECT_EQ(r.status, 255) << c.args.back();
        EXPECT_EQ(unstampedLines(r.err), std::vector<std::string>{"[ERROR]: " + P + c.error});
    }
}

// Each configuration text: the lines it logs after START, and whether it watches.
TEST_F(RestwatchTest, ConfigurationRows)
{
    // Zero and negative numbers, including the -1 of a missing or overlong file, log this line
    // alone. Only a positive number without a source also gets the "Unsupported configuration"
    // error.
    const std::string DISABLED = "[INFO ]: " + P + "standby feature disabled";
    const struct {
        const char *support;  // nullptr: no file
        std::vector<std::string> lines;
        bool watches;
    } CASES[] = {
        {"1", {"[INFO ]: " + P + "Monitor GPIO standby bit (config=1)"}, true},
        {"10\n", {"[INFO ]: " + P + "Monitor FPGA bit 0 (config=10)"}, true},
        {"11", {"[INFO ]: " + P + "Monitor FPGA bit 1 (config=11)"}, true},
        {"12", {"[INFO ]: " + P + "Monitor FPGA bit 2 (config=12)"}, true},
        {"13\n", {"[INFO ]: " + P + "Monitor FPGA bit 3 (config=13)"}, true},
        {"0", {DISABLED}, false},
        {"", {DISABLED}, false},
        {nullptr, {DISABLED}, false},
        {"-4", {DISABLED}, false},
        {"5", {"[ERROR]: " + P + "Unsupported configuration 5", DISABLED}, false},
        {"14", {"[ERROR]: " + P + "Unsupported configuration 14", DISABLED}, false},
        // Longer than 255 bytes: unreadable, not a number cut short.
        {"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
         {DISABLED}, false},
    };
    // 15 has bits 0 to 3 set, so every FPGA row reads up: for configuration 12, (15 >> 2) & 1 is
    // 1.
    writeFile(FPGA_GPI, "15");
    for (const auto &c : CASES) {
        unlink(SUPPORT);
        // The watcher appends to its log, so lines of the previous row would otherwise break the
        // exact comparison below.
        unlink(LOG);
        if (c.support)
            writeFile(SUPPORT, c.support);
        // With "-l" both standard output and standard error go to the log, which puts errors and
        // information lines into one sequence.
        Spawned rw(RESTWATCH_PATH, {"-l", LOG});
        std::vector<std::string> expected = {"[INFO ]: " + P + "=== START ==="};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        if (c.watches) {
            expected.push_back("[INFO ]: " + P + "Standby initial GPIO state: up (normal)");
            ASSERT_TRUE(waitForLine(expected.back())) << (c.support ? c.support : "none");
            EXPECT_EQ(rw.signalAndWait(SIGTERM, WAIT_MS), 0);
        } else {
            // A disabled feature ends the program by itself with 255; no signal is sent.
            EXPECT_EQ(rw.wait(WAIT_MS), 255) << (c.support ? c.support : "none");
        }
        expected.push_back("[INFO ]: " + P + "=== STOP ===");
        EXPECT_EQ(logLines(), expected) << (c.support ? c.support : "none");
    }
}

TEST_F(RestwatchTest, TheScriptMustExistAndBeExecutable)
{
    writeFile(SUPPORT, "1");
    // Without any execute bit the X_OK check fails even for root, while the existence check before
    // it still passes.
    chmod(SCRIPT, 0644);
    RunResult notExecutable = restwatch({});
    EXPECT_EQ(notExecutable.status, 255);
    EXPECT_EQ(unstampedLines(notExecutable.err), std::vector<std::string>{"[ERROR]: " + P + "Standby script is not executable"});
    // The script is checked before the configuration is reported, so no "Monitor" line stands
    // between START and STOP.
    EXPECT_EQ(unstampedLines(notExecutable.out),
              (std::vector<std::string>{"[INFO ]: " + P + "=== START ===", "[INFO ]: " + P + "=== STOP ==="}));
    unlink(SCRIPT);
    RunResult missing = restwatch({});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(unstampedLines(missing.err), std::vector<std::string>{"[ERROR]: " + P + "Standby script does not exist"});
}

TEST_F(RestwatchTest, StateQueryForBothSources)
{
    // Board answers end in a newline, FPGA answers do not. For "11" the bit is 1: word 2 gives (2
    // >> 1) & 1 = 1, normal, while 13 (binary 1101) gives 0, standby. A board signal of 7 is
    // standby because only 1 is normal, and a negative one prints nothing. A missing FPGA word
    // counts as standby.
    const struct {
        const char *support;
        int32_t signal;
        const char *fpga;  // nullptr: no file
        const char *printed;
    } CASES[] = {
        {"1", 1, nullptr, "normal\n"},  {"1", 0, nullptr, "standby\n"}, {"1", 7, nullptr, "standby\n"},
        {"1", -1, nullptr, ""},         {"11", 0, "2", "normal"},       {"11", 1, "13", "standby"},
        {"10", 1, "1\n", "normal"},     {"13", 1, "8", "normal"},       {"12", 1, nullptr, "standby"},
        {"0", 1, "15", ""},             {"7", 1, "15", ""},
    };
    for (const auto &c : CASES) {
        writeFile(SUPPORT, c.support);
        objects.record().standby_signal = c.signal;
        unlink(FPGA_GPI);
        if (c.fpga)
            writeFile(FPGA_GPI, c.fpga);
        // The query exits while the options are still being parsed, so the unknown option after it
        // goes unnoticed.
        RunResult r = restwatch({"-s", "--bogus"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.printed) << c.support << " " << c.signal;
        EXPECT_EQ(r.err, "");
    }
}

// A change runs the script once it has been read twice; a one-poll glitch logs two state
// lines and runs the script for the level that holds.
TEST_F(RestwatchTest, ConfirmedChangesRunTheScript)
{
    writeFile(SUPPORT, "1");
    Spawned rw(RESTWATCH_PATH, {"-l", LOG});
    ASSERT_TRUE(waitForLine("[INFO ]: " + P + "Standby initial GPIO state: up (normal)"));
    // The first poll that sees 0 logs the change and sets confirmations to 1; the next equal one
    // runs the script with "start".
    objects.record().standby_signal = 0;
    ASSERT_TRUE(waitUntil([&] { return scriptRuns() == std::vector<std::string>{"start"}; }, WAIT_MS));

    objects.record().standby_signal = 1;
    // The line proves that one poll has read the 1. The 0 must be written before the next poll,
    // 250 ms later, or the level would be confirmed and "stop" would run.
    ASSERT_TRUE(waitForLine("[INFO ]: " + P + "Standby GPIO state: up (normal)"));
    objects.record().standby_signal = 0;  // read once only: the next poll sees it
    ASSERT_TRUE(waitUntil([&] { return scriptRuns().size() == 2; }, WAIT_MS));
    // The return to down is a new change that needs its own confirmation, hence a second "start"
    // with no "stop" between.
    EXPECT_EQ(scriptRuns(), (std::vector<std::string>{"start", "start"}));

    objects.record().standby_signal = -2;  // unreadable: logged, level kept
    ASSERT_TRUE(waitForLine("[ERROR]: " + P + "Failed to read gpio state"));
    // The loop only logs this signal and goes on, so the watcher is still there for SIGTERM to end
    // with 0.
    kill(rw.pid(), SIGPIPE);
    ASSERT_TRUE(waitForLine("[WARNG]: " + P + "Received SIGPIPE"));
    EXPECT_EQ(rw.signalAndWait(SIGTERM, WAIT_MS), 0);

    std::vector<std::string> log = logLines();
    std::vector<std::string> states;
    // The start line says "Standby initial GPIO state" and does not match, which leaves only the
    // changes.
    for (const std::string &l : log)
        if (l.find("Standby GPIO state") != std::string::npos)
            states.push_back(l);
    EXPECT_EQ(states, (std::vector<std::string>{"[INFO ]: " + P + "Standby GPIO state: down (standby)",
                                                "[INFO ]: " + P + "Standby GPIO state: up (normal)",
                                                "[INFO ]: " + P + "Standby GPIO state: down (standby)"}));
    EXPECT_EQ(log.back(), "[INFO ]: " + P + "=== STOP ===");
    EXPECT_EQ(scriptRuns().size(), 2u);
}

// An init script that starts a service in the background (holding the script's output)
// does not hold up the watcher: the next change runs the script again while the service
// lives. The service lives until the test ends it.
TEST_F(RestwatchTest, AServiceTheScriptLeavesRunningDoesNotStallTheWatch)
{
    // Only "start" launches the sleep, so the later "stop" run leaves the process id in
    // service.pid unchanged.
    writeFile(SCRIPT, std::string("#!/bin/sh\necho \"$1\" >> ") + SCRIPT_LOG +
                          "\nif [ \"$1\" = start ]; then sleep 100000 & echo $! > /tmp/service.pid; fi\n");
    writeFile(SUPPORT, "1");
    Spawned rw(RESTWATCH_PATH, {"-l", LOG});
    ASSERT_TRUE(waitForLine("[INFO ]: " + P + "Standby initial GPIO state: up (normal)"));
    objects.record().standby_signal = 0;
    // Text without a number gives 0, so a positive result means the script has written the process
    // id.
    auto service = [] { return pid_t(atoi(readFile("/tmp/service.pid").c_str())); };
    // Results are kept in variables until the service has been killed: a failing ASSERT returns
    // from the test and would leave the sleep running.
    bool started = waitUntil([&] { return service() > 0; }, WAIT_MS);
    objects.record().standby_signal = 1;
    bool stopped = started &&
                   waitUntil([&] { return scriptRuns() == std::vector<std::string>{"start", "stop"}; }, WAIT_MS);
    // Signal 0 only checks that the process exists. The guard matters because kill with process id
    // 0 addresses the test's own process group.
    bool alive = started && kill(service(), 0) == 0;
    if (started)
        kill(service(), SIGKILL);  // also frees a watcher that waited for it
    ASSERT_TRUE(started);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(alive);
    EXPECT_EQ(rw.signalAndWait(SIGTERM, WAIT_MS), 0);
}

// The service the script leaves running prints, on the output and error it inherited,
// after the script and then the watcher itself have ended, and lives on to its end.
TEST_F(RestwatchTest, AServiceTheScriptLeavesRunningPrintsAfterTheWatcherEnded)
{
    // Once service.go exists, the service writes 20000 lines of 8 bytes, 160000 bytes, to each
    // stream, more than the usual 64 KiB pipe buffer. If a write blocked or killed it,
    // service.lived would not appear.
    writeFile(SCRIPT, std::string("#!/bin/sh\necho \"$1\" >> ") + SCRIPT_LOG +
                          "\nif [ \"$1\" = start ]; then (while [ ! -e /tmp/service.go ]; do sleep 0.05; done; "
                          "i=0; while [ $i -lt 20000 ]; do echo service; echo service >&2; i=$((i+1)); done; "
                          "echo lived > /tmp/service.lived) & fi\necho \"script $1\"\n");
    writeFile(SUPPORT, "1");
    Spawned rw(RESTWATCH_PATH, {"-l", LOG});
    ASSERT_TRUE(waitForLine("[INFO ]: " + P + "Standby initial GPIO state: up (normal)"));
    objects.record().standby_signal = 0;
    ASSERT_TRUE(waitUntil([&] { return scriptRuns() == std::vector<std::string>{"start"}; }, WAIT_MS));
    objects.record().standby_signal = 1;
    EXPECT_TRUE(waitUntil([&] { return scriptRuns() == std::vector<std::string>{"start", "stop"}; }, WAIT_MS));
    EXPECT_EQ(rw.signalAndWait(SIGTERM, WAIT_MS), 0);
    // Created only after the watcher has exited, so all of the service's output comes when the
    // watcher can no longer read it.
    writeFile("/tmp/service.go", "");
    EXPECT_TRUE(testsupport::waitForText("/tmp/service.lived", "lived\n", 20000)) << "the service died writing";
    EXPECT_EQ(readFile(LOG).find("service"), std::string::npos);  // not the watcher's output
}

// "-i" replaces the first read and is compared without regard to case, so the watcher assumes
// down. Bit 1 of the word 2 is up; the first poll sees a change, the second confirms it and runs
// "stop".
TEST_F(RestwatchTest, InitialStandbyWithTheFpgaInputUp)
{
    writeFile(SUPPORT, "11");
    writeFile(FPGA_GPI, "2");
    Spawned rw(RESTWATCH_PATH, {"-i", "STANDBY", "-l", LOG});
    ASSERT_TRUE(waitUntil([&] { return scriptRuns() == std::vector<std::string>{"stop"}; }, WAIT_MS));
    EXPECT_EQ(rw.signalAndWait(SIGINT, WAIT_MS), 0);
    std::vector<std::string> log = logLines();
    // Guards the indexes below: entry 0 is START, 1 the monitored bit, 2 the initial state and 3
    // the first change.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[2], "[INFO ]: " + P + "Standby initial GPIO state: down (standby)");
    EXPECT_EQ(log[3], "[INFO ]: " + P + "Standby GPIO state: up (normal)");
}

// What another component exports in /tmp, or a peer leaves at the configuration, may be
// anything: whatever is not a regular file reads as a failed read at once, the FPGA word's
// is said once each time it appears, the watch goes on and SIGTERM ends it.
TEST_F(RestwatchTest, WhatIsNotARegularFileAtTheInputsIsAFailedRead)
{
    // Each second member is a shell command that lacks only the path, which is appended when it is
    // run.
    const std::pair<const char *, std::string> plants[] = {
        {"FIFO", "mkfifo "},
        {"socket", "python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "},
        {"directory", "mkdir "},
        {"link to a device", "ln -s /dev/zero "},
    };
    const std::string gpi = FPGA_GPI;
    mkdir("/tmp/var", 0755);
    mkdir("/tmp/var/export", 0755);
    writeFile(SUPPORT, "11");
    for (const auto &plant : plants) {
        SCOPED_TRACE(plant.first);
        ASSERT_EQ(system(("rm -rf " + gpi + " && " + plant.second + gpi).c_str()), 0);
        RunResult query = restwatch({"-s"});
        EXPECT_EQ(query.status, 0);
        EXPECT_EQ(query.out, "standby");  // a failed read counts as down
        EXPECT_EQ(query.err, "");
    }

    Spawned rw(RESTWATCH_PATH, {"-l", LOG});
    // The path still holds the last entry of the query loop. The failed initial read leaves the
    // level at down, so the first good word must be up to count as a change.
    ASSERT_TRUE(waitForLine("[ERROR]: " + P + "Failed to read standby gpio state"));
    int up = 0, down = 0;
    for (size_t i = 0; i < std::size(plants); ++i) {
        SCOPED_TRACE(plants[i].first);
        if (i > 0) {
            ASSERT_EQ(system(("rm -rf " + gpi + " && " + plants[i].second + gpi).c_str()), 0);
        }
        // The warning is given once while reads keep being refused, and a good read arms it again.
        // Each round therefore adds exactly one, giving i + 1 in total.
        EXPECT_TRUE(waitUntil([&] { return testsupport::countOf(readFile(LOG), gpi + " is not a regular file") == i + 1; },
                              WAIT_MS));
        // Put back, the word is read again: the level it gives is logged.
        ASSERT_EQ(system(("rm -rf " + gpi).c_str()), 0);
        // The level has to alternate because a state line is logged only on a change and failed
        // reads keep the old level. Rounds 0 to 3 give up, down, up, down.
        writeFile(FPGA_GPI, i % 2 == 0 ? "2" : "0");
        const std::string state = i % 2 == 0 ? "Standby GPIO state: up" : "Standby GPIO state: down";
        int &seen = i % 2 == 0 ? up : down;
        ++seen;
        EXPECT_TRUE(waitUntil([&] { return testsupport::countOf(readFile(LOG), state) == size_t(seen); }, WAIT_MS));
    }
    EXPECT_EQ(rw.signalAndWait(SIGTERM, WAIT_MS), 0);
    EXPECT_EQ(logLines().back(), "[INFO ]: " + P + "=== STOP ===");

    // The same at the configuration: there is none, the feature is off.
    for (const auto &plant : plants) {
        SCOPED_TRACE(plant.first);
        ASSERT_EQ(system(("rm -rf " + std::string(SUPPORT) + " && " + plant.second + SUPPORT).c_str()), 0);
        RunResult r = restwatch({});
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find(P + "standby feature disabled"), std::string::npos) << r.out;
    }
    ASSERT_EQ(system(("rm -rf " + std::string(SUPPORT)).c_str()), 0);
}

// Anyone who made the FPGA word first in /tmp can hold a write lease on it: the word then
// reads as a failed read at once (said once), not after the kernel's lease-break time per
// read, and SIGTERM ends the watch at once.
TEST_F(RestwatchTest, AWriteLeaseOnTheFpgaWordIsAFailedReadNotAWait)
{
    mkdir("/tmp/var", 0755);
    mkdir("/tmp/var/export", 0755);
    writeFile(SUPPORT, "11");
    writeFile(FPGA_GPI, "2");
    Spawned rw(RESTWATCH_PATH, {"-l", LOG});
    ASSERT_TRUE(waitForLine("[INFO ]: " + P + "Standby initial GPIO state: up (normal)"));
    // Taken after the watcher has read the word once. Linux grants a write lease only while nobody
    // else has the file open, so success has to be checked.
    testsupport::WriteLease lease(FPGA_GPI);
    ASSERT_TRUE(lease.held());
    const std::string held = std::string(FPGA_GPI) + " is held by another process";
    EXPECT_TRUE(waitUntil([&] { return testsupport::countOf(readFile(LOG), held) == 1; }, WAIT_MS));
    EXPECT_EQ(rw.signalAndWait(SIGTERM, WAIT_MS), 0);
    EXPECT_EQ(logLines().back(), "[INFO ]: " + P + "=== STOP ===");
    // Counted again after the end: the polls since the first warning must not have repeated it.
    EXPECT_EQ(testsupport::countOf(readFile(LOG), held), 1u);
}

TEST_F(RestwatchTest, DaemonLogsToTheBootLog)
{
    writeFile(SUPPORT, "1");
    mkdir("/quorin/log", 0755);
    // The status is that of the process that was started, which ends once the daemon has detached.
    // The log is opened before that, so its directory must already exist.
    RunResult parent = restwatch({"-d", "-v"});
    EXPECT_EQ(parent.status, 0);
    const std::string BOOT_LOG = "/quorin/log/bootseq.log";
    ASSERT_TRUE(waitUntil([&] { return readFile(BOOT_LOG).find("initial GPIO state") != std::string::npos; }, WAIT_MS));
    EXPECT_EQ(boardtest::logLines(BOOT_LOG).front(), "[INFO ]: " + P + "=== START ===");
    objects.record().standby_signal = 0;
    ASSERT_TRUE(waitUntil([&] { return scriptRuns() == std::vector<std::string>{"start"}; }, WAIT_MS));
    // The daemon is no child of ours.
    pid_t pid = findProcess(RESTWATCH_PATH);
    // Must stop the test here, since kill with 0 or a negative number would signal whole groups of
    // processes.
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    // The daemon cannot be waited for as a child, so its last log line serves as the sign that it
    // ended in order.
    EXPECT_TRUE(waitUntil([&] { return boardtest::logLines(BOOT_LOG).back() == "[INFO ]: " + P + "=== STOP ==="; }, WAIT_MS));
}

// Takes the status record from panelmgrd rather than the fixture, so the daemon has to run before
// the watcher looks the record up, and the script is installed by hand.
TEST(RestwatchWithDaemon, BoardStandbyRunsTheScript)
{
    Daemon::install();
    ASSERT_TRUE(Daemon::start());
    writeScript();
    writeFile(SUPPORT, "1");
    Spawned rw(RESTWATCH_PATH, {"-l", LOG});
    ASSERT_TRUE(waitUntil([] { return readFile(LOG).find("initial GPIO state: up") != std::string::npos; }, WAIT_MS));
    setBoardState("standby", "0");
    EXPECT_TRUE(waitUntil([] { return readLines(SCRIPT_LOG) == std::vector<std::string>{"start"}; }, WAIT_MS));
    EXPECT_EQ(rw.signalAndWait(SIGTERM, WAIT_MS), 0);
    Daemon::signalAndWait(SIGTERM, WAIT_MS);
}

}  // namespace
