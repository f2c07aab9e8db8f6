// faderlinkd under fader-unit-sim beside statekeeper, inside the sandbox; its command line and
// the serial port's assignment.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_process.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using Child = std::unique_ptr<testsupport::ChildProcess>;
using testsupport::readFile;

const int TEXT_WAIT_MS = 20000 * QUORIN_TIME_FACTOR;  // bound on waiting for a log line

// Starts args with standard output into outFile (with pipes: standard input and output on
// pipes of the test) and standard error into outFile + ".err".
Child spawn(const std::vector<std::string> &args, const std::string &outFile, bool pipes)
{
    testsupport::ChildOptions options = testsupport::outputTo(pipes ? "" : outFile, outFile + ".err");
    options.inPipe = pipes;
    options.outPipe = pipes;
    return std::make_unique<testsupport::ChildProcess>(args, options);
}

bool waitForText(const std::string &path, const std::string &text, int ms = TEXT_WAIT_MS)
{
    return testsupport::waitForText(path, text, ms);
}

// The unit (fader-unit-sim) with faderlinkd behind it, and statekeeper on the bus.
class FaderUnit : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("mkdir -p /quorin/etc /quorin/log"), 0);
        keeper_ = spawn({STATEKEEPER_PATH}, "/tmp/statekeeper.log", false);
        ASSERT_TRUE(waitForText("/tmp/statekeeper.log", "Persistence is ready"));
        unit_ = spawn({FADER_UNIT_SIM_PATH, "--out", "/tmp/fader.out", "--err", "/tmp/fader.err", "--",
                       FADERLINKD_PATH, "-v"},
                      "/tmp/unit.log", true);
        ASSERT_TRUE(waitForText("/tmp/fader.out", "Open serial port '/dev/ttyS1'"));
    }
    void TearDown() override
    {
        unit_.reset();
        keeper_.reset();
    }
    // Waits until faderlinkd's log holds text count times.
    bool waitForCount(const std::string &text, int count, int ms = 20000)
    {
        return testsupport::waitUntil(
            [&] { return testsupport::countOf(readFile("/tmp/fader.out"), text) >= size_t(count); }, ms);
    }
    void send(const std::string &command) { ASSERT_TRUE(unit_->send(command)); }

    // The next line the unit receives, or "" when none comes in time.
    std::string nextLine(int ms = 6000)
    {
        std::string line;
        return unit_->nextLine(line, ms) ? line : "";
    }
    // Reads lines until one equals want; false when it never comes.
    bool expectLine(const std::string &want, int ms = 8000)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            std::string line = nextLine(100);
            if (line == want)
                return true;
            if (!line.empty())
                seen_.push_back(line);
        }
        return false;
    }
    void busLevel(int level)
    {
        Child b = spawn({BUSWATCH_PATH, "--send_msg", "PostBChainGainMessage_10", "--PostBChainGainMessage_10_uigain",
                         std::to_string(level)},
                        "/tmp/buswatch.log", false);
        ASSERT_EQ(b->exitWithin(10000), 0);
    }

    Child keeper_, unit_;
    std::vector<std::string> seen_;
};

const std::string kUp = "send kq410.ctrl.fader_delta 1\\n\n";     // 25 bytes, byte 23 "1"
const std::string kDown = "send kq410.ctrl.fader_delta -1\\n\n";   // 26 bytes
const std::string kQuery = "send kq410.sys.fader ?\\n\n";          // 18 bytes, byte 16 "?"

TEST_F(FaderUnit, StepsQueriesAndLevelsFromTheBus)
{
    // The store's level reaches the library when it joins (written to the unit when the port
    // is already open, dropped otherwise).
    ASSERT_TRUE(waitForCount("Fader level updated to 70", 1));
    // That write may wait for a line read in progress (at most 0.5 s a byte).
    while (!nextLine(1200).empty()) {
    }

    // Only the tenth query is answered.
    std::string queries;
    for (int i = 0; i < 9; ++i)
        queries += kQuery;
    send(queries);
    EXPECT_EQ(nextLine(4000), "") << "nine queries, no answer";
    send(kQuery);
    EXPECT_EQ(nextLine(6000), "kq410.sys.fader 70");

    // A step moves the level by one; the store's echo of it is written again.
    send(kUp);
    ASSERT_TRUE(expectLine("kq410.sys.fader 71"));
    ASSERT_TRUE(waitForCount("Fader level updated to 71", 1));
    send(kDown);
    ASSERT_TRUE(expectLine("kq410.sys.fader 70"));
    ASSERT_TRUE(waitForCount("Fader level updated to 70", 2));

    // A level set elsewhere reaches the unit; one outside 0..100 is not written.
    busLevel(100);
    ASSERT_TRUE(expectLine("kq410.sys.fader 100"));
    send(kUp);
    ASSERT_TRUE(expectLine("kq410.sys.fader 100")) << "clamped at 100";
    busLevel(150);
    busLevel(0);
    ASSERT_TRUE(expectLine("kq410.sys.fader 0"));
    for (const auto &l : seen_)
        EXPECT_NE(l, "kq410.sys.fader 150");
    ASSERT_TRUE(waitForCount("Fader level updated to 0", 1));
    send(kDown);
    ASSERT_TRUE(expectLine("kq410.sys.fader 0")) << "clamped at 0";

    unit_->signal(SIGTERM);
    EXPECT_EQ(unit_->exitWithin(10000), 0);
    std::string out = readFile("/tmp/fader.out");
    EXPECT_NE(out.find("===  START OF LOG  ==="), std::string::npos);
    EXPECT_NE(out.find("Fader control +1"), std::string::npos);
    EXPECT_NE(out.find("Update fader level to ref244"), std::string::npos);
    EXPECT_NE(out.find("===  END OF LOG  ==="), std::string::npos);
}

// Broken and hostile lines from the unit, written from the line formats alone: none of them
// moves the level or gets an answer, and a step after them is applied as usual. Each costs the
// daemon its 2-second pause after an unusable line. Then the unit hangs up in the middle of
// a line, and a stop request ends the daemon.
TEST_F(FaderUnit, UnusableLinesAndAStopInTheMiddleOfALine)
{
    ASSERT_TRUE(waitForCount("Fader level updated to 70", 1));
    while (!nextLine(1200).empty()) {
    }
    const char *hostile[] = {
        "send \\x00\\xff\\xfe\\x1b[2J\\r\\n\n",             // zero, control and invalid UTF-8 bytes
        "send kq410.ctrl.fader_delta\\n\n",                  // a step's head, 23 bytes
        "send kq410.ctrl.fader_delta 111\\n\n",              // a step 27 bytes long
        "send kq410.sys.fader !\\n\n",                       // a query's length without its "?"
        "send xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\n\n",          // 31 bytes: 30 at most are a line
    };
    for (const char *line : hostile)
        send(line);
    send(kUp);
    EXPECT_TRUE(expectLine("kq410.sys.fader 71", 30000));
    EXPECT_TRUE(seen_.empty()) << seen_.front();
    std::string out = readFile("/tmp/fader.out");
    size_t steps = 0;
    for (size_t p = out.find("Fader control "); p != std::string::npos; p = out.find("Fader control ", p + 1))
        ++steps;
    EXPECT_EQ(steps, 1u);

    // A step's head, then the unit hangs up: a level from the bus cannot be written (and is
    // logged), and a stop request still ends the loop.
    send("send kq410.ctrl.fad\n");
    send("hangup\n");
    busLevel(55);
    EXPECT_TRUE(waitForText("/tmp/fader.out", "write (length -1) failed"));
    unit_->signal(SIGTERM);
    EXPECT_EQ(unit_->exitWithin(10000), 0);
    EXPECT_NE(readFile("/tmp/fader.out").find("===  END OF LOG  ==="), std::string::npos);
}

// Levels on the bus past the range of a signed 32-bit number: a step from them is clamped to 100
// like any level above 100, never wrapped to 0. And a line that comes in pieces within the
// read time-out is one line, two lines in one piece two.
TEST_F(FaderUnit, StepsFromLevelsPastTheSignedRangeAndLinesInPieces)
{
    ASSERT_TRUE(waitForCount("Fader level updated to 70", 1));
    while (!nextLine(1200).empty()) {
    }
    const std::vector<std::pair<unsigned long long, std::string>> rows = {
        {2147483647ull, kUp}, {2147483648ull, kUp}, {2147483648ull, kDown}, {4294967295ull, kUp}, {4294967295ull, kDown},
    };
    for (const auto &[level, step] : rows) {
        busLevel(50);
        ASSERT_TRUE(expectLine("kq410.sys.fader 50")) << level;
        size_t seen = testsupport::countOf(readFile("/tmp/fader.out"), "Fader level updated to ");
        Child b = spawn({BUSWATCH_PATH, "--send_msg", "PostBChainGainMessage_10", "--PostBChainGainMessage_10_uigain",
                         std::to_string(level)},
                        "/tmp/buswatch.log", false);
        ASSERT_EQ(b->exitWithin(10000), 0);
        ASSERT_TRUE(waitForCount("Fader level updated to ", int(seen) + 1)) << level;
        send(step);
        EXPECT_EQ(nextLine(), "kq410.sys.fader 100") << level << (step == kUp ? " up" : " down");
    }

    busLevel(50);
    ASSERT_TRUE(expectLine("kq410.sys.fader 50"));
    send("send kq410.ctrl.fa\nwait 200\nsend der_delta 1\\n\n");
    EXPECT_EQ(nextLine(), "kq410.sys.fader 51") << "a step in two pieces";
    ASSERT_TRUE(expectLine("kq410.sys.fader 51")) << "the bus's echo";
    // A step up and a step down in one piece: both read (the second may start from the level
    // the first did, before the bus has echoed it).
    const std::string log = readFile("/tmp/fader.out");
    size_t ups = testsupport::countOf(log, "Fader control +1"), downs = testsupport::countOf(log, "Fader control -1");
    send("send kq410.ctrl.fader_delta 1\\nkq410.ctrl.fader_delta -1\\n\n");
    EXPECT_EQ(nextLine(), "kq410.sys.fader 52");
    EXPECT_TRUE(waitForCount("Fader control +1", int(ups) + 1));
    EXPECT_TRUE(waitForCount("Fader control -1", int(downs) + 1)) << "two steps in one piece";
}

testsupport::RunResult runFader(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{FADERLINKD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c = spawn(argv, "/tmp/faderlinkd.run", false);
    testsupport::RunResult r;
    r.status = c->exitWithin(10000);
    r.out = readFile("/tmp/faderlinkd.run");
    r.err = readFile("/tmp/faderlinkd.run.err");
    return r;
}

TEST(FaderlinkdProgram, OptionsAndPortAssignment)
{
    const std::string usage = "USAGE: " + std::string(FADERLINKD_PATH) +
                              " [-d] [-v] [-l <logfile>]\nList of availble option:\n  --daemonize, -d : daemonize "
                              "application\n  --verbose,   -v : make application more verbose\n  --logfile,   -l : "
                              "dump logs in specified filename\n\n";
    for (const char *option : {"-h", "--help", "--set", "--daemonize", "-x"}) {
        testsupport::RunResult r = runFader({option});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, usage) << option;
    }

    ASSERT_EQ(system("mkdir -p /quorin/etc /quorin/log"), 0);
    std::ofstream("/quorin/etc/rs232") << "projector\n";
    testsupport::RunResult other = runFader({});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("Remote Fader does not own serial port: '/dev/ttyS1'"), std::string::npos);
    EXPECT_NE(other.out.find("===  END OF LOG  ==="), std::string::npos);

    // The owner's name in capitals: the daemon goes on (and here finds no serial port).
    std::ofstream("/quorin/etc/rs232") << "REF244\r\n";
    testsupport::RunResult owner = runFader({"-l", "/quorin/log/fader-test.log"});
    EXPECT_EQ(owner.status, 1);
    std::string log = readFile("/quorin/log/fader-test.log");
    EXPECT_EQ(log.find("does not own"), std::string::npos);
    EXPECT_NE(log.find("app_open_tty(): Can't open serial port '/dev/ttyS1'"), std::string::npos) << log;
}

}  // namespace
