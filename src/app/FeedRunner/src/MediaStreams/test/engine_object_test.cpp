// The stream engine object: status files at construction, run state, input status, the
// data-count file, ring set-up, run files and the demultiplexer on a custom input.
#include "MediaStreams/AVHeaderRecord.h"
#include "MediaStreams/StreamEngine.h"
#include "feedrunner_paths.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include "test_files.h"

#include "engine_test_support.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The whole file; "<missing>" when it cannot be read.
std::string slurp(const std::string &path)
{
    return testsupport::readFileOr(path, "<missing>");
}

void put(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

class StreamEngineObject : public ::testing::Test {
protected:
    void SetUp() override { mkdir("/tmp/snmp", 0755); }
};

TEST_F(StreamEngineObject, ConstructionWritesEveryStatusFile)
{
    StreamEngine engine;
    EXPECT_TRUE(engine.message.empty());
    EXPECT_EQ(slurp("/tmp/snmp/DATA_count"), "0");
    for (const char *name : {"DATA_video_index", "DATA_audio_index", "DATA_subtitle_index"})
        EXPECT_EQ(slurp(std::string("/tmp/snmp/") + name), "-1") << name;
    for (const char *name : {"MPS_AStatus", "MPS_VStatus", "MPS_SStatus", "MPS_AVDrift", "MPS_ASync", "MPS_VSync"})
        EXPECT_EQ(slurp(std::string("/tmp/snmp/") + name), "0") << name;
    EXPECT_EQ(engine.outputChannels, 6);
    EXPECT_EQ(engine.inputRingKey, 1235);
    EXPECT_TRUE(engine.wrapAudio && engine.wrapVideo);
    EXPECT_EQ(engine.audioCaptureName, "CaptureAudio.aif");
    EXPECT_EQ(engine.videoCaptureName, "CaptureVideo.m2v");
}

TEST_F(StreamEngineObject, RunStateZeroRewritesTheFlowFiles)
{
    StreamEngine engine;
    put("/tmp/snmp/MPS_AStatus", "1");
    engine.setRunState(1);
    EXPECT_EQ(engine.runState(), 1);
    EXPECT_EQ(slurp("/tmp/snmp/MPS_AStatus"), "1");  // 1 writes nothing
    for (int round = 0; round < 2; ++round) {         // also when already 0
        put("/tmp/snmp/MPS_AStatus", "1");
        put("/tmp/snmp/MPS_SStatus", "1");
        engine.setRunState(0);
        EXPECT_EQ(slurp("/tmp/snmp/MPS_AStatus"), "0");
        EXPECT_EQ(slurp("/tmp/snmp/MPS_SStatus"), "0");
        EXPECT_EQ(slurp("/tmp/snmp/MPS_VStatus"), "0");
    }
    engine.closeInput(true);
    EXPECT_EQ(engine.runState(), 0);
}

TEST_F(StreamEngineObject, ReadDataCountFile)
{
    StreamEngine engine;
    struct { const char *text; int result; int32_t value; } cases[] = {
        {"7\n12", 0, 7}, {"42", 0, 42}, {"x7", -1, 0}, {"", -1, 0}, {" 3", -1, 0},
    };
    for (const auto &c : cases) {
        put("/tmp/snmp/DATA_count", c.text);
        int32_t value = 0;
        EXPECT_EQ(StreamEngine::read_data_count_file(value), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    unlink("/tmp/snmp/DATA_count");
    int32_t value = 0;
    EXPECT_EQ(StreamEngine::read_data_count_file(value), -1);
    // /tmp/snmp is shared: a FIFO planted there is never waited on.
    ASSERT_EQ(mkfifo("/tmp/snmp/DATA_count", 0666), 0);
    EXPECT_EQ(StreamEngine::read_data_count_file(value), -1);
    unlink("/tmp/snmp/DATA_count");
}

TEST_F(StreamEngineObject, WriteStatusFileReplacesAndReportsFailure)
{
    EXPECT_EQ(StreamEngine::writeStatusFile("/tmp/snmp/x", "long text"), 0);
    EXPECT_EQ(StreamEngine::writeStatusFile("/tmp/snmp/x", "ab"), 0);
    EXPECT_EQ(slurp("/tmp/snmp/x"), "ab");
    struct stat st;
    ASSERT_EQ(stat("/tmp/snmp/x", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(StreamEngine::writeStatusFile("/tmp/no/such/dir/x", "1"), -1);
    ASSERT_EQ(mkdir("/tmp/snmp/dir", 0755), 0);
    EXPECT_EQ(StreamEngine::writeStatusFile("/tmp/snmp/dir", "1"), -1);
    ASSERT_EQ(rmdir("/tmp/snmp/dir"), 0);
}

// Links planted at the status files are replaced, the files they point to stay as they
// were; with the status directory replaced by a link nothing is created where it points.
TEST_F(StreamEngineObject, StatusFilesAreNeverWrittenThroughAPlantedLink)
{
    ASSERT_EQ(system("mkdir -p /quorin/victim/dir && echo precious > /quorin/victim/file && "
                     "echo precious > /quorin/victim/hard && "
                     "ln -sf /quorin/victim/file /tmp/snmp/MPS_VStatus && "
                     "ln -f /quorin/victim/hard /tmp/snmp/DATA_count"),
              0);
    EXPECT_EQ(StreamEngine::writeStatusFile("/tmp/snmp/MPS_VStatus", "1"), 0);
    EXPECT_EQ(StreamEngine::writeStatusFile("/tmp/snmp/DATA_count", "1"), 0);
    EXPECT_EQ(slurp("/tmp/snmp/MPS_VStatus"), "1");
    { StreamEngine engine; }  // writes every status file at construction
    EXPECT_EQ(slurp("/tmp/snmp/DATA_count"), "0");
    EXPECT_EQ(slurp("/quorin/victim/file"), "precious\n");
    EXPECT_EQ(slurp("/quorin/victim/hard"), "precious\n");

    ASSERT_EQ(system("rm -rf /tmp/snmp && ln -s /quorin/victim/dir /tmp/snmp"), 0);
    { StreamEngine engine; }
    EXPECT_EQ(system("test -z \"$(ls -A /quorin/victim/dir)\""), 0) << "nothing made through the link";
    ASSERT_EQ(system("rm -f /tmp/snmp /tmp/snmp/MPS_VStatus && mkdir -p /tmp/snmp && rm -f /tmp/snmp/DATA_count"), 0);
}

// A writer of the input ring in this process (the ring's creator) and the engine as its
// non-creating reader.
TEST_F(StreamEngineObject, InputRingStatusAcknowledgeAndRead)
{
    StreamEngine engine;
    EXPECT_EQ(engine.inputStatus(), 0);  // neither feed nor ring
    uint8_t buffer[188];
    EXPECT_EQ(engine.readInputData(buffer, 188), -4);
    engine.videoDestPath = "/tmp/out.m2v";  // input ring only
    CCircularBuffer writer;
    ASSERT_EQ(writer.init(feedrunner::INPUT_RING_CAPACITY, 1235, true, feedrunner::INPUT_RING_BLOCK_SIZE), 0);
    ASSERT_TRUE(engine.setUpRings()) << engine.message;
    EXPECT_EQ(engine.avData, nullptr);
    EXPECT_EQ(engine.avHeaders, nullptr);
    EXPECT_EQ(shmget(1233, 0, 0), -1);
    writer.setWriterActive(2);
    EXPECT_EQ(engine.inputStatus(), 2);
    engine.acknowledgeInput(0);
    EXPECT_EQ(writer.writerActive(), 0u);

    EXPECT_EQ(engine.readInputData(buffer, 188), -4);  // nothing written yet
    std::vector<uint8_t> packet(376, 0x47);
    ASSERT_EQ(writer.write(packet.data(), packet.size(), true), 0);
    EXPECT_EQ(engine.readInputData(buffer, 188), 188);
    EXPECT_EQ(buffer[0], 0x47);
}

// The output rings: another process attaches with exactly the rings' segment sizes.
TEST_F(StreamEngineObject, OutputRingsAreCreatedWithTheirSizes)
{
    CCircularBuffer writer;
    ASSERT_EQ(writer.init(feedrunner::INPUT_RING_CAPACITY, 1235, true, feedrunner::INPUT_RING_BLOCK_SIZE), 0);
    StreamEngine engine;
    ASSERT_TRUE(engine.setUpRings()) << engine.message;
    ASSERT_NE(engine.avData, nullptr);
    ASSERT_NE(engine.avHeaders, nullptr);
    pid_t child = fork();
    if (child == 0) {
        int data = shmget(1233, 0x10000000 + 172, 0);
        int headers = shmget(1236, 0x25000 + 172, 0);
        int tooBig = shmget(1236, 0x25000 + 173, 0);
        _exit(data >= 0 && headers >= 0 && tooBig < 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CCircularBuffer *data = engine.avData;
    EXPECT_TRUE(engine.setUpRings());  // kept, not made again
    EXPECT_EQ(engine.avData, data);
}

TEST_F(StreamEngineObject, RunFilesAndWrapFlags)
{
    struct { const char *name; bool wrap; } cases[] = {
        {"/tmp/v.m2v", false}, {"/tmp/v.M2v", false}, {"/tmp/v.M2V", false}, {"/tmp/v.ts", true}, {"/tmp/m2", true},
    };
    StreamEngine engine;
    for (const auto &c : cases) {
        engine.videoDestPath = c.name;
        engine.audioDestPath = std::string(c.name) + ".aif";
        engine.message.clear();
        engine.closeInput(true);
        EXPECT_TRUE(engine.wrapVideo);  // reset
        EXPECT_EQ(engine.openRunFiles(true), 0);
        EXPECT_TRUE(engine.message.empty()) << engine.message;
        EXPECT_EQ(engine.wrapVideo, c.wrap) << c.name;
        EXPECT_FALSE(engine.wrapAudio) << c.name;
    }
    engine.closeInput(true);
    engine.videoDestPath = "/tmp/no/such/v.m2v";
    engine.audioDestPath.clear();
    engine.openRunFiles(true);
    EXPECT_EQ(engine.message, "Failed to create video file");
    engine.videoDestPath.clear();
    engine.audioDestPath = "/tmp/no/such/a.aif";
    engine.message.clear();
    engine.openRunFiles(true);
    EXPECT_EQ(engine.message, "Failed to create audio file");
    engine.audioDestPath.clear();
    engine.sourcePath = "/tmp/no/such/source.ts";
    engine.message.clear();
    engine.openRunFiles(true);
    EXPECT_EQ(engine.message, "Error: Failed to read source file");
    engine.sourcePath = "-";
    engine.message.clear();
    engine.openRunFiles(true);
    EXPECT_TRUE(engine.message.empty());
    EXPECT_EQ(engine.sourceFile, stdin);
    // openInput after a failed run file stops with that message.
    engine.sourcePath = "/tmp/no/such/source.ts";
    EXPECT_EQ(engine.openInput(true), 0);
    EXPECT_EQ(engine.message, "Error: Failed to read source file");
    EXPECT_EQ(engine.formatContext, nullptr);
}

TEST_F(StreamEngineObject, DestinationThatIsNoRegularFileIsRefusedAtOnce)
{
    // A FIFO nobody reads must not hold the worker in its open; a FIFO that is read, a
    // device or a directory take no frames either. Should an open block, a reader comes
    // after a while, so that the test fails instead of hanging.
    const std::string fifo = "/tmp/dest_fifo", regular = "/tmp/dest_regular.klv";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    mkdir("/tmp/dest_dir", 0755);
    struct Case {
        const char *video, *audio, *message;
        bool fifoRead;
    } cases[] = {
        {fifo.c_str(), regular.c_str(), "Failed to create video file", false},
        {regular.c_str(), fifo.c_str(), "Failed to create audio file", false},
        {fifo.c_str(), regular.c_str(), "Failed to create video file", true},
        {"/dev/null", regular.c_str(), "Failed to create video file", false},
        {regular.c_str(), "/tmp/dest_dir", "Failed to create audio file", false},
    };
    for (const Case &c : cases) {
        for (bool appending : {false, true}) {
            const int reader = c.fifoRead ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
            std::atomic<bool> done{false};
            std::thread rescue([&] {
                for (int i = 0; i < 100 && !done; ++i)
                    usleep(20000);
                if (!done)
                    close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
            });
            StreamEngine engine;
            engine.videoDestPath = c.video;
            engine.audioDestPath = c.audio;
            engine.audioDestCreated = engine.videoDestCreated = appending;
            engine.openRunFiles(false);
            done = true;
            rescue.join();
            EXPECT_EQ(engine.message, c.message) << c.video << " " << c.audio << " appending " << appending;
            engine.closeInput(true);
            if (reader >= 0)
                close(reader);
        }
    }
    unlink(fifo.c_str());
}

// count whole frame records of a KLV destination file, the last of them with data bytes
// of its own, then cut bytes of one more.
std::string klvRecords(const uint8_t *key, int count, size_t cut = 0)
{
    std::string out;
    for (int i = 0; i <= count; ++i) {
        std::string r(reinterpret_cast<const char *>(key), 16);
        r.append(reinterpret_cast<const char *>(avrecord::DESCRIPTOR_LENGTH), 4);
        r.append(128, char('0' + i));
        r.append(reinterpret_cast<const char *>(key), 16);
        r[148] = 0x06;
        const size_t data = 100 + size_t(i);
        r += {char(0x83), 0, 0, char(data)};
        r.append(data, char('a' + i));
        out += i < count ? r : r.substr(0, cut);
    }
    return out;
}

TEST_F(StreamEngineObject, AppendedDestinationFilesBroughtBackInStep)
{
    // A worker that ended between the audio and the video part of a frame, or inside one,
    // left the files apart: the next opening for appending cuts each back to the whole
    // frames both hold. Anything else than such records is left as it is.
    const std::string video = "/tmp/step_v.klv", audio = "/tmp/step_a.klv";
    const std::string garbage = "not a frame record, not from this player";
    struct Case {
        const char *what;
        std::string audio, video;
        int frames;  // kept of each; -1: both untouched
    } cases[] = {
        {"audio one frame ahead", klvRecords(avrecord::AUDIO_ITEM_KEY, 5), klvRecords(avrecord::VIDEO_ITEM_KEY, 4), 4},
        {"video cut inside its head", klvRecords(avrecord::AUDIO_ITEM_KEY, 5),
         klvRecords(avrecord::VIDEO_ITEM_KEY, 4, 100), 4},
        {"audio cut inside its data", klvRecords(avrecord::AUDIO_ITEM_KEY, 3, 200),
         klvRecords(avrecord::VIDEO_ITEM_KEY, 3), 3},
        {"video ahead, audio cut", klvRecords(avrecord::AUDIO_ITEM_KEY, 2, 7), klvRecords(avrecord::VIDEO_ITEM_KEY, 3), 2},
        {"in step", klvRecords(avrecord::AUDIO_ITEM_KEY, 3), klvRecords(avrecord::VIDEO_ITEM_KEY, 3), 3},
        {"empty and one frame", "", klvRecords(avrecord::VIDEO_ITEM_KEY, 1), 0},
        {"keys swapped", klvRecords(avrecord::VIDEO_ITEM_KEY, 3), klvRecords(avrecord::AUDIO_ITEM_KEY, 2), -1},
        {"garbage after frames", klvRecords(avrecord::AUDIO_ITEM_KEY, 3),
         klvRecords(avrecord::VIDEO_ITEM_KEY, 2) + garbage + std::string(200, 'x'), -1},
    };
    for (const Case &c : cases) {
        put(audio, c.audio);
        put(video, c.video);
        StreamEngine engine;
        engine.audioDestPath = audio;
        engine.videoDestPath = video;
        engine.audioDestCreated = engine.videoDestCreated = true;
        engine.openRunFiles(false);
        EXPECT_TRUE(engine.message.empty()) << c.what << ": " << engine.message;
        engine.closeInput(true);
        if (c.frames < 0) {
            EXPECT_EQ(slurp(audio), c.audio) << c.what;
            EXPECT_EQ(slurp(video), c.video) << c.what;
        } else {
            EXPECT_EQ(slurp(audio), klvRecords(avrecord::AUDIO_ITEM_KEY, c.frames)) << c.what;
            EXPECT_EQ(slurp(video), klvRecords(avrecord::VIDEO_ITEM_KEY, c.frames)) << c.what;
        }
    }
    // A file of raw pictures cannot be counted: only the wrapped audio's cut record goes.
    const std::string raw = "/tmp/step_v.m2v";
    put(raw, garbage);
    put(audio, klvRecords(avrecord::AUDIO_ITEM_KEY, 2, 50));
    StreamEngine engine;
    engine.audioDestPath = audio;
    engine.videoDestPath = raw;
    engine.audioDestCreated = engine.videoDestCreated = true;
    engine.openRunFiles(false);
    engine.closeInput(true);
    EXPECT_EQ(slurp(audio), klvRecords(avrecord::AUDIO_ITEM_KEY, 2));
    EXPECT_EQ(slurp(raw), garbage);
}

bool makeStream(const std::string &path)
{
    return runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "quiet", "-f", "lavfi", "-i",
                       "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "mpeg2video", "-c:a", "mp2",
                       "-f", "mpegts", path});
}

TEST_F(StreamEngineObject, OpenInputOnCustomInput)
{
    const std::string path = "/tmp/engine_input.ts";
    ASSERT_TRUE(makeStream(path));
    g_input = fopen(path.c_str(), "rb");
    ASSERT_NE(g_input, nullptr);
    StreamEngine engine;
    engine.readFunction = readFromFile;
    ASSERT_EQ(engine.openInput(true), 1) << engine.message;
    ASSERT_NE(engine.formatContext, nullptr);
    EXPECT_EQ(engine.formatContext->probesize, 25000000);
    EXPECT_EQ(engine.formatContext->max_analyze_duration, 10 * int64_t(AV_TIME_BASE));
    EXPECT_EQ(StreamEngine::inputWatchdogLimit(), 10000);
    EXPECT_LT(StreamEngine::inputWatchdogElapsed(), 10000);
    EXPECT_EQ(avformat_find_stream_info(engine.formatContext, nullptr) >= 0, true);
    EXPECT_EQ(engine.formatContext->nb_streams, 2u);
    int clip = engine.clipId;
    // Opening again first closes what the previous run left open.
    rewind(g_input);
    ASSERT_EQ(engine.openInput(true), 1);
    EXPECT_GT(engine.clipId, clip);
    engine.closeInput(true);
    EXPECT_EQ(engine.formatContext, nullptr);

    fclose(g_input);
}

// A feed written in this process, read through the splitter: only PID 0 passes until the
// owner selects more.
TEST_F(StreamEngineObject, FeedInputThroughTheSplitter)
{
    ASSERT_EQ(system("mkdir -p /tmp/feeds/9 /data/feeds_buffer"), 0);
    FeedFile<feed::e_Writer> writer;
    ASSERT_EQ(writer.openWriter("/data/feeds_buffer/9", 1 << 20), 0);
    StreamEngine engine;
    engine.connectInputFeed(9);
    ASSERT_NE(engine.inputFeed.fileFeed, nullptr);
    FileFeedReader *reader = engine.inputFeed.fileFeed.get();
    engine.connectInputFeed(-1);  // keeps the feed
    EXPECT_EQ(engine.inputFeed.fileFeed.get(), reader);
    EXPECT_EQ(engine.inputStatus(), 0);  // nothing waiting, status 0

    std::vector<uint8_t> stream;
    for (int i = 0; i < 20; ++i) {
        uint8_t packet[188] = {0x47, 0x00, 0x00, 0x10};
        if (i % 2)
            packet[2] = 0x44;  // PID 0x44
        packet[4] = uint8_t(i);
        stream.insert(stream.end(), packet, packet + 188);
    }
    ASSERT_EQ(writer.write(stream.data(), stream.size()), ssize_t(stream.size()));
    EXPECT_EQ(engine.inputStatus(), 1);  // data waiting
    std::vector<uint8_t> out(188 * 10);
    int got = engine.readInputData(out.data(), int(out.size()));
    ASSERT_EQ(got % 188, 0);
    ASSERT_GT(got, 0);
    for (int i = 0; i < got / 188; ++i) {
        EXPECT_EQ(out[i * 188 + 2], 0x00);
        EXPECT_EQ(out[i * 188 + 4], 2 * i);
    }
    EXPECT_EQ(engine.inputBytes, uint64_t(got));
    ASSERT_EQ(writer.setFeedStatus(1), 0);
    EXPECT_EQ(engine.inputStatus(), 1);

    engine.connectInputFeed(12345);  // no such feed: left without a file feed
    EXPECT_EQ(engine.inputFeed.fileFeed, nullptr);
    EXPECT_EQ(engine.inputStatus(), 0);
}

}  // namespace
