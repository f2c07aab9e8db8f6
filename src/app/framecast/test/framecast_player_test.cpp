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

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "MediaStreams/CircularBuffer.h"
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

// Frames of the player's rings (not black ones) the client has printed.
size_t ringFrames(const std::string &text)
{
    size_t count = 0;
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        long n = 0;
        long long clip = -1;
        if (sscanf(row.c_str(), "frame %ld clip %lld", &n, &clip) == 2 && clip != -1)
            ++count;
    }
    return count;
}

// Kills every process of the player (the sandbox's PID namespace holds only this test's).
void killPlayer()
{
    DIR *proc = opendir("/proc");
    while (dirent *entry = proc ? readdir(proc) : nullptr) {
        const int pid = atoi(entry->d_name);
        if (pid > 1 && readFile(std::string("/proc/") + entry->d_name + "/cmdline").rfind(FEEDRUNNER_PATH, 0) == 0)
            kill(pid, SIGKILL);
    }
    if (proc)
        closedir(proc);
    usleep(50000);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST(FramecastBehindThePlayer, ServesEveryRunOfAPlayerStoppedAndStartedTwice)
{
    for (const char *dir : {"/tmp/snmp", "/quorin/log", "/quorin/etc", "/quorin/etc/conf", "/quorin/etc/conf/feeds",
                            "/quorin/etc/conf/feeds/out", "/tmp/feeds", "/data/feeds_buffer"})
        mkdir(dir, 0755);
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // the player's daemon processes are reaped here
    const std::vector<unsigned char> stream = readAll(CLIP);
    ASSERT_GT(stream.size(), WRITE_SIZE);
    const double bytesPerSecond = double(stream.size()) / CLIP_SECONDS * 3;

    Child fc(FRAMECAST_PATH, {"-p", "5300"}, "/tmp/framecast.out");
    Child client(KLVCLIENT_PATH, {"-p", "5300", "-d", "2000"}, "/tmp/client.out");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const size_t before = ringFrames(client.text());
        CCircularBuffer input;  // the player's input ring, written here as its writer does
        ASSERT_EQ(input.init(feedrunner::INPUT_RING_CAPACITY, feedrunner::RING_KEY_INPUT, true,
                             feedrunner::INPUT_RING_BLOCK_SIZE),
                  0);
        input.setWriterActive(1);
        testsupport::ChildOptions options;
        options.inheritOut = true;
        ASSERT_EQ(testsupport::run({FEEDRUNNER_PATH}, 20000, options).status, 0);  // it daemonises
        std::atomic<bool> done{false};
        std::thread writer([&] {
            const auto start = std::chrono::steady_clock::now();
            for (size_t at = 0; at < stream.size() && !done; at += WRITE_SIZE) {
                input.write(stream.data() + at, std::min(WRITE_SIZE, stream.size() - at), true);
                std::this_thread::sleep_until(start + std::chrono::duration<double>(double(at) / bytesPerSecond));
            }
        });
        const bool served = waitUntil([&] { return ringFrames(client.text()) >= before + 50; }, 90000);
        done = true;
        writer.join();
        ASSERT_TRUE(served) << fc.text().substr(fc.text().size() > 3000 ? fc.text().size() - 3000 : 0)
                            << readFile(feedrunner::STREAMER_LOG);
        // The quit word ends the worker, which removes its rings; then the watchdog goes.
        input.setWriterActive(uint32_t(-1));
        EXPECT_TRUE(waitUntil([&] { return countOf(fc.text(), "[#0] Queue rings removed by the player") == size_t(run + 1); },
                              30000))
            << readFile(feedrunner::STREAMER_LOG);
        killPlayer();
    }
    EXPECT_EQ(countOf(fc.text(), "Closing connection"), 0u);
}

}  // namespace
