// framecast behind the real live stream player: FeedRunner stopped and started twice under
// one connected client. Each run ends with the quit word on the player's input ring, which
// ends its worker and removes rings 1233 and 1236; the next run makes them anew.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "MediaStreams/CircularBuffer.h"
#include "daemon_harness.h"
#include "feedrunner_paths.h"
#include "framecast_test_support.h"

namespace {

// 59.94 pictures a second for 12 s: one run fills the record ring of 512 records past its wrap.
const std::string CLIP = std::string(PLAYER_MEDIA_DIR) + "/mpeg2_720p5994_ac3.ts";
constexpr double CLIP_SECONDS = 12;
constexpr size_t WRITE_SIZE = 1316;  // seven transport packets, as the stream receiver writes

std::vector<unsigned char> readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Frames of the player's rings the client printed after offset from that belong to a run
// begun after it: the client may still be printing what the sockets hold of the run before,
// so only ring frames after the first black frame there count. Once the player removed its
// rings the server sends nothing but black until new rings are there and have wrapped.
size_t runFrames(const std::string &text, size_t from)
{
    size_t count = 0;
    bool black = false;
    std::istringstream in(text.substr(std::min(from, text.size())));
    for (std::string row; std::getline(in, row);) {
        long n = 0;
        long long clip = -1;
        if (sscanf(row.c_str(), "frame %ld clip %lld", &n, &clip) != 2)
            continue;
        if (clip == -1)
            black = true;
        else if (black)
            ++count;
    }
    return count;
}

TEST(FramecastBehindThePlayer, ServesEveryRunOfAPlayerStoppedAndStartedTwice)
{
    for (const char *dir : {"/tmp/snmp", "/quorin/log", "/quorin/etc", "/quorin/etc/conf", "/quorin/etc/conf/feeds",
                            "/quorin/etc/conf/feeds/out", "/tmp/feeds", "/data/feeds_buffer"})
        mkdir(dir, 0755);
    const std::vector<unsigned char> stream = readAll(CLIP);
    ASSERT_GT(stream.size(), WRITE_SIZE);
    const double bytesPerSecond = double(stream.size()) / CLIP_SECONDS * 3;

    Child fc(FRAMECAST_PATH, {"-p", "5300"}, "/tmp/framecast.out");
    Child client(KLVCLIENT_PATH, {"-p", "5300", "-d", "2000"}, "/tmp/client.out");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // Past the end of the run before: its quit was taken and its rings are removed.
        const size_t from = client.text().size();
        CCircularBuffer input;  // the player's input ring, written here as its writer does
        ASSERT_EQ(input.init(feedrunner::INPUT_RING_CAPACITY, feedrunner::RING_KEY_INPUT, true,
                             feedrunner::INPUT_RING_BLOCK_SIZE),
                  0);
        input.setWriterActive(1);
        startDaemon({});
        std::atomic<bool> done{false};
        std::thread writer([&] {
            const auto start = std::chrono::steady_clock::now();
            for (size_t at = 0; at < stream.size() && !done; at += WRITE_SIZE) {
                input.write(stream.data() + at, std::min(WRITE_SIZE, stream.size() - at), true);
                std::this_thread::sleep_until(start + std::chrono::duration<double>(double(at) / bytesPerSecond));
            }
        });
        const bool served = waitUntil([&] { return runFrames(client.text(), from) >= 50; }, 90000);
        done = true;
        writer.join();
        ASSERT_TRUE(served) << fc.text().substr(fc.text().size() > 3000 ? fc.text().size() - 3000 : 0)
                            << readFile(feedrunner::STREAMER_LOG);
        // The quit word ends the worker, which removes its rings; then the watchdog goes.
        input.setWriterActive(uint32_t(-1));
        EXPECT_TRUE(waitUntil([&] { return countOf(fc.text(), "[#0] Queue rings removed by the player") >= size_t(run + 1); },
                              30000))
            << readFile(feedrunner::STREAMER_LOG);
        killProgram();
    }
    EXPECT_EQ(countOf(fc.text(), "Closing connection"), 0u);
}

}  // namespace
