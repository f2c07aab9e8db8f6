// ring-writer as the creator and writer of an input ring, with this process as its reader.
#include "MediaStreams/CircularBuffer.h"
#include "feedrunner_paths.h"

#include "test_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <sys/shm.h>
#include <unistd.h>

namespace {

constexpr int RUN_LIMIT_MS = 60000;  // longest a writer may run before it is killed

// ring-writer with args, run to its end: its exit status (-1 after a signal or at the limit).
int run(const std::vector<std::string> &args)
{
    return testsupport::runProgram(RING_WRITER, args, RUN_LIMIT_MS).status;
}

std::vector<uint8_t> makeFile(const std::string &path, size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + i / 256);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(v.data()), std::streamsize(n));
    return v;
}

// Reads everything the writer writes until it leaves the active state; returns the final
// writer state.
uint32_t drain(CCircularBuffer &ring, std::vector<uint8_t> &got)
{
    for (int idle = 0; idle < 20000; ++idle) {
        const CircularBufferHeader *h = ring.header();
        uint32_t state = ring.writerActive();
        uint64_t w = h->writeOffset, r = h->readOffset, c = h->capacity;
        uint64_t available = c == 0 ? 0 : (w >= r ? w - r : w + c - r);
        if (available > 0) {
            size_t at = got.size();
            got.resize(at + available);
            EXPECT_EQ(ring.read(got.data() + at, available), 0);
            idle = 0;
        } else if (h->capacity != 0 && state != 1 && h->totalWritten > 0 && h->totalWritten == got.size()) {
            return state;
        } else {
            usleep(1000);
        }
    }
    return 0xDEAD;
}

TEST(RingWriter, WritesTheFileLoopsThenStopsAndWaitsForTheAcknowledgement)
{
    const std::vector<uint8_t> file = makeFile("/tmp/input.ts", 1316 * 20 + 100);
    // The reader attaches first: the writer adopts its zero segment.
    CCircularBuffer ring;
    ASSERT_EQ(ring.init(feedrunner::INPUT_RING_CAPACITY, feedrunner::RING_KEY_INPUT, false,
                        feedrunner::INPUT_RING_BLOCK_SIZE), 0);
    testsupport::ChildProcess writer(RING_WRITER, {"-n", "3", "-s", "3", "-w", "1", "/tmp/input.ts"});
    std::vector<uint8_t> got;
    EXPECT_EQ(drain(ring, got), 3u);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), file.begin(), file.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ring.header()->blockSize, feedrunner::INPUT_RING_BLOCK_SIZE);
    EXPECT_EQ(ring.header()->capacity, feedrunner::INPUT_RING_CAPACITY);
    ring.setWriterActive(0);  // the reader's acknowledgement
    EXPECT_EQ(writer.exitWithin(RUN_LIMIT_MS), 0);
    // The creator has gone: its segment is marked for removal and no longer found by key.
    EXPECT_LT(shmget(feedrunner::RING_KEY_INPUT, 0, 0), 0);
}

TEST(RingWriter, StopAndQuitStatesWithoutWaiting)
{
    makeFile("/tmp/input.ts", 5000);
    for (const char *status : {"2", "0", "-1"}) {
        testsupport::ChildProcess writer(RING_WRITER, {"-k", "1230", "-s", status, "-w", "1", "/tmp/input.ts"});
        CCircularBuffer ring;
        ASSERT_EQ(ring.init(feedrunner::INPUT_RING_CAPACITY, feedrunner::RING_KEY_UDP_INPUT, false,
                            feedrunner::INPUT_RING_BLOCK_SIZE), 0);
        std::vector<uint8_t> got;
        EXPECT_EQ(drain(ring, got), uint32_t(std::stoi(status))) << status;
        EXPECT_EQ(got.size(), 5000u);
        EXPECT_EQ(writer.exitWithin(RUN_LIMIT_MS), 0);
    }
}

TEST(RingWriter, PacesItsWritesAtTheRate)
{
    makeFile("/tmp/input.ts", 50000);
    auto start = std::chrono::steady_clock::now();
    testsupport::ChildProcess writer(RING_WRITER, {"-r", "100000", "/tmp/input.ts"});
    EXPECT_EQ(writer.exitWithin(RUN_LIMIT_MS), 0);
    // The last write is due once 48,684 of the 50,000 bytes are out: after 0.49 s.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST(RingWriter, RefusesBadArgumentsAndMissingFiles)
{
    EXPECT_EQ(run({}), 2);
    EXPECT_EQ(run({"-s", "4", "/tmp/x"}), 2);
    EXPECT_EQ(run({"-k", "abc", "/tmp/x"}), 2);
    EXPECT_EQ(run({"/nonexistent/input.ts"}), 1);
}

// Waits the full 10 s for an acknowledgement that never comes.
TEST(RingWriter, LongWaitStopWithoutAcknowledgementFails)
{
    makeFile("/tmp/input.ts", 1316);
    EXPECT_EQ(run({"-s", "3", "/tmp/input.ts"}), 1);
}

}  // namespace
