// The worker function in the test's process: its start-up, the status words of the input
// ring, the configuration files watched while it runs and the keyboard.
#include "worker_harness.h"

#include "MediaStreams/CircularBuffer.h"
#include "feedrunner_paths.h"

#include <gtest/gtest.h>

#include <memory>

using namespace feedrunner;

namespace {

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override { makeApplianceDirs(); }

    // The input ring, created here as its writer would.
    CCircularBuffer ring;
    void createRing(int key = RING_KEY_INPUT)
    {
        ASSERT_EQ(ring.init(INPUT_RING_CAPACITY, key, true, INPUT_RING_BLOCK_SIZE), 0);
        ring.setWriterActive(0);
    }
};

bool waitForWord(CCircularBuffer &ring, uint32_t value)
{
    for (int i = 0; i < 1000 && ring.writerActive() != value; ++i)
        usleep(10000);
    return ring.writerActive() == value;
}

}  // namespace

TEST_F(WorkerTest, WrongParametersEndTheWorkerAtOnce)
{
    for (std::vector<std::string> args : {std::vector<std::string>{"-x"}, {"-f", "3", "-i"}, {"-udp", "-F"}}) {
        unlink(STREAMER_PID_FILE);
        WorkerRun run(args);
        ASSERT_TRUE(run.join()) << args[0];
        EXPECT_NE(run.log().find("[INFO ]: Wrong input parameters.\n"), std::string::npos);
        EXPECT_EQ(run.log().find("Tavix Labs"), std::string::npos) << "no banner";
        EXPECT_NE(access(STREAMER_PID_FILE, F_OK), 0);
        EXPECT_EQ(run.log().find("-udp parameter detected") != std::string::npos, args[0] == "-udp");
    }
}

TEST_F(WorkerTest, StatusWordsOfTheInputRing)
{
    createRing();
    WorkerRun run({"-ca", "mine.aif"});
    ASSERT_TRUE(run.waitFor("Connecting to read input circular buffer id 1235"));
    ASSERT_TRUE(run.waitFor("Live capture audio input parameters detected."));
    std::string log = run.log();
    // Process id, banner, the capture hint for a name other than the default.
    EXPECT_EQ(slurp(STREAMER_PID_FILE), std::to_string(getpid()));
    struct stat st;
    ASSERT_EQ(stat(STREAMER_PID_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const std::string rule(71, '#');
    EXPECT_NE(log.find("[INFO ]: " + rule + "\n"), std::string::npos);
    EXPECT_NE(log.find("[INFO ]: Tavix Labs Software Version 3.2.31-0 (MPEG_Courier version 1.3.25)\n"),
              std::string::npos);
    EXPECT_NE(log.find("[INFO ]: Live capture audio input parameters detected. Press 'a' then enter to start audio "
                       "capture.\n"),
              std::string::npos);
    EXPECT_EQ(log.find("Live capture video"), std::string::npos);

    // The output rings as a clip leaves them (status 1); a stop ends the clip for the frame
    // server as well.
    CCircularBuffer data, headers;
    ASSERT_EQ(data.init(AV_DATA_RING_CAPACITY, RING_KEY_AV_DATA, false, AV_DATA_RING_BLOCK_SIZE), 0);
    ASSERT_EQ(headers.init(AV_HEADER_RING_CAPACITY, RING_KEY_AV_HEADERS, false, AV_HEADER_RING_BLOCK_SIZE), 0);
    data.setStatus(1);
    headers.setStatus(1);

    // 3: one stop, and the word is written back to 0.
    ring.setWriterActive(3);
    ASSERT_TRUE(waitForWord(ring, 0));
    ASSERT_TRUE(run.waitFor("0 frames processed."));
    usleep(200000);
    log = run.log();
    EXPECT_EQ(countOf(log, "Stop capture (or stream has changed) status received"), 1u);
    EXPECT_EQ(countOf(log, "End of stream..."), 1u);
    EXPECT_EQ(countOf(log, "Idle status received"), 0u) << "the worker was idle already";
    EXPECT_EQ(data.header()->status, 0u);
    EXPECT_EQ(headers.header()->status, 0u);
    EXPECT_EQ(countOf(log, "Sync lost."), 0u);

    // 2: the stop repeats while it stays, at the idle pace, and the word stays.
    data.setStatus(1);
    headers.setStatus(1);
    const size_t before = countOf(log, "Stop capture");
    ring.setWriterActive(2);
    ASSERT_TRUE(run.waitFor("Stop capture", 20, before + 3));
    usleep(300000);
    const size_t repeats = countOf(run.log(), "Stop capture") - before;
    EXPECT_LT(repeats, 100u) << "status 2 must not spin";
    EXPECT_EQ(ring.writerActive(), 2u);
    EXPECT_EQ(data.header()->status, 0u);
    EXPECT_EQ(headers.header()->status, 0u);
    EXPECT_EQ(countOf(run.log(), "Sync lost."), 0u);

    ring.setWriterActive(7);
    ASSERT_TRUE(run.waitFor("Unknown status 7"));

    ring.setWriterActive(uint32_t(-1));
    ASSERT_TRUE(run.join());
    log = run.log();
    const size_t quit = log.find("Quit status received");
    ASSERT_NE(quit, std::string::npos);
    const size_t application = log.find("Quit application status received", quit);
    const size_t end = log.find("End of stream...", application);
    const size_t added = log.find("0 frames added.", end);
    EXPECT_NE(log.find("Quit Application...", added), std::string::npos);
    EXPECT_NE(added, std::string::npos);
}

TEST_F(WorkerTest, ARecreatedInputRingIsFollowed)
{
    // The ring's writer removes its ring when it ends and makes a new one when it starts
    // again; the worker follows it to the new segment, whichever comes first.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-udp"}}) {
        const int key = args.empty() ? RING_KEY_INPUT : RING_KEY_UDP_INPUT;
        const std::string connecting = "Connecting to read input circular buffer id " + std::to_string(key);
        auto writer = std::make_unique<CCircularBuffer>();
        ASSERT_EQ(writer->init(INPUT_RING_CAPACITY, key, true, INPUT_RING_BLOCK_SIZE), 0);
        WorkerRun run(args);
        ASSERT_TRUE(run.waitFor(connecting));

        // Ended: the worker attaches a segment under the key again, which the writer, started
        // again, takes over as its creator. It acknowledges a stop there.
        const int first = writer->segmentId();
        writer.reset();
        ASSERT_TRUE(run.waitFor(connecting, 20, 2));
        writer = std::make_unique<CCircularBuffer>();
        ASSERT_EQ(writer->init(INPUT_RING_CAPACITY, key, true, INPUT_RING_BLOCK_SIZE), 0);
        EXPECT_NE(writer->segmentId(), first);
        writer->setWriterActive(3);
        for (int i = 0; i < 1000 && writer->writerActive() != 0; ++i)
            usleep(10000);
        EXPECT_EQ(writer->writerActive(), 0u);

        // Removed and made anew at once: the key names another segment.
        writer.reset();
        writer = std::make_unique<CCircularBuffer>();
        ASSERT_EQ(writer->init(INPUT_RING_CAPACITY, key, true, INPUT_RING_BLOCK_SIZE), 0);
        writer->setWriterActive(3);
        for (int i = 0; i < 1000 && writer->writerActive() != 0; ++i)
            usleep(10000);
        EXPECT_EQ(writer->writerActive(), 0u);

        // The last word of a removed ring still counts: a quit left there ends the worker
        // although a new ring is there already.
        writer->setWriterActive(uint32_t(-1));
        writer.reset();
        writer = std::make_unique<CCircularBuffer>();
        ASSERT_EQ(writer->init(INPUT_RING_CAPACITY, key, true, INPUT_RING_BLOCK_SIZE), 0);
        ASSERT_TRUE(run.join());
        EXPECT_NE(run.log().find("Quit status received"), std::string::npos);
    }
}

TEST_F(WorkerTest, UdpSelectsTheReceiversRing)
{
    createRing(RING_KEY_UDP_INPUT);
    ring.setWriterActive(uint32_t(-1));
    WorkerRun run({"-udp"});
    ASSERT_TRUE(run.join());
    const std::string log = run.log();
    EXPECT_NE(log.find("-udp parameter detected: Multicast source enabled."), std::string::npos);
    EXPECT_NE(log.find("Connecting to read input circular buffer id 1230"), std::string::npos);
    EXPECT_NE(log.find("Quit status received"), std::string::npos);
}

TEST_F(WorkerTest, KeyboardQuitEndsTheWorker)
{
    createRing();
    WorkerRun run({});
    ASSERT_TRUE(run.waitFor("Connecting to read input circular buffer"));
    run.key('x');
    run.key('q');
    ASSERT_TRUE(run.join());
    EXPECT_NE(run.log().find("Quit Application..."), std::string::npos);
}

// The configuration files, looked at every few seconds; one run pays that wait once.
TEST_F(WorkerTest, ChangedFilesForceResynchronisation)
{
    const time_t past = time(nullptr) - 100;
    mkdir("/quorin/etc/conf/feeds/out/3", 0755);
    const std::string properties = "/quorin/etc/conf/feeds/out/3/properties.xml";
    putFile(properties,
            "<Feeds><OutputFeed><properties><inputFeedId>7</inputFeedId><pidFilterList>"
            "<pidFilter><type>Video</type><pid>256</pid></pidFilter>"
            "</pidFilterList></properties></OutputFeed></Feeds>",
            past);
    putFile(AUDIO_DELAY_FILE, "2\n", past);
    putFile(DISCARD_PCM_PAD_FILE, "0\n", past);
    WorkerRun live({"-F", "3", "-timer", "0"});
    ASSERT_TRUE(live.waitFor("##### Feed Output source id: 3."));
    EXPECT_TRUE(live.waitFor("Audio delay detected and set to 2 frame(s)"));
    putFile(AUDIO_DELAY_FILE, "-3\n", past + 10);
    putFile(DISCARD_PCM_PAD_FILE, "1\n", past + 10);
    putFile("/quorin/etc/conf/audio_select.pid", "68\n", past + 10);
    putFile(properties,
            "<Feeds><OutputFeed><properties><inputFeedId>7</inputFeedId><pidFilterList>"
            "<pidFilter><type>Video</type><pid>300</pid></pidFilter>"
            "</pidFilterList></properties></OutputFeed></Feeds>",
            past + 10);
    EXPECT_TRUE(live.waitFor("Detected audio_delay modification."));
    EXPECT_TRUE(live.waitFor("Audio delay detected and set to -3 frame(s)"));
    EXPECT_TRUE(live.waitFor("Feed configuration changed; Forcing re-sync."));
    EXPECT_TRUE(live.waitFor("Audio or video stream selection changed; Forcing re-sync."));
    EXPECT_TRUE(live.waitFor("discard_pcm_audio_channel_pad parameter has changed. Forcing re-sync."));
    EXPECT_EQ(OutputFeedConfig::instance().value(1), 300);

    // The watched delay file removed: the delay goes back to 0.
    unlink(AUDIO_DELAY_FILE);
    EXPECT_TRUE(live.waitFor("Audio delay reseted to 0 frame"));
    EXPECT_EQ(countOf(live.log(), "Detected audio_delay modification."), 2u);
    live.key('q');
    ASSERT_TRUE(live.join());
}

TEST(WorkerPidFilter, ConfiguredPidsInRangePass)
{
    makeApplianceDirs();
    mkdir("/quorin/etc/conf/feeds/out/4", 0755);
    putFile("/quorin/etc/conf/feeds/out/4/properties.xml",
            "<Feeds><OutputFeed><properties><inputFeedId>7</inputFeedId><pidFilterList>"
            "<pidFilter><type>Video</type><pid>256</pid></pidFilter>"
            "<pidFilter><type>Audio</type><pid>68</pid></pidFilter>"
            "<pidFilter><type>Subtitle</type><pid>9000</pid></pidFilter>"
            "<pidFilter><type>PSI</type><pid>17</pid></pidFilter>"
            "</pidFilterList></properties></OutputFeed></Feeds>");
    OutputFeedConfig::instance().clear();
    OutputFeedConfig::instance().setOutputFeedId(4);
    TSS_T *splitter = tss_create();
    tss_select_pid(splitter, 500);  // cleared first
    selectConfiguredPids(splitter);
    std::vector<unsigned> passing;
    for (unsigned pid = 0; pid < TSS_PID_COUNT; ++pid)
        if (splitter->pid_table[pid] & TSS_PID_PASS)
            passing.push_back(pid);
    EXPECT_EQ(passing, (std::vector<unsigned>{0, 17, 68, 256}));
    tss_delete(splitter);
    OutputFeedConfig::instance().clear();
}
