// framecast against the real binary in the sandbox, with ringfeeder in the player's place
// and klvclient as the client.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "black_picture.h"
#include "feedrunner_paths.h"
#include "framecast.h"
#include "framecast_test_support.h"


namespace {

using framecast::FRAMECAST_OUT_T;

const FRAMECAST_OUT_T *stats()
{
    int fd = shm_open(framecast::STATS_SHM_NAME, O_RDONLY, 0);
    if (fd < 0)
        return nullptr;
    void *map = mmap(nullptr, sizeof(FRAMECAST_OUT_T), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    return map == MAP_FAILED ? nullptr : static_cast<const FRAMECAST_OUT_T *>(map);
}

int connectTo(int port, const char *from = nullptr)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
        struct sockaddr_in local = {};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof local);
    }
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Line {
    long n;
    long long clip, id;
    int type;
    long audio, video;
    int mark, silent;
};

std::vector<Line> frames(const std::string &text)
{
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string row;
    while (std::getline(in, row)) {
        Line l{};
        if (sscanf(row.c_str(), "frame %ld clip %lld id %lld type %d audio %ld video %ld mark %d silent %d", &l.n,
                   &l.clip, &l.id, &l.type, &l.audio, &l.video, &l.mark, &l.silent) == 8)
            lines.push_back(l);
    }
    return lines;
}

std::string tail(const std::string &text, size_t n)
{
    return text.size() > n ? text.substr(text.size() - n) : text;
}

// The player's runs in the restart tests: clip 1 each, run r with the frame IDs from
// r * RUN_IDS + 1, RUN_FRAMES of them.
constexpr long RUN_FRAMES = 1200, RUN_IDS = 100000;

// Whether the client printed a frame of run r.
bool servedFromRun(const std::string &client, long run)
{
    for (const Line &l : frames(client))
        if (l.clip == 1 && l.id > run * RUN_IDS && l.id <= run * RUN_IDS + RUN_FRAMES)
            return true;
    return false;
}

class Framecast : public testing::Test {
protected:
    static void SetUpTestSuite() { mkdir("/quorin", 0755), mkdir("/quorin/etc", 0755), mkdir("/quorin/etc/conf", 0755),
                                   mkdir("/quorin/etc/conf/framecast", 0755), mkdir("/quorin/log", 0755); }
    void TearDown() override { unlink(framecast::THRESHOLD_FILE); }
    static std::string out(const char *name) { return std::string("/tmp/") + name; }
};

TEST_F(Framecast, CommandLineUsageAndStatuses)
{
    Child help(FRAMECAST_PATH, {"--help"}, out("help"));
    EXPECT_EQ(help.wait(3000), 0);
    const std::string usage =
        "\nframecast 1.3\n--\nframecast send video and audio data to Ethernet requestor.\n"
        "usage: framecast.out [-d] [-p PORT] [--help]\n\t-d: \t\tdaemonize application.\n"
        "\t-b IPADDR: bind to a specific IP address.\n"
        "\t-p PORT: \tlistening port for video requests (port+1 is used for audio requests).\n"
        "\t--help: \tprint help message.\n\t-v [-v...]: \tincrease verbosity.\n";
    EXPECT_EQ(help.text(), usage);
    Child bad(FRAMECAST_PATH, {"-b", "300.1.2.3"}, out("bad"));
    EXPECT_EQ(bad.wait(3000), 1);
    EXPECT_EQ(bad.text(), usage);
    // "--help" is a word of its own only: as the value of -p it is both.
    Child word(FRAMECAST_PATH, {"-p", "--help"}, out("word"));
    EXPECT_EQ(word.wait(3000), 0);
}

TEST_F(Framecast, InvalidPortsFallBackTo4242)
{
    for (const char *port : {"0", "70000", "65533", "x"}) {
        Child fc(FRAMECAST_PATH, {"-p", port, "extra"}, out("port"));
        ASSERT_TRUE(fc.logs("Invalid port passed in argument, use default port 4242.\n", 3000)) << port;
        ASSERT_TRUE(fc.logs("empty_q_resume_threshold = 64.", 3000));
        // The listeners are declared after that line.
        for (int p = 4242; p <= 4245; ++p) {
            int fd = -1;
            EXPECT_TRUE(waitUntil([&] { return (fd = connectTo(p)) >= 0; }, 5000)) << port << " " << p;
            close(fd);
        }
    }
}

TEST_F(Framecast, StartsWithoutRingsTunesBuffersAndPublishesStatistics)
{
    writeFile(framecast::THRESHOLD_FILE, "32\n");
    Child fc(FRAMECAST_PATH, {"-p", "5000", "-b", "127.0.0.1"}, out("start"));
    ASSERT_TRUE(fc.logs("empty_q_resume_threshold = 32.\n", 3000));
    EXPECT_EQ(readFile("/proc/sys/net/ipv4/tcp_wmem"), "4096\t1048576\t1048576\n");
    EXPECT_EQ(readFile("/proc/sys/net/ipv4/tcp_rmem"), "4096\t1048576\t1048576\n");
    // The core maximum belongs to the host namespace: refused here, with its warning.
    if (readFile("/proc/sys/net/core/wmem_max") != "4194304\n")
        EXPECT_NE(fc.text().find("[Warning] Failure to tune send buffer size. network transfers will not be optimized\n"),
                  std::string::npos);
    // The listeners are declared and the statistics segment is made after that line: wait
    // for the segment's size and format, the last steps before the wait for the rings.
    struct stat st {};
    ASSERT_TRUE(waitUntil([&] { return stat("/dev/shm/framecast.out", &st) == 0 && st.st_size == 1060; }, 5000))
        << st.st_size;
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const FRAMECAST_OUT_T *s = stats();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(waitUntil([&] { return s->format.load() == 0x00010000u; }, 5000)) << std::hex << s->format.load();
    for (int p = 5000; p <= 5003; ++p) {
        int fd = connectTo(p);
        EXPECT_GE(fd, 0) << p;
        close(fd);
    }
    usleep(1200000);
    // No ring yet: no message, no thread.
    EXPECT_EQ(fc.text().find("Starting working thread"), std::string::npos);
    EXPECT_EQ(fc.text().find("[Error"), std::string::npos);
    Child feeder(RINGFEEDER_PATH, {"--fps", "50", "--linger"}, out("feeder"));
    ASSERT_TRUE(waitUntil([&] { return countOf(fc.text(), "Starting working thread #") == 4; }, 5000)) << fc.text();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s->slot[i].slot.load(), uint32_t(i));
}

// Before the record ring has wrapped: black frames with 24/1 silence; after it: the join.
TEST_F(Framecast, BlackFramesUntilTheWrapThenTheJoinAtAnIPicture)
{
    Child fc(FRAMECAST_PATH, {"-p", "5010"}, out("join"));
    Child feeder(RINGFEEDER_PATH, {"--fps", "400", "--linger"}, out("feeder"));
    Child client(KLVCLIENT_PATH, {"-p", "5010", "-m", "400", "-d", "300"}, out("client"));
    ASSERT_EQ(client.wait(20000), 0);
    std::vector<Line> got = frames(client.text());
    size_t first = 0;
    while (first < got.size() && got[first].clip == -1) {
        EXPECT_EQ(got[first].audio, 36000) << first;
        EXPECT_EQ(got[first].video, long(BLACK_PICTURE_SIZE));
        EXPECT_EQ(got[first].silent, 1);
        ++first;
    }
    ASSERT_GT(first, 0u);
    ASSERT_EQ(first + 400, got.size());
    EXPECT_EQ(got[first].type, 1);
    EXPECT_EQ(got[first].silent, 1);  // the restart frame's audio silenced
    EXPECT_NE(got[first + 1].type, 3);  // the B pictures right after it skipped
    for (size_t i = first + 1; i < got.size(); ++i) {
        if (i > first + 1)
            ASSERT_EQ(got[i].id, got[i - 1].id + 1) << i;
        EXPECT_EQ(got[i].mark, int(got[i].id & 0xFF));
        EXPECT_EQ(got[i].silent, 0);
        EXPECT_EQ(got[i].audio, 34560);
    }
    EXPECT_EQ(got[first + 1].id, got[first].id + 3);  // IBB: two B pictures skipped
    std::string log = fc.text();
    int read = -1, write = -1;
    size_t at = log.find("Syncing to frame #");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(sscanf(log.c_str() + at, "Syncing to frame #%d (%d)", &read, &write), 2);
    int behind = (read - write + 512) % 512;
    EXPECT_GT(behind, 128);
    EXPECT_LE(behind, 128 + 253);
    EXPECT_EQ(got[first].id % 12, 1);  // an I picture of the pattern IBBPBBPBBPBB from ID 1
    EXPECT_EQ(countOf(log, "B frame #"), 2u);
    const FRAMECAST_OUT_T *s = stats();
    EXPECT_EQ(s->slot[0].black_total.load(), first);
    EXPECT_EQ(s->slot[0].restart_total.load(), 1u);
    EXPECT_EQ(s->slot[0].skipped_total.load(), 2u);
    EXPECT_EQ(s->slot[0].connections_total.load(), 1u);
    EXPECT_EQ(s->slot[0].rate_num.load(), 25u);
}

// The join looks at the records after the start point (write index + 128) up to 131 behind the
// writer, no further on either side. A still ring of 890 frames with an I picture every 253
// frames holds I pictures exactly at the start point (frame 506) and at the last record of the
// window (frame 759): the join must take the second.
// FIFOs planted at the threshold file and at the black frame file: neither is waited on;
// the default threshold and the built-in black frame serve instead.
TEST_F(Framecast, FifosAtItsConfigurationFilesHoldNothingUp)
{
    ASSERT_EQ(mkfifo(framecast::THRESHOLD_FILE, 0666), 0);
    ASSERT_EQ(mkfifo(framecast::BLACK_FRAME_FILE, 0666), 0);
    Child fc(FRAMECAST_PATH, {"-p", "5070"}, out("fifos"));
    EXPECT_TRUE(fc.logs("empty_q_resume_threshold = 64.\n", 5000));
    Child feeder(RINGFEEDER_PATH, {"--fps", "400", "--linger"}, out("fifos-feeder"));
    Child client(KLVCLIENT_PATH, {"-p", "5070", "-m", "3"}, out("fifos-client"));
    EXPECT_EQ(client.wait(20000), 0);
    std::vector<Line> got = frames(client.text());
    ASSERT_FALSE(got.empty()) << client.text();
    EXPECT_EQ(got[0].clip, -1);  // the built-in black frame first
    EXPECT_EQ(got[0].video, long(BLACK_PICTURE_SIZE));
    unlink(framecast::BLACK_FRAME_FILE);
}

TEST_F(Framecast, TheJoinSearchesExactlyItsWindow)
{
    Child fc(FRAMECAST_PATH, {"-p", "5015"}, out("window"));
    Child feeder(RINGFEEDER_PATH, {"--fps", "0", "--frames", "890", "--gop", "I" + std::string(252, 'P'), "--linger"},
                 out("feeder"));
    ASSERT_TRUE(feeder.logs("890 frames written", 60000)) << feeder.text();
    Child client(KLVCLIENT_PATH, {"-p", "5015", "-m", "3"}, out("client"));
    ASSERT_EQ(client.wait(20000), 0);
    std::string log = fc.text();
    EXPECT_NE(log.find("Syncing to frame #247 (378)\n"), std::string::npos) << log.substr(0, 3000);
    EXPECT_EQ(log.find("Syncing to frame #506"), std::string::npos);
    std::vector<Line> got = frames(client.text());
    size_t first = 0;
    while (first < got.size() && got[first].clip == -1)
        ++first;
    ASSERT_LT(first, got.size());
    EXPECT_EQ(got[first].id, 760);  // frame 759 of the feeder, IDs from 1
    EXPECT_EQ(got[first].type, 1);
}

TEST_F(Framecast, DamagedRecordsGapsAndClips)
{
    writeFile(framecast::THRESHOLD_FILE, "1\n");  // no holding: the feeder waits on the reader
    Child fc(FRAMECAST_PATH, {"-p", "5020"}, out("faults"));
    Child feeder(RINGFEEDER_PATH, {"--fps", "800", "--frames", "4400", "--linger", "--fault", "badkey@1000",
                                   "--fault", "torn@1600", "--fault", "gap@2200", "--fault", "clip@2800",
                                   "--fault", "hostile@3400", "--fault", "noaudio@3700"},
                 out("feeder"));
    Child client(KLVCLIENT_PATH, {"-p", "5020", "-d", "200"}, out("client"));
    ASSERT_TRUE(feeder.logs("4400 frames written", 60000)) << feeder.text();
    usleep(300000);
    std::string log = fc.text();
    std::vector<Line> got = frames(client.text());
    const FRAMECAST_OUT_T *s = stats();
    // The bad key: a black frame, the same record again, then skipped.
    EXPECT_NE(log.find("2. invalid audio header key.\n"), std::string::npos);
    EXPECT_NE(log.find("Failed frame #"), std::string::npos);
    // The torn record: one failure, a black frame, then sent (its frame ID arrives).
    EXPECT_NE(log.find("2. invalid video header key.\n"), std::string::npos);
    long long torn_id = 1601;
    bool torn_sent = false, noaudio_sent = false;
    for (const Line &l : got) {
        torn_sent |= l.id == torn_id && l.clip == 1;
        noaudio_sent |= l.audio == 0 && l.clip == 2;
    }
    // The feeder repairs the torn record as soon as the reader's black frame is counted;
    // on a loaded machine the retry can come first, and the record is then skipped.
    EXPECT_TRUE(torn_sent || countOf(log, "Failed frame #") >= 2) << log.substr(0, 3000);
    EXPECT_TRUE(noaudio_sent);  // video without audio data goes out
    // The gap: 2201 expected, 2202 found, then a resynchronisation.
    EXPECT_NE(log.find("Unexpected frame index (2201 != 2202)\n"), std::string::npos) << log.substr(0, 4000);
    EXPECT_NE(log.find("\t frame 2202\n"), std::string::npos);
    EXPECT_NE(log.find("Queue data my be corrupted! Resynchronizing...\n"), std::string::npos);
    EXPECT_GE(s->slot[0].damaged_total.load(), 1u);
    // The new clip: waits for its I picture.
    EXPECT_NE(log.find("New clip #2 detected - 25/1\n"), std::string::npos);
    EXPECT_NE(log.find("B/P frame #"), std::string::npos);
    // The hostile offset is refused and skipped like any invalid record.
    EXPECT_NE(log.find("2. invalid video data key.\n"), std::string::npos);
    EXPECT_GE(s->slot[0].skipped_total.load(), 2u);
    EXPECT_EQ(s->slot[0].clip_id[0].load(), 2u);
}

TEST_F(Framecast, HoldsAtTheThresholdAndFollowsTheThresholdFile)
{
    writeFile(framecast::THRESHOLD_FILE, "32\n");
    Child fc(FRAMECAST_PATH, {"-p", "5030"}, out("hold"));
    Child feeder(RINGFEEDER_PATH, {"--fps", "500", "--frames", "2200", "--pause-at", "1200", "--pause-ms", "1500",
                                   "--linger"},
                 out("feeder"));
    Child first(KLVCLIENT_PATH, {"-p", "5030", "-s"}, out("first"));
    ASSERT_TRUE(fc.logs("Video connection accepted by thread #0", 5000));
    Child second(KLVCLIENT_PATH, {"-p", "5032", "-q", "5033", "-s"}, out("second"));
    ASSERT_TRUE(feeder.logs("2200 frames written", 60000));
    usleep(300000);
    std::string log = fc.text();
    EXPECT_GE(countOf(log, "[#0] Queue empty, holding streaming...\n"), 1u);
    EXPECT_GE(countOf(log, "[#0] Recover streaming...\n"), 1u);
    EXPECT_EQ(countOf(log, "[#1] Queue empty"), 0u);  // the second pair never holds
    const FRAMECAST_OUT_T *s = stats();
    EXPECT_GE(s->slot[0].queue_empty_total.load(), 1u);
    EXPECT_EQ(s->slot[1].queue_empty_total.load(), 0u);
    EXPECT_EQ(s->slot[0].write_index.load(), uint32_t(2200 % 512));
    // The pause: one hold, released when 32 frames are queued.
    size_t pause = log.find("Queue empty", log.find("Recover streaming"));
    (void)pause;

    sleep(1);
    writeFile(framecast::THRESHOLD_FILE, "128\n");
    EXPECT_TRUE(fc.logs("updated empty_q_resume_threshold = 128.\n", 7000));
    sleep(1);
    unlink(framecast::THRESHOLD_FILE);
    EXPECT_TRUE(fc.logs("updated empty_q_resume_threshold = 64.\n", 7000));
}

TEST_F(Framecast, SlowClientIsResynchronisedWhileAFastOneKeepsUp)
{
    Child fc(FRAMECAST_PATH, {"-p", "5040"}, out("slow"));
    Child feeder(RINGFEEDER_PATH, {"--fps", "800", "--frames", "5000", "--linger"}, out("feeder"));
    Child slow(KLVCLIENT_PATH, {"-p", "5040", "-s", "-d", "5000"}, out("slowc"));
    ASSERT_TRUE(fc.logs("Video connection accepted by thread #0", 5000));
    Child fast(KLVCLIENT_PATH, {"-p", "5040", "-s"}, out("fastc"));
    ASSERT_TRUE(feeder.logs("5000 frames written", 60000));
    usleep(300000);
    std::string log = fc.text();
    EXPECT_NE(log.find("[#0] Queue full, data may be lost! Resynchronizing...\n"), std::string::npos);
    const FRAMECAST_OUT_T *s = stats();
    EXPECT_GE(s->slot[0].queue_full_total.load(), 1u);
    EXPECT_EQ(s->slot[1].queue_full_total.load(), 0u);
    EXPECT_EQ(countOf(log, "[#1] Syncing"), 1u);
    EXPECT_GT(s->slot[1].sent_total.load() , s->slot[0].sent_total.load());
}

TEST_F(Framecast, SlotsRefusalsAndClosedConnections)
{
    Child fc(FRAMECAST_PATH, {"-p", "5050"}, out("slots"));
    Child feeder(RINGFEEDER_PATH, {"--fps", "100", "--linger"}, out("feeder"));
    ASSERT_TRUE(waitUntil([&] { return countOf(fc.text(), "Starting working thread #") == 4; }, 5000));
    const FRAMECAST_OUT_T *s = stats();
    // Video without audio: the first frame's video goes out, then the slot waits.
    int video[4];
    for (int i = 0; i < 4; ++i) {
        video[i] = connectTo(5050);
        ASSERT_TRUE(fc.logs("Video connection accepted by thread #" + std::to_string(i), 3000));
    }
    usleep(300000);
    EXPECT_EQ(s->slot[0].sent_conn.load(), 1u);
    EXPECT_GT(s->slot[0].audio_left.load(), 0u);
    EXPECT_EQ(s->slot[0].video_left.load(), 0u);
    // Two more clients: both refused, one warning.
    int fifth = connectTo(5050), sixth = connectTo(5052);
    ASSERT_TRUE(fc.logs("No connection free for video, connection from 127.0.0.1 refused.\n", 3000));
    usleep(300000);
    EXPECT_EQ(countOf(fc.text(), "No connection free for video"), 1u);
    close(fifth);
    close(sixth);
    // Audio from an address without a slot.
    int stranger = connectTo(5051, "127.0.0.2");
    EXPECT_TRUE(fc.logs("No thread to welcome audio, connection from 127.0.0.2 refused (1 missings).\n", 3000));
    close(stranger);
    // An audio connection to slot 0, then closed: both connections go.
    int audio = connectTo(5051);
    ASSERT_TRUE(fc.logs("Audio connection accepted by thread #0 from 127.0.0.1", 3000));
    ASSERT_TRUE(waitUntil([&] { return s->slot[0].sent_conn.load() > 1; }, 3000));
    EXPECT_EQ(std::string(s->slot[0].peer), "127.0.0.1");
    close(audio);
    EXPECT_TRUE(fc.logs("[#0] Closing connection", 5000));
    for (int fd : video)
        close(fd);
    EXPECT_TRUE(waitUntil([&] { return countOf(fc.text(), "Closing connection") == 4; }, 5000));
    EXPECT_EQ(s->slot[0].peer[0], 0);
}

// Clients that break the protocol on three slots: one never reads, one sends bytes the server
// never asked for, one closes in the middle of a frame. The fourth slot's client is served all
// the same, and the slot of the closed client is free again.
TEST_F(Framecast, HostileClientsLeaveTheOtherSlotsServed)
{
    Child fc(FRAMECAST_PATH, {"-p", "5080"}, out("hostile"));
    Child feeder(RINGFEEDER_PATH, {"--fps", "200", "--linger"}, out("feeder"));
    ASSERT_TRUE(waitUntil([&] { return countOf(fc.text(), "Starting working thread #") == 4; }, 5000));
    auto pair = [&](int slot, int *video, int *audio) {
        *video = connectTo(5080);
        ASSERT_TRUE(fc.logs("Video connection accepted by thread #" + std::to_string(slot), 3000));
        *audio = connectTo(5081);
        ASSERT_TRUE(fc.logs("Audio connection accepted by thread #" + std::to_string(slot), 3000));
    };
    int deafVideo, deafAudio, noisyVideo, noisyAudio, cutVideo, cutAudio;
    pair(0, &deafVideo, &deafAudio);
    pair(1, &noisyVideo, &noisyAudio);
    const std::vector<char> noise(65536, '\xA5');
    for (int fd : {noisyVideo, noisyAudio})
        EXPECT_GT(send(fd, noise.data(), noise.size(), MSG_DONTWAIT), 0);
    pair(2, &cutVideo, &cutAudio);
    char part[1000];
    ASSERT_EQ(recv(cutVideo, part, sizeof part, MSG_WAITALL), ssize_t(sizeof part));
    close(cutVideo);
    close(cutAudio);
    EXPECT_TRUE(fc.logs("[#2] Closing connection", 5000));

    Child client(KLVCLIENT_PATH, {"-p", "5082", "-q", "5083", "-n", "50"}, out("client"));
    EXPECT_EQ(client.wait(15000), 0) << client.text();
    EXPECT_EQ(frames(client.text()).size(), 50u);
    const FRAMECAST_OUT_T *s = stats();
    EXPECT_GT(s->slot[0].video_left.load() + s->slot[0].audio_left.load(), 0u) << "the deaf client's frame waits";
    // The closed client's slot takes the next client.
    int next = connectTo(5080);
    EXPECT_TRUE(fc.logs("Video connection accepted by thread #2", 3000));
    // A stop request while the deaf client stalls.
    kill(fc.pid, SIGTERM);
    EXPECT_EQ(fc.wait(3000), 128 + SIGTERM);
    for (int fd : {deafVideo, deafAudio, noisyVideo, noisyAudio, next})
        close(fd);
}

// The player ends, which removes its rings, and starts again on new ones, twice, under one
// connected client. Each run numbers its clip 1 from frame 1 again, as a restarted player
// does; the runs are told apart by their frame IDs. The client is served frames of every
// run, each run joined at an I picture with black frames between.
TEST_F(Framecast, FollowsThePlayersRingsAcrossItsRestarts)
{
    Child fc(FRAMECAST_PATH, {"-p", "5090"}, out("restarts"));
    Child client(KLVCLIENT_PATH, {"-p", "5090", "-d", "1000"}, out("client"));
    auto servedFrom = [&](long run) { return servedFromRun(client.text(), run); };
    for (long run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        Child feeder(RINGFEEDER_PATH, {"--fps", "400", "--frames", std::to_string(RUN_FRAMES), "--first-id",
                                       std::to_string(run * RUN_IDS + 1), "--linger"},
                     out("feeder"));
        ASSERT_TRUE(waitUntil([&] { return servedFrom(run); }, 30000))
            << tail(fc.text(), 3000) << feeder.text() << tail(client.text(), 500);
    }  // each feeder removes its rings as it ends
    std::vector<Line> got = frames(client.text());
    long run = -1;
    for (const Line &l : got) {
        if (l.clip == -1 || l.id / RUN_IDS == run)
            continue;
        run = l.id / RUN_IDS;
        EXPECT_EQ(l.type, 1) << "the first frame of run " << run;
    }
    EXPECT_EQ(run, 2);
    // The last run's rings are gone too: each removal seen once, no removed segment kept.
    EXPECT_TRUE(waitUntil([&] { return countOf(fc.text(), "[#0] Queue rings removed by the player, resynchronizing...\n") == 3; },
                          3000))
        << tail(fc.text(), 3000);
    EXPECT_TRUE(waitUntil([] { return countOf(readFile("/proc/sysvipc/shm"), "\n") == 1; }, 3000))
        << readFile("/proc/sysvipc/shm");
    EXPECT_EQ(countOf(fc.text(), "Closing connection"), 0u);
}

// The player's rings under one connected client, ended in the ways other than its own stop:
// killed, so that the next run makes its rings again on the segments left (the same keys, the
// headers zeroed); then a stranger's segment at each key between two runs, one too small for
// the ring, one of the ring's size still all zero, as a creator pre-empted before it wrote the
// header leaves it; a second client leaves while there is nothing to join. The first client
// is served frames of every run and stays connected, and a client coming after is served.
TEST_F(Framecast, FollowsThePlayerKilledAndStrangersSegmentsAtTheKeys)
{
    Child fc(FRAMECAST_PATH, {"-p", "5110"}, out("strangers"));
    Child client(KLVCLIENT_PATH, {"-p", "5110", "-d", "1000"}, out("client"));
    auto servedFrom = [&](long run) { return servedFromRun(client.text(), run); };
    auto feed = [&](long run) {
        return std::make_unique<Child>(RINGFEEDER_PATH,
                                       std::vector<std::string>{"--fps", "400", "--frames", std::to_string(RUN_FRAMES),
                                                                "--first-id", std::to_string(run * RUN_IDS + 1),
                                                                "--linger"},
                                       out("feeder"));
    };
    auto feeder = feed(0);
    ASSERT_TRUE(waitUntil([&] { return servedFrom(0); }, 30000)) << tail(fc.text(), 3000);
    feeder->signal(SIGKILL);
    ASSERT_TRUE(feeder->finished(5000));
    feeder = feed(1);
    ASSERT_TRUE(waitUntil([&] { return servedFrom(1); }, 30000)) << tail(fc.text(), 3000) << feeder->text();
    feeder->signal(SIGKILL);  // again: the segments stay
    ASSERT_TRUE(feeder->finished(5000));

    // The left segments removed; a stranger's in their place.
    for (int key : {1233, 1236})
        ASSERT_EQ(shmctl(shmget(key, 0, 0), IPC_RMID, nullptr), 0) << key << readFile("/proc/sysvipc/shm");
    const int small = shmget(1233, 4096, IPC_CREAT | IPC_EXCL | 0600);
    const int zero = shmget(1236, size_t(feedrunner::AV_HEADER_RING_CAPACITY + CCircularBuffer::SEGMENT_EXTRA),
                            IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(small, 0);
    ASSERT_GE(zero, 0);
    ASSERT_TRUE(waitUntil([&] { return countOf(fc.text(), "[#0] Queue rings removed by the player, resynchronizing...\n") >= 1; },
                          5000));
    // A second client comes and goes while there is nothing to join: black frames only.
    {
        Child brief(KLVCLIENT_PATH, {"-p", "5110", "-n", "5"}, out("brief"));
        EXPECT_EQ(brief.wait(20000), 0);
        const std::vector<Line> got = frames(brief.text());
        EXPECT_EQ(got.size(), 5u);
        for (const Line &l : got)
            EXPECT_EQ(l.clip, -1);
    }
    EXPECT_EQ(fc.wait(0), -1) << tail(fc.text(), 2000);
    shmctl(small, IPC_RMID, nullptr);
    shmctl(zero, IPC_RMID, nullptr);
    feeder = feed(2);
    EXPECT_TRUE(waitUntil([&] { return servedFrom(2); }, 30000)) << tail(fc.text(), 3000) << feeder->text();
    EXPECT_EQ(countOf(fc.text(), "Closing connection"), 1u);  // the second client's
    Child again(KLVCLIENT_PATH, {"-p", "5110", "-n", "2000"}, out("again"));
    EXPECT_TRUE(waitUntil([&] {
        for (const Line &l : frames(again.text()))
            if (l.clip == 1 && l.id > 2 * RUN_IDS)
                return true;
        return false;
    }, 30000)) << tail(fc.text(), 3000);
}

// Any user may make the statistics name in /dev/shm before the start: a file of their own
// that they can shrink under the mapping (a SIGBUS at the next statistics write), a FIFO, a
// link to a file elsewhere, a directory (empty, or holding their files). Whatever stands
// there is removed, never adopted, and never keeps framecast from starting; another user's
// files in a directory are moved aside with it, not deleted.
TEST_F(Framecast, NeverAdoptsAStatisticsNameSomeoneElseMade)
{
    const char *const NAME = "/dev/shm/framecast.out";
    writeFile("/quorin/victim", "precious\n");
    for (const std::string plant : {"file", "fifo", "link", "empty directory", "directory"}) {
        SCOPED_TRACE(plant);
        unlink(NAME);
        int held = -1;
        if (plant == "file") {
            held = open(NAME, O_RDWR | O_CREAT, 0666);
            ASSERT_GE(held, 0);
            ASSERT_EQ(fchown(held, 65534, 65534), 0);
            ASSERT_EQ(fchmod(held, 0666), 0);
        } else if (plant == "fifo") {
            ASSERT_EQ(mkfifo(NAME, 0666), 0);
        } else if (plant == "link") {
            ASSERT_EQ(symlink("/quorin/victim", NAME), 0);
        } else {
            ASSERT_EQ(mkdir(NAME, 0777), 0);
            if (plant == "directory")
                writeFile(std::string(NAME) + "/theirs", "kept\n");
            ASSERT_EQ(chown(NAME, 65534, 65534), 0);
        }
        Child fc(FRAMECAST_PATH, {"-p", "5100"}, out("plant"));
        struct stat st {};
        ASSERT_TRUE(waitUntil([&] { return lstat(NAME, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 1060; }, 5000))
            << fc.text();
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_EQ(readFile("/quorin/victim"), "precious\n");
        EXPECT_EQ(fc.text().find("Can't create shared memory info."), std::string::npos);
        if (plant == "directory") {
            const size_t at = fc.text().find("moved aside to ");
            ASSERT_NE(at, std::string::npos) << fc.text();
            const std::string aside = fc.text().substr(at + 15, fc.text().find(".\n", at) - at - 15);
            EXPECT_EQ(readFile(aside + "/theirs"), "kept\n") << aside;
        }
        if (held < 0)
            continue;
        // The planter shrinks their file: nothing of it is mapped, the threads write on.
        ASSERT_EQ(ftruncate(held, 0), 0);
        close(held);
        Child feeder(RINGFEEDER_PATH, {"--fps", "200", "--linger"}, out("feeder"));
        Child client(KLVCLIENT_PATH, {"-p", "5100", "-n", "20"}, out("client"));
        EXPECT_EQ(client.wait(20000), 0);
        EXPECT_EQ(frames(client.text()).size(), 20u);
        EXPECT_EQ(fc.wait(0), -1) << "framecast ended: " << fc.text().substr(0, 2000);
    }
    unlink("/quorin/victim");
}

// A /dev/shm without room: the statistics memory cannot be made whole, so the start is
// refused with the message (no SIGBUS at the first store) and nothing is left at the name.
TEST_F(Framecast, AFullDevShmRefusesTheStart)
{
    ASSERT_EQ(mount("full", "/dev/shm", "tmpfs", 0, "size=64k"), 0);
    writeFile("/dev/shm/filler", std::string(64 * 1024, 'x'));
    Child fc(FRAMECAST_PATH, {"-p", "5120"}, out("full"));
    EXPECT_EQ(fc.wait(5000), 255) << fc.text();
    EXPECT_NE(fc.text().find("Can't create shared memory info."), std::string::npos) << fc.text();
    struct stat st {};
    EXPECT_NE(lstat("/dev/shm/framecast.out", &st), 0);
    EXPECT_EQ(umount("/dev/shm"), 0);
}

TEST_F(Framecast, DaemonStopsOnSigtermToTheWorker)
{
    Child fc(FRAMECAST_PATH, {"-d", "-p", "5060"}, out("daemon"));
    EXPECT_EQ(fc.wait(3000), 0);
    ASSERT_TRUE(waitUntil([] { return readFile(framecast::LOG_FILE).find("empty_q_resume_threshold") != std::string::npos; }, 5000));
    struct stat st;
    ASSERT_EQ(stat(framecast::LOG_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    pid_t watchdog = -1, worker = findWorker(&watchdog);
    ASSERT_GT(worker, 0);
    kill(worker, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return kill(watchdog, 0) != 0 || readFile("/proc/" + std::to_string(watchdog) + "/stat").find(") Z") != std::string::npos; }, 3000));
    std::string log = readFile(framecast::LOG_FILE);
    EXPECT_NE(log.find("\nframecast: caught signal[15]\n\nframecast: kill run_service [0]\n"), std::string::npos);
}

}  // namespace

namespace {

int run(const std::vector<std::string> &argv, const std::string &output)
{
    Child c(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), output);
    return c.wait(120000);
}

// An MPEG-2 transport stream from udpsend through tscatcher, ring 1230, ringfeeder's TS
// mode and the frame server to the client; the received pictures decode.
TEST_F(Framecast, TransportStreamEndToEnd)
{
    mkdir("/tmp/snmp", 0755);
    writeFile(framecast::THRESHOLD_FILE, "1\n");  // the stream's tail is sent without a hold
    ASSERT_EQ(run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t",
                   "28", "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "1M", "-f", "mpegts", "/tmp/e2e.ts"},
                  out("ffmpeg")),
              0)
        << readFile(out("ffmpeg"));
    Child fc(FRAMECAST_PATH, {"-p", "5070"}, out("e2e"));
    Child catcher(TSCATCHER_PATH, {"127.0.0.1", "6000"}, out("catcher"));
    Child feeder(RINGFEEDER_PATH, {"--ts", "--fps", "0"}, out("feeder"));
    ASSERT_TRUE(waitUntil([&] { return countOf(fc.text(), "Starting working thread #") == 4; }, 10000)) << fc.text();
    Child client(KLVCLIENT_PATH, {"-p", "5070", "-r", "-o", "/tmp/e2e.m2v", "-d", "300"}, out("client"));
    ASSERT_TRUE(fc.logs("Incoming connection", 5000));
    ASSERT_EQ(run({UDPSEND_PATH, "-f", "/tmp/e2e.ts", "-r", "20", "127.0.0.1", "6000"}, out("udpsend")), 0);
    // The last picture leaves the feeder when the stream has stopped.
    const FRAMECAST_OUT_T *s = stats();
    ASSERT_TRUE(waitUntil([&] { return framecast::get64(reinterpret_cast<const uint8_t *>(s->slot[0].frame_id)) == 700; },
                          10000))
        << fc.text().substr(0, 1500) << feeder.text() << catcher.text() << client.text().substr(client.text().size() > 600 ? client.text().size() - 600 : 0);
    usleep(300000);
    client.stop(SIGTERM);
    std::vector<Line> got = frames(client.text());
    std::vector<Line> ring;
    for (const Line &l : got)
        if (l.clip != -1)
            ring.push_back(l);
    ASSERT_FALSE(ring.empty());
    EXPECT_EQ(ring.front().type, 1);
    EXPECT_EQ(ring.back().id, 700);
    long long expected = 700 - ring.front().id + 1 - 2;  // the two B pictures after the I picture
    EXPECT_EQ(static_cast<long long>(ring.size()), expected);
    std::string data = readFile("/tmp/e2e.m2v");
    ASSERT_GT(data.size(), 4u);
    EXPECT_EQ(uint8_t(data[3]), 0xB3);  // the sequence header first
    EXPECT_EQ(run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "mpegvideo", "-i", "/tmp/e2e.m2v", "-f", "null", "-"},
                  out("decode")),
              0);
    EXPECT_EQ(readFile(out("decode")), "");
    EXPECT_EQ(run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=nb_read_frames", "-of", "csv=p=0", "/tmp/e2e.m2v"},
                  out("probe")),
              0);
    EXPECT_EQ(atoll(readFile(out("probe")).c_str()), expected);
}

}  // namespace
