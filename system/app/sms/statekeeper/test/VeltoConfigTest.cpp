// The room-configuration proposal against engine-sim in each of its modes.
#include <atomic>

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>

#include "StoreFixture.h"
#include "VeltoConfigManager.h"

namespace sktest {
namespace {

// Runs VeltoConfigManager inside the test process against an engine-sim child process and checks
// what it proposes, logs and leaves in the stored file. A typical test picks the simulator's
// behaviour by arguments, waits until it is ready, starts the manager and waits for its callback,
// which raises a shared counter. The results are then read from the simulator's output, the
// manager's log file and the data directory. The last test runs the server program instead and
// listens on the bus.
const std::string STORED = "/quorin/kq/data/velto_config.xml";
const std::string MANAGER_LOG = "/tmp/velto.log";
const std::string SIM_LOG = "/tmp/engine-sim.log";
// Eleven periods without an answer, the longest run of retries here, pass in about 1.1 seconds.
const boost::posix_time::time_duration SHORT_PERIOD = boost::posix_time::milliseconds(100);

class StateKeeperVeltoConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeDataDirectory();
        writeFile(STORED, "<velto>stored</velto>\n");
        // Level, logger name and message without a time, so that a test can search for a fixed
        // line.
        log4cxx::LayoutPtr layout(new log4cxx::PatternLayout("%p %c - %m%n"));
        // The false turns appending off: lines of an earlier test would spoil the exact counts of
        // logCount.
        log4cxx::AppenderPtr appender(new log4cxx::FileAppender(layout, MANAGER_LOG, false));
        log4cxx::BasicConfigurator::configure(appender);
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getDebug());
    }

    void TearDown() override
    {
        // The manager stops first, while the simulator, the logging and the counter raised by its
        // callback still exist.
        if (manager)
            manager->stop();
        sim.reset();
        log4cxx::LogManager::resetConfiguration();
    }

    static void makeDataDirectory()
    {
        // Parents come first because mkdir makes one level at a time. For a directory that is
        // already there the call just fails, and the result is ignored.
        for (const char* d : {"/quorin", "/quorin/kq", "/quorin/kq/data"})
            mkdir(d, 0755);
    }

    void startSim(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {ENGINE_SIM_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        sim.reset(new ChildProcess(argv, SIM_LOG));
        // A proposal sent before the simulator listens would go unanswered and cause a retry,
        // which would upset the exact proposal counts.
        ASSERT_TRUE(sim->waitForOutput("engine-sim: ready", scaledMs(5000)));
    }

    void startManager(boost::posix_time::time_duration period)
    {
        manager.reset(new persistence::VeltoConfigManager(period));
        manager->setVeltoInitializedCallback([this]() { ++calls; });
        manager->start();
    }

    // Waits until the callback has run once; the seconds that took.
    double waitSettled(int timeoutMs)
    {
        const auto begin = Clock::now();
        // Running out of time is not a failure here: the result is then about timeoutMs, and the
        // tests check calls themselves.
        while (calls == 0 && Clock::now() - begin < std::chrono::milliseconds(timeoutMs))
            sleepMs(10);
        return std::chrono::duration<double>(Clock::now() - begin).count();
    }

    size_t logCount(const std::string& text) const
    {
        const std::string log = readFile(MANAGER_LOG);
        size_t n = 0;
        // Matches are plain substrings, so callers end a number with a newline to tell attempt #1
        // from attempt #10.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    std::unique_ptr<ChildProcess> sim;
    boost::shared_ptr<persistence::VeltoConfigManager> manager;
    // Atomic because the callback may run on another thread while waitSettled polls the value.
    std::atomic<int> calls{0};
};

TEST_F(StateKeeperVeltoConfigTest, AcceptedAndAppliedWithTheRealPeriod)
{
    startSim({"--answer", "accept"});
    startManager(boost::posix_time::seconds(8));
    // With a period of 8 s, settling in under 4 s must come from the simulator's answers and not
    // from a wait that ran out.
    EXPECT_LT(waitSettled(5000), 4.0);
    // Leaves time for an unwanted second callback or proposal to show before the counts are read.
    sleepMs(200);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(1u, sim->count("engine-sim: proposal"));
    EXPECT_EQ(1u, logCount("INFO Thread.VeltoConfigManager - Velto Config has been validated."));
    EXPECT_EQ(1u, logCount("INFO Thread.VeltoConfigManager - Velto Config has been applied."));
    EXPECT_EQ(0u, logCount("Copying"));
    EXPECT_EQ("<velto>stored</velto>\n", readFile(STORED));
}

TEST_F(StateKeeperVeltoConfigTest, SilentRendererGetsElevenProposalsThenTimesOut)
{
    startSim({"--answer", "silent"});
    startManager(SHORT_PERIOD);
    waitSettled(10000);
    // Three more periods, in which a twelfth proposal would show.
    sleepMs(300);
    EXPECT_EQ(1, calls);
    // The first proposal and ten retries.
    EXPECT_EQ(11u, sim->count("engine-sim: proposal"));
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(1u, logCount("WARN Thread.VeltoConfigManager - Retry proposing velto configuration attempt #" +
                               std::to_string(i) + "\n"));
    EXPECT_EQ(1u, logCount("Proposing Velto configuration timed out - Using default configuration"));
    // Every proposal carries a fresh UUID.
    std::set<std::string> uuids;
    std::istringstream lines(sim->output());
    // The 41 characters are the 5 of "uuid=" and the 36 of a UUID as text. The set drops repeats,
    // so eleven entries mean eleven different UUIDs.
    for (std::string line; std::getline(lines, line);)
        if (line.find("proposal") != std::string::npos)
            uuids.insert(line.substr(line.find("uuid="), 41));
    EXPECT_EQ(11u, uuids.size());
}

TEST_F(StateKeeperVeltoConfigTest, RetriesUntilTheRendererAnswers)
{
    // The first proposal and retries #1 and #2 are ignored. Retry #3 is the fourth proposal and
    // gets the answer, so attempt #4 must not appear.
    startSim({"--answer", "accept", "--ignore-first", "3"});
    startManager(SHORT_PERIOD);
    waitSettled(10000);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(4u, sim->count("engine-sim: proposal"));
    EXPECT_EQ(1u, logCount("attempt #3\n"));
    EXPECT_EQ(0u, logCount("attempt #4\n"));
    EXPECT_EQ(1u, logCount("Velto Config has been applied."));
}

TEST_F(StateKeeperVeltoConfigTest, RejectedProposalIsNotRetried)
{
    startSim({"--answer", "reject", "--reject-code", "6"});
    startManager(SHORT_PERIOD);
    waitSettled(5000);
    // Five periods, enough for a retry to show if a rejection led to one.
    sleepMs(500);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(1u, sim->count("engine-sim: proposal"));
    EXPECT_EQ(1u, logCount("ERROR Thread.VeltoConfigManager - Velto Config is invalid. Reason: XML Validation Failed\n"));
    EXPECT_EQ(1u, logCount("WARN Thread.VeltoConfigManager - Using default configuration due to invalid velto config"));
}

TEST_F(StateKeeperVeltoConfigTest, AcceptedButNeverAppliedWaitsFivePeriods)
{
    startSim({"--answer", "accept-no-apply"});
    startManager(SHORT_PERIOD);
    waitSettled(10000);
    sleepMs(300);
    EXPECT_EQ(1, calls);
    // While the manager waits for an accepted configuration to be applied, it must not propose
    // again.
    EXPECT_EQ(1u, sim->count("engine-sim: proposal"));
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(1u, logCount("Waiting for velto configuration to be applied - attempt #" + std::to_string(i) + "\n"));
    EXPECT_EQ(1u, logCount("ERROR Thread.VeltoConfigManager - Applying velto configuration timed out."));
}

TEST_F(StateKeeperVeltoConfigTest, MissingStoredFileSettlesAtOnceWithoutProposal)
{
    std::remove(STORED.c_str());
    startSim({"--answer", "accept"});
    manager.reset(new persistence::VeltoConfigManager(SHORT_PERIOD));
    manager->start();
    // No callback is set yet, so waitSettled has nothing to watch. The pause lets the manager find
    // the file missing and settle.
    sleepMs(300);
    // Settled before the callback is set: it runs at once, on this thread.
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id caller;
    manager->setVeltoInitializedCallback([&]() { caller = std::this_thread::get_id(); ++calls; });
    // Checked without waiting: the callback must have run before setVeltoInitializedCallback
    // returned.
    EXPECT_EQ(1, calls);
    EXPECT_EQ(self, caller);
    EXPECT_EQ(0u, sim->count("engine-sim: proposal"));
    EXPECT_EQ(1u, logCount("WARN Thread.VeltoConfigManager - Velto config file: " + STORED + " does not exist."));
}

TEST_F(StateKeeperVeltoConfigTest, ForeignChangeReplacesTheStoredFile)
{
    writeFile("/tmp/uploaded.xml", "<velto>uploaded</velto>\n");
    startSim({"--answer", "accept", "--foreign-uuid", "11111111-2222-3333-4444-555555555555", "--foreign-path",
              "/tmp/uploaded.xml"});
    startManager(SHORT_PERIOD);
    waitSettled(5000);
    EXPECT_EQ(1, calls);
    // Read right after the callback, so the copy has to be complete before the manager calls back.
    EXPECT_EQ("<velto>uploaded</velto>\n", readFile(STORED));
    EXPECT_EQ(1u, logCount("INFO Thread.VeltoConfigManager - Copying /tmp/uploaded.xml to " + STORED));
    // Nothing but the stored file is left in its directory.
    EXPECT_EQ(1u, countFiles("/quorin/kq/data/"));
}

TEST_F(StateKeeperVeltoConfigTest, ForeignChangeOfAMissingFileLeavesTheStoredFile)
{
    // The test never creates /tmp/gone.xml. The manager must still settle, and must not empty the
    // stored file while trying to copy.
    startSim({"--answer", "accept", "--foreign-uuid", "11111111-2222-3333-4444-555555555555", "--foreign-path",
              "/tmp/gone.xml"});
    startManager(SHORT_PERIOD);
    waitSettled(5000);
    EXPECT_EQ(1, calls);
    EXPECT_EQ("<velto>stored</velto>\n", readFile(STORED));
    EXPECT_EQ(1u, countFiles("/quorin/kq/data/"));
}

// A peer naming something that is no room configuration: the stored file stays, and the
// manager neither waits on it nor copies a content file into the data directory.
TEST_F(StateKeeperVeltoConfigTest, ForeignChangeOfNoConfigurationLeavesTheStoredFile)
{
    writeFile("/tmp/content.mxf", "");
    // Extending an empty file gives 100 MiB that read as zeros, without writing them.
    ASSERT_EQ(0, ::truncate("/tmp/content.mxf", 100 * 1024 * 1024));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
    // /dev/zero, in the list below, never reaches an end.
    ASSERT_EQ(0, ::mkfifo("/tmp/fifo.xml", 0600));
    for (const std::string path : {"/tmp/content.mxf", "/tmp/fifo.xml", "/dev/zero", "/tmp"}) {
        SCOPED_TRACE(path);
        // The manager of the round before is already stopped, so no late callback can raise the
        // counter after this reset.
        calls = 0;
        startSim({"--answer", "accept", "--foreign-uuid", "11111111-2222-3333-4444-555555555555", "--foreign-path",
                  path});
        startManager(SHORT_PERIOD);
        waitSettled(5000);
        EXPECT_EQ(1, calls);
        EXPECT_EQ("<velto>stored</velto>\n", readFile(STORED));
        EXPECT_EQ(1u, countFiles("/quorin/kq/data/"));
        manager->stop();
        manager.reset();
        sim.reset();
    }
}

TEST_F(StateKeeperVeltoConfigTest, ValidationResultTexts)
{
    using ipc::getVeltoConfigValidationResultCodeString;
    EXPECT_EQ("Unknown", getVeltoConfigValidationResultCodeString(ipc::VELTOCONFIGVALIDATIONRESULTCODE_UNKNOWN));
    EXPECT_EQ("Valid", getVeltoConfigValidationResultCodeString(ipc::VELTOCONFIGVALIDATIONRESULTCODE_VALID));
    EXPECT_EQ("Invalid File", getVeltoConfigValidationResultCodeString(ipc::VELTOCONFIGVALIDATIONRESULTCODE_INVALID_FILE));
    EXPECT_EQ("XML Validation Failed",
              getVeltoConfigValidationResultCodeString(ipc::VELTOCONFIGVALIDATIONRESULTCODE_XML_VALIDATION_FAILED));
    EXPECT_EQ("", getVeltoConfigValidationResultCodeString(static_cast<ipc::VeltoConfigValidationResultCode>(3)));
}

// The whole server against the renderer: ready only once the proposal is settled.
TEST_F(StateKeeperVeltoConfigTest, ServerAnnouncesReadyOnceTheConfigurationIsApplied)
{
    startSim({"--answer", "accept"});
    // The probe joins the bus before the server starts, so that it cannot miss an early status
    // message.
    BusProbe probe;
    ChildProcess keeper({STATEKEEPER_BIN}, LOG);
    ipc::SystemParametersMessage_10 status;
    // Without a filter, waitFor takes the first status message. One sent earlier with another
    // status would therefore fail the next check.
    ASSERT_TRUE(probe.waitFor<ipc::SystemParametersMessage_10>(status, 20000));
    EXPECT_EQ(ipc::SYSTEMPARAMETERSSTATUSCODE_INITIALIZED, status.status);
    EXPECT_EQ(1u, sim->count("engine-sim: proposal"));
    // Here the manager runs in the child process, so its lines are in the server's output and not
    // in MANAGER_LOG.
    EXPECT_NE(std::string::npos, keeper.output().find("Velto Config has been applied."));
}

}  // namespace
}  // namespace sktest
