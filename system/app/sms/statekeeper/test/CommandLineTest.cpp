// The command line and logging set-up of the real statekeeper binary.
#include "StoreFixture.h"

namespace sktest {
namespace {

// The checks compare the whole standard output with this text plus one more newline, so a change
// to an option's wording or spacing must be made here as well.
const std::string DESCRIPTION =
    "State Keeper options:\n"
    "  --help                display help\n"
    "  --log_config arg      specify the log4cxx XML configuration file\n";

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

RunResult runKeeper(const std::vector<std::string>& args)
{
    // The shell takes the binary as $0 and the options as "$@", so no option is split or expanded.
    // With exec the binary replaces the shell in the same process, so the status that comes back
    // is the binary's own.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/tmp/err.txt", STATEKEEPER_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, "/tmp/out.txt");
    // Both files are read only after this wait, since a running child could still be writing them.
    const int status = child.wait(10000);
    return {status, readFile("/tmp/out.txt"), readFile("/tmp/err.txt")};
}

TEST(StateKeeperCommandLineTest, HelpAndBadOptionsPrintTheDescriptionAndExitWith255)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--help"}, ""},
        {{"--help", "--log_config=/tmp/none.xml"}, ""},
        {{"--bogus"}, "error parsing command line: unrecognised option '--bogus'\n"},
        {{"--log_config"}, "error parsing command line: the required argument for option '--log_config' is missing\n"},
    };
    for (const Case& c : cases) {
        // Needs at least one argument in each case.
        SCOPED_TRACE(c.args[0]);
        const RunResult run = runKeeper(c.args);
        EXPECT_EQ(255, run.status);
        EXPECT_EQ(DESCRIPTION + "\n", run.out);
        EXPECT_EQ(c.err, run.err);
    }
    // Neither help nor an error creates the server.
    EXPECT_FALSE(fileExists(PING));
}

TEST(StateKeeperCommandLineTest, MissingLogConfigurationLogsToTheConsoleAtInfo)
{
    ChildProcess keeper({STATEKEEPER_BIN, "--log_config", "/tmp/missing.xml"}, LOG);
    ASSERT_TRUE(keeper.waitForOutput("Persistence is ready", START_TIMEOUT_MS)) << keeper.output();
    const std::string out = keeper.output();
    EXPECT_NE(std::string::npos, out.find("] INFO Thread.StateKeeper - --- StateKeeper started --- \n")) << out;
    EXPECT_EQ(std::string::npos, out.find("DEBUG"));
}

TEST(StateKeeperCommandLineTest, LogConfigurationFileIsUsedByDefaultAndByOption)
{
    // An existing directory makes mkdir fail, which does not matter here, so the result is not
    // looked at.
    mkdir("/usr/local/etc", 0755);
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
        "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
        "  <appender name=\"file\" class=\"org.apache.log4j.FileAppender\">\n"
        "    <param name=\"File\" value=\"@FILE@\"/>\n"
        "    <layout class=\"org.apache.log4j.PatternLayout\"><param name=\"ConversionPattern\" value=\"%p %c %m%n\"/></layout>\n"
        "  </appender>\n"
        "  <root><priority value=\"debug\"/><appender-ref ref=\"file\"/></root>\n"
        "</log4j:configuration>\n";
    // The first round passes no option and relies on the default path; the second names its file
    // by option.
    for (const std::string& path : {std::string("/usr/local/etc/log4cxx_statekeeper.xml"), std::string("/tmp/chosen.xml")}) {
        SCOPED_TRACE(path);
        // Each round logs to its own file, so the second cannot pass on lines that the first one
        // wrote.
        const std::string logFile = path + ".log";
        std::string content = xml;
        content.replace(content.find("@FILE@"), 6, logFile);
        writeFile(path, content);
        std::vector<std::string> argv = {STATEKEEPER_BIN};
        if (path == "/tmp/chosen.xml")
            argv.push_back("--log_config=" + path);
        ChildProcess keeper(argv, LOG);
        // The configuration sends the log to a file, so the test polls that file instead of the
        // captured output. On a timeout the loop just ends and the checks below fail, showing the
        // log.
        const auto deadline = Clock::now() + std::chrono::milliseconds(START_TIMEOUT_MS);
        while (readFile(logFile).find("Persistence is ready") == std::string::npos && Clock::now() < deadline)
            sleepMs(50);
        const std::string log = readFile(logFile);
        EXPECT_NE(std::string::npos, log.find("DEBUG Thread.StateKeeper Restoring parameters from ping directory...")) << log;
        EXPECT_NE(std::string::npos, log.find("INFO Thread.StateKeeper Persistence is ready")) << log;
        keeper.stop();
        // Left in place, the default file would still be there in the second round and for later
        // tests.
        std::remove("/usr/local/etc/log4cxx_statekeeper.xml");
    }
}

TEST(StateKeeperCommandLineTest, UncheckableLogConfigurationPathFallsBackToTheConsole)
{
    // A link to itself makes a lookup through it fail with ELOOP, which leaves open whether the
    // file exists, unlike the plainly absent file in the test above.
    symlink("/tmp/loop", "/tmp/loop");
    ChildProcess keeper({STATEKEEPER_BIN, "--log_config", "/tmp/loop/log.xml"}, LOG);
    ASSERT_TRUE(keeper.waitForOutput("Persistence is ready", START_TIMEOUT_MS)) << keeper.output();
    EXPECT_NE(std::string::npos, keeper.output().find("WARN root - Cannot check the log configuration /tmp/loop/log.xml"))
        << keeper.output();
}

}  // namespace
}  // namespace sktest
