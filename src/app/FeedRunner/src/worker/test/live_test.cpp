// FeedRunner end to end on live inputs: the input ring with its status words, the stream
// receiver's ring with configuration files changed while it plays, and an input feed of
// 204-byte packets read through the PID filter of the output feed's configuration.
#include "live_harness.h"

#include "MediaStreams/CircularBuffer.h"
#include "feedrunner_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

using namespace feedrunner;

namespace {

const char *const CLIP = "mpeg2_1080i25_ac3";
constexpr double CLIP_SECONDS = 12;

std::vector<unsigned char> readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The clip's bytes per second, times speed.
std::string rate(const std::string &path, double speed)
{
    return std::to_string((long long)(double(readAll(path).size()) / CLIP_SECONDS * speed));
}

// Writes data into the ring as the stream receiver does, paced to bytesPerSecond.
void playInto(CCircularBuffer &ring, const std::vector<unsigned char> &data, double bytesPerSecond)
{
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < data.size(); at += 1316) {
        ring.write(data.data() + at, std::min<size_t>(1316, data.size() - at), true);
        const auto due = start + std::chrono::duration<double>(double(at) / bytesPerSecond);
        std::this_thread::sleep_until(due);
    }
}

// The frame checker's verdict: every check passed and every picture equals the source's.
void expectExactFrames(const std::string &summary, size_t minClips)
{
    EXPECT_NE(summary.find("\nok\n"), std::string::npos) << summary.substr(summary.size() > 3000 ? summary.size() - 3000 : 0);
    size_t at = summary.find("\nframes ");
    ASSERT_NE(at, std::string::npos);
    unsigned long long frames = 0, clips = 0;
    sscanf(summary.c_str() + at, "\nframes %llu clips %llu", &frames, &clips);
    EXPECT_GT(frames, 0u);
    EXPECT_GE(clips, minClips);
    char equal[96];
    snprintf(equal, sizeof equal, "video: %llu of %llu pictures equal to the reference", frames, frames);
    EXPECT_NE(summary.find(equal), std::string::npos);
}

// The output feed 3 of the live tests: input feed 7 through the clip's PIDs.
void configureOutputFeed3()
{
    mkdir("/quorin/etc/conf/feeds/out/3", 0755);
    putFile("/quorin/etc/conf/feeds/out/3/properties.xml",
            "<Feeds><OutputFeed><properties><inputFeedId>7</inputFeedId><pidFilterList>"
            "<pidFilter><type>Video</type><pid>256</pid></pidFilter>"
            "<pidFilter><type>Audio</type><pid>257</pid></pidFilter>"
            "<pidFilter><type>PSI</type><pid>4096</pid></pidFilter>"
            "</pidFilterList></properties></OutputFeed></Feeds>",
            time(nullptr) - 100);
}

unsigned long long clipsOf(const std::string &summary)
{
    unsigned long long frames = 0, clips = 0;
    size_t at = summary.find("\nframes ");
    if (at != std::string::npos)
        sscanf(summary.c_str() + at, "\nframes %llu clips %llu", &frames, &clips);
    return clips;
}

// Writer options for pauses at random points of a stream of bytes: one shorter than a
// second, one of one to three seconds and one of four to five seconds (past the player's
// read limit of 3.5 s), in a random order and apart. The seed is printed; LIVE_TEST_SEED
// set to it places the pauses again.
std::vector<std::string> randomPauses(size_t bytes)
{
    const char *fixed = getenv("LIVE_TEST_SEED");  // to run a reported seed again
    const unsigned seed = fixed ? unsigned(strtoul(fixed, nullptr, 10)) : std::random_device{}();
    printf("pauses from seed %u\n", seed);
    std::mt19937 random(seed);
    std::vector<long long> lengths{500 + (long long)(random() % 500), 1000 + (long long)(random() % 2000),
                                   4000 + (long long)(random() % 1000)};
    std::shuffle(lengths.begin(), lengths.end(), random);
    // In the first 70 % of the stream, so that a new clip follows the last.
    const size_t slot = bytes * 7 / 10 / lengths.size();
    std::vector<std::string> options;
    for (size_t k = 0; k < lengths.size(); ++k) {
        const size_t at = slot * k + slot / 8 + random() % (slot * 3 / 4);
        options.insert(options.end(), {"-p", std::to_string(at) + ":" + std::to_string(lengths[k])});
        printf("  pause of %lld ms at byte %zu\n", lengths[k], at);
    }
    return options;
}

class LiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeApplianceDirs();
        unlink(STREAMER_LOG);
    }
    void TearDown() override { killProgram(); }
    FrameChecker checker;
};

}  // namespace

TEST_F(LiveTest, RingStatusStartsStopsRestartsIdlesAndQuits)
{
    // Attached first, so that this test keeps the segment the writer fills and then removes.
    CCircularBuffer ring;
    ASSERT_EQ(ring.init(INPUT_RING_CAPACITY, RING_KEY_INPUT, false, INPUT_RING_BLOCK_SIZE), 0);
    checker.start({"-C", "--compare-video", media(CLIP) + ".video"});
    startDaemon({});
    ASSERT_GT(waitWorker(), 0);
    ASSERT_TRUE(waitStreamerLog("Connecting to read input circular buffer id 1235"));

    // Start on 1; the writer ends with 3 and waits for the player's 0.
    const std::string clip = media(CLIP) + ".ts";
    Child writer = spawn({RING_WRITER, "-r", rate(clip, 3), "-s", "3", clip}, "/tmp/ring-writer.out");
    // The writer waits 10 s for the 0; the player first waits out its read of the stream's
    // last bytes, which a loaded machine can stretch beyond that.
    finish(writer, 60);
    ASSERT_TRUE(waitStreamerLog("frames processed.", 60));
    EXPECT_GT(checker.frames(), 0u);
    const size_t firstRun = checker.frames();
    usleep(300000);
    std::string log = streamerLog();
    EXPECT_EQ(countOf(log, "Start capture status received"), 1u);
    EXPECT_EQ(countOf(log, "Stop capture (or stream has changed) status received"), 1u);
    EXPECT_EQ(ring.writerActive(), 0u);

    // The writer removed its ring when it ended; started again, it makes a new one, which
    // the worker follows. The next 1 restarts it as a new clip; -1 ends the worker.
    CCircularBuffer again;
    ASSERT_EQ(again.init(INPUT_RING_CAPACITY, RING_KEY_INPUT, true, INPUT_RING_BLOCK_SIZE), 0);
    again.setWriterActive(1);
    std::vector<unsigned char> data = readAll(clip);
    data.resize(data.size() / 2 / 188 * 188);
    // Real time, so that the stream still flows when the status turns 0: idle, once.
    std::thread player([&] { playInto(again, data, double(data.size()) / (CLIP_SECONDS / 2)); });
    EXPECT_TRUE(checker.waitFrames(firstRun + 1));
    again.setWriterActive(0);
    EXPECT_TRUE(waitStreamerLog("Idle status received", 60));
    player.join();
    again.setWriterActive(uint32_t(-1));
    ASSERT_TRUE(waitStreamerLog("Quit Application...", 60));
    log = streamerLog();
    // The restart may first meet the times of the stream played before and detect again.
    EXPECT_GE(countOf(log, "Start capture status received"), 2u);
    EXPECT_NE(log.find("Quit status received"), std::string::npos);
    EXPECT_NE(log.find("Quit application status received"), std::string::npos);
    EXPECT_EQ(countOf(log, "Stop capture (or stream has changed) status received"), 1u);
    EXPECT_EQ(countOf(log, "Idle status received"), 1u);
    EXPECT_EQ(checker.stop(), 0);
    expectExactFrames(checker.output(), 2);
}

TEST_F(LiveTest, UdpRingWithFilesChangedWhilePlaying)
{
    putFile(AUDIO_DELAY_FILE, "0\n", time(nullptr) - 100);
    checker.start({"-C", "--compare-video", media(CLIP) + ".video"});
    startDaemon({"-udp"});
    ASSERT_GT(waitWorker(), 0);
    ASSERT_TRUE(waitStreamerLog("Connecting to read input circular buffer id 1230"));
    const std::string clip = media(CLIP) + ".ts";
    Child writer = spawn({RING_WRITER, "-k", "1230", "-r", rate(clip, 1), "-s", "-1", clip}, "/tmp/ring-writer.out");
    ASSERT_TRUE(checker.waitFrames(1));
    // Changed while it plays: the delay is re-read, selection and discard setting re-sync.
    const time_t later = time(nullptr) + 10;
    putFile(AUDIO_DELAY_FILE, "1\n", later);
    putFile("/quorin/etc/conf/audio_select.pid", "257\n", later);
    putFile(DISCARD_PCM_PAD_FILE, "1\n", later);
    ASSERT_TRUE(waitStreamerLog("Detected audio_delay modification."));
    EXPECT_TRUE(waitStreamerLog("Audio or video stream selection changed; Forcing re-sync."));
    EXPECT_TRUE(waitStreamerLog("discard_pcm_audio_channel_pad parameter has changed. Forcing re-sync."));
    EXPECT_EQ(finish(writer, 60), 0) << readFile("/tmp/ring-writer.out");
    ASSERT_TRUE(waitStreamerLog("Quit Application...", 60));
    const std::string log = streamerLog();
    EXPECT_NE(log.find("-udp parameter detected: Multicast source enabled."), std::string::npos);
    EXPECT_EQ(countOf(log, "Forcing re-sync."), 2u) << "both in one check";
    EXPECT_EQ(checker.stop(), 0);
    expectExactFrames(checker.output(), 2);
}

TEST_F(LiveTest, FeedOfOddPacketsThroughTheConfiguredPidFilter)
{
    // 204-byte packets: each 188-byte packet followed by 16 parity bytes.
    const std::vector<unsigned char> ts = readAll(media(CLIP) + ".ts");
    std::vector<unsigned char> packets;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        packets.insert(packets.end(), ts.begin() + long(at), ts.begin() + long(at) + 188);
        packets.insert(packets.end(), 16, 0x5A);
    }
    std::ofstream("/tmp/feed204.ts", std::ios::binary).write(reinterpret_cast<const char *>(packets.data()),
                                                            std::streamsize(packets.size()));
    mkdir("/quorin/etc/conf/feeds/out/3", 0755);
    const std::string properties = "/quorin/etc/conf/feeds/out/3/properties.xml";
    const std::string document = "<Feeds><OutputFeed><properties><inputFeedId>7</inputFeedId><pidFilterList>"
                                 "<pidFilter><type>Video</type><pid>256</pid></pidFilter>"
                                 "<pidFilter><type>Audio</type><pid>257</pid></pidFilter>"
                                 "<pidFilter><type>PSI</type><pid>4096</pid></pidFilter>"
                                 "</pidFilterList></properties></OutputFeed></Feeds>";
    putFile(properties, document, time(nullptr) - 100);

    checker.start({"-C", "--compare-video", media(CLIP) + ".video"});
    Child writer = spawn({FEED_WRITER, "-b", "1001", "-r", std::to_string((long long)(packets.size() / CLIP_SECONDS)),
                          "7", "/tmp/feed204.ts"},
                         "/tmp/feed-writer.out");
    ASSERT_TRUE(waitForFile("/tmp/feeds/7/meta_data"));
    startDaemon({"-F", "3"});
    ASSERT_GT(waitWorker(), 0);
    ASSERT_TRUE(checker.waitFrames(1));
    EXPECT_EQ(readerCount(7), 1);
    putFile(properties, document, time(nullptr) + 10);  // touched: one re-synchronisation
    EXPECT_EQ(finish(writer, 60), 0) << readFile("/tmp/feed-writer.out");
    usleep(1500000);
    const std::string log = streamerLog();
    EXPECT_NE(log.find("##### Feed Output source id: 3."), std::string::npos);
    EXPECT_EQ(countOf(log, "Feed configuration changed; Forcing re-sync."), 1u);
    EXPECT_EQ(checker.stop(), 0);
    expectExactFrames(checker.output(), 2);
}

TEST_F(LiveTest, FeedAcrossWrapsWithTheWriterBetweenItsTwoStores)
{
    // A 4 MiB feed, wrapped five times by the 12 s clip; at every wrap the writer, as one
    // that takes no mutex and is pre-empted, stores the new lap and only 0.6 s later the
    // position 0, so that the player, which follows the writer closely, meets the end of the
    // data file in between. Every picture is the source's, in one clip: no lap is played
    // twice and none is skipped. (A pause of a second or more ends the demultiplexer's input
    // for the while: the picture being received is cut there.)
    configureOutputFeed3();
    const std::string clip = media(CLIP) + ".ts";
    checker.start({"-C", "--compare-video", media(CLIP) + ".video"});
    Child writer = spawn({FEED_WRITER, "-c", "4194304", "-u", "600", "-r", rate(clip, 1), "7", clip},
                         "/tmp/feed-writer.out");
    ASSERT_TRUE(waitForFile("/tmp/feeds/7/meta_data"));
    startDaemon({"-F", "3"});
    ASSERT_GT(waitWorker(), 0);
    ASSERT_TRUE(checker.waitFrames(1));
    EXPECT_EQ(finish(writer, 60), 0) << readFile("/tmp/feed-writer.out");
    const std::string log = streamerLog();
    EXPECT_EQ(countOf(log, "V-Synced!"), 1u);
    EXPECT_EQ(log.find("Previous dts received was bigger"), std::string::npos);
    EXPECT_EQ(log.find("Too many missing frames"), std::string::npos);
    EXPECT_EQ(checker.stop(), 0);
    const std::string summary = checker.output();
    expectExactFrames(summary, 1);
    EXPECT_EQ(clipsOf(summary), 1u);
    EXPECT_LE(checker.frames(), size_t(CLIP_SECONDS * 25));
}

TEST_F(LiveTest, RingWriterPausesCutNoPicture)
{
    // A picture in flight when the writer falls silent is written whole once the bytes
    // come again; a pause past the read limit loses the synchronisation and drops what
    // the demultiplexer held, but writes nothing cut.
    const std::string clip = media(CLIP) + ".ts";
    checker.start({"-C", "--compare-video", media(CLIP) + ".video"});
    startDaemon({});
    ASSERT_GT(waitWorker(), 0);
    ASSERT_TRUE(waitStreamerLog("Connecting to read input circular buffer id 1235"));
    std::vector<std::string> args{RING_WRITER, "-r", rate(clip, 2), "-s", "-1"};
    for (const std::string &option : randomPauses(readAll(clip).size()))
        args.push_back(option);
    args.push_back(clip);
    Child writer = spawn(args, "/tmp/ring-writer.out");
    EXPECT_EQ(finish(writer, 90), 0) << readFile("/tmp/ring-writer.out");
    ASSERT_TRUE(waitStreamerLog("Quit Application...", 60));
    EXPECT_EQ(checker.stop(), 0);
    const std::string summary = checker.output();
    // A new clip after the long pause, unless it came before the first synchronisation.
    expectExactFrames(summary, 1);
    // A long pause between the detection of the formats and the first synchronisation
    // makes the player start again from the opening, which costs this double-speed stream
    // about four seconds: a third of the clip is played whatever the pauses' places.
    EXPECT_GE(checker.frames(), size_t(CLIP_SECONDS * 25 / 3));
    // The long pause met a packet in flight: dropped, not written.
    EXPECT_GE(countOf(streamerLog(), "packet dropped"), 1u);
}

TEST_F(LiveTest, FeedWriterPausesCutNoPicture)
{
    // The same through an input feed, whose read gives up after a second of silence.
    configureOutputFeed3();
    const std::string clip = media(CLIP) + ".ts";
    checker.start({"-C", "--compare-video", media(CLIP) + ".video"});
    std::vector<std::string> args{FEED_WRITER, "-r", rate(clip, 2)};
    for (const std::string &option : randomPauses(readAll(clip).size()))
        args.push_back(option);
    args.insert(args.end(), {"7", clip});
    Child writer = spawn(args, "/tmp/feed-writer.out");
    ASSERT_TRUE(waitForFile("/tmp/feeds/7/meta_data"));
    startDaemon({"-F", "3"});
    ASSERT_GT(waitWorker(), 0);
    EXPECT_EQ(finish(writer, 90), 0) << readFile("/tmp/feed-writer.out");
    usleep(1500000);
    EXPECT_EQ(checker.stop(), 0);
    const std::string summary = checker.output();
    expectExactFrames(summary, 1);
    EXPECT_GE(checker.frames(), size_t(CLIP_SECONDS * 25 / 2));
}

TEST(DestinationFiles, KeptAcrossWorkerRestarts)
{
    // A daemon of two workers in a row, each playing the clip from a file into the -o
    // files (the watchdog with a short period): the files are created once, before the
    // first worker, and the second worker's frames follow the first's.
    makeApplianceDirs();
    const std::string video = "/tmp/restarts_video.klv", audio = "/tmp/restarts_audio.klv";
    const std::string runs = "/tmp/restarts_runs";
    putFile(video, "left by an earlier daemon");
    putFile(audio, "left by an earlier daemon");
    unlink(runs.c_str());
    const std::string clip = media(CLIP) + ".ts";
    std::vector<std::string> args{"FeedRunner", "-i", clip, "-o", video, audio};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    const pid_t daemon = fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        setpgid(0, 0);
        const int log = open("/tmp/restarts.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        createDestinationFiles(int(args.size()), argv.data());
        runWatchdog(1);
        // A worker: the first two play the clip, later ones end at once.
        const int count = open(runs.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        struct stat st;
        if (count < 0 || write(count, "x", 1) != 1 || fstat(count, &st) != 0)
            _exit(2);
        if (st.st_size <= 2)
            runWorker(int(args.size()), argv.data());
        _exit(0);
    }
    bool third = false;
    for (int i = 0; i < 12000 && !third; ++i) {
        third = readFile(runs).size() >= 3;
        usleep(10000);
    }
    kill(-daemon, SIGKILL);
    waitpid(daemon, nullptr, 0);
    ASSERT_TRUE(third) << readFile("/tmp/restarts.log");

    // Both workers wrote the same frames (the player is deterministic on a file): each
    // file is one run twice over, and nothing of what the earlier daemon left.
    for (const std::string &path : {video, audio}) {
        const std::vector<unsigned char> bytes = readAll(path);
        ASSERT_GT(bytes.size(), 1000000u) << path;
        ASSERT_EQ(bytes.size() % 2, 0u) << path;
        const size_t half = bytes.size() / 2;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + long(half), bytes.begin() + long(half))) << path;
        EXPECT_EQ(bytes[0], 0x42) << path << " starts with a descriptor key";
    }
    EXPECT_GE(countOf(readFile("/tmp/restarts.log"), "Dest video file created successfully !"), 2u);
}

namespace {

// The first multiple of the writers' 1316-byte chunk from byte from on that falls inside
// an audio PES of the clip (PID 257: one of its packets before, the next one continues the
// PES), so that a pause there meets the audio in flight as well as the picture.
size_t insideAudio(const std::vector<unsigned char> &ts, size_t from)
{
    const auto pid = [&](size_t at) { return ((ts[at + 1] & 0x1F) << 8) | ts[at + 2]; };
    for (size_t b = (from / 1316 + 1) * 1316; b + 188 <= ts.size(); b += 1316) {
        bool before = false;
        for (size_t at = b >= 188 * 40 ? b - 188 * 40 : 0; at < b; at += 188)
            before = before || pid(at) == 257;
        for (size_t at = b; before && at + 188 <= ts.size(); at += 188)
            if (pid(at) == 257) {
                if (!(ts[at + 1] & 0x40))
                    return b;
                break;
            }
    }
    return 0;
}

// Pauses at the read limits, both met inside an audio PES: a second (the feed's read
// gives up then, the player waits on) at a quarter of the clip, 3.5 s (the player's own
// limit) at half of it.
std::vector<std::string> pausesAtTheLimits(const std::vector<unsigned char> &ts)
{
    const size_t first = insideAudio(ts, ts.size() / 4), second = insideAudio(ts, ts.size() / 2);
    EXPECT_GT(first, 0u);
    EXPECT_GT(second, first);
    return {"-p", std::to_string(first) + ":1000", "-p", std::to_string(second) + ":3500"};
}

}  // namespace

TEST_F(LiveTest, PausesAtTheReadLimitsInsideAudioCutNothing)
{
    // Through the feed and through the ring: every picture and every AC-3 frame that is
    // written is whole and in its place within its clip.
    const std::string clip = media(CLIP) + ".ts";
    const std::vector<std::string> pauses = pausesAtTheLimits(readAll(clip));
    for (const bool feed : {true, false}) {
        SCOPED_TRACE(feed ? "feed" : "ring");
        unlink(STREAMER_LOG);
        FrameChecker check;
        check.start({"-C", "--compare-video", media(CLIP) + ".video", "--compare-ac3", media(CLIP) + ".ac3"});
        std::vector<std::string> args{feed ? FEED_WRITER : RING_WRITER, "-r", rate(clip, 2)};
        if (!feed)
            args.insert(args.end(), {"-s", "-1"});
        args.insert(args.end(), pauses.begin(), pauses.end());
        if (feed)
            args.push_back("7");
        args.push_back(clip);
        Child writer;
        if (feed) {
            configureOutputFeed3();
            writer = spawn(args, "/tmp/writer.out");
            ASSERT_TRUE(waitForFile("/tmp/feeds/7/meta_data"));
            startDaemon({"-F", "3"});
            ASSERT_GT(waitWorker(), 0);
        } else {
            startDaemon({});
            ASSERT_GT(waitWorker(), 0);
            ASSERT_TRUE(waitStreamerLog("Connecting to read input circular buffer id 1235"));
            writer = spawn(args, "/tmp/writer.out");
        }
        EXPECT_EQ(finish(writer, 90), 0) << readFile("/tmp/writer.out");
        if (feed)
            usleep(1500000);
        else
            ASSERT_TRUE(waitStreamerLog("Quit Application...", 60));
        EXPECT_EQ(check.stop(), 0);
        const std::string summary = check.output();
        expectExactFrames(summary, 1);
        EXPECT_NE(summary.find("\nac3: "), std::string::npos);  // compared, and equal by the ok
        EXPECT_GE(check.frames(), size_t(CLIP_SECONDS * 25 / 2));
        printf("%s: %llu clips, %zu packets dropped\n", feed ? "feed" : "ring", clipsOf(summary),
               countOf(streamerLog(), "packet dropped"));
        killProgram();
    }
}

TEST_F(LiveTest, LongPauseDuringDetectionCutsNothing)
{
    // A pause past the read limit while the player still opens the stream (inside the
    // probe) and while it looks for the streams' formats: what the demultiplexer held
    // then is dropped, and the clip that follows starts whole at an intra picture.
    const std::string clip = media(CLIP) + ".ts";
    for (const size_t at : {size_t(1316 * 20), readAll(clip).size() / 25}) {
        SCOPED_TRACE(at);
        unlink(STREAMER_LOG);
        FrameChecker check;
        check.start({"-C", "--compare-video", media(CLIP) + ".video", "--compare-ac3", media(CLIP) + ".ac3"});
        startDaemon({});
        ASSERT_GT(waitWorker(), 0);
        ASSERT_TRUE(waitStreamerLog("Connecting to read input circular buffer id 1235"));
        Child writer = spawn({RING_WRITER, "-r", rate(clip, 2), "-s", "-1", "-p", std::to_string(at) + ":4500", clip},
                             "/tmp/writer.out");
        EXPECT_EQ(finish(writer, 90), 0) << readFile("/tmp/writer.out");
        ASSERT_TRUE(waitStreamerLog("Quit Application...", 60));
        EXPECT_EQ(check.stop(), 0);
        expectExactFrames(check.output(), 1);
        EXPECT_GE(check.frames(), size_t(CLIP_SECONDS * 25 / 2));
        killProgram();
    }
}

TEST_F(LiveTest, EmptyAndHeadOnlyRingStreamsWriteNothingAndQuit)
{
    // A writer that sends nothing, or only the head of the stream, then ends with the
    // quit status: the player writes no frame (nothing whole came) and quits.
    const std::vector<unsigned char> ts = readAll(media(CLIP) + ".ts");
    for (const size_t bytes : {size_t(0), size_t(188 * 100 + 77)}) {
        SCOPED_TRACE(bytes);
        unlink(STREAMER_LOG);
        putFile("/tmp/head.ts", std::string(ts.begin(), ts.begin() + long(bytes)));
        FrameChecker check;
        check.start({"-C"});
        startDaemon({});
        ASSERT_GT(waitWorker(), 0);
        ASSERT_TRUE(waitStreamerLog("Connecting to read input circular buffer id 1235"));
        Child writer = spawn({RING_WRITER, "-s", "-1", "/tmp/head.ts"}, "/tmp/writer.out");
        EXPECT_EQ(finish(writer, 60), 0) << readFile("/tmp/writer.out");
        EXPECT_TRUE(waitStreamerLog("Quit Application...", 60));
        check.stop();
        EXPECT_EQ(check.frames(), 0u);
        killProgram();
    }
}
