// The shared-memory ring: bounds, stream and block modes, reserve, reads, and two
// processes sharing one segment through the SysV calls.
#include "MediaStreams/CircularBuffer.h"
#include "feedrunner_paths.h"

#include <cinttypes>
#include <fstream>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_process.h"

namespace {

constexpr int KEY = 4711;

std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 13);
    return v;
}

bool segmentExists(int key)
{
    return shmget(key, 0, 0) >= 0;
}

// The key column of "ipcs -m" holds the key in hexadecimal.
bool ipcsListsKey(int key)
{
    const testsupport::RunResult result = testsupport::run({"ipcs", "-m"}, 60000);
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08x", key);
    return result.out.find(hex) != std::string::npos;
}

TEST(Ring, InitBounds)
{
    struct Case {
        uint64_t capacity;
        int expected;
    } cases[] = {{171, -1}, {172, 0}, {0x10000000, 0}, {0x10000001, -1}, {0, -1}};
    int key = KEY;
    for (const Case &c : cases) {
        CCircularBuffer ring;
        EXPECT_EQ(ring.init(c.capacity, ++key, true, 64), c.expected) << c.capacity;
        EXPECT_EQ(ring.attached(), c.expected == 0);
        if (c.expected == 0) {
            const CircularBufferHeader *h = ring.header();
            EXPECT_EQ(h->capacity, c.capacity);
            EXPECT_EQ(h->blockSize, 64u);
            struct shmid_ds ds;
            ASSERT_EQ(shmctl(ring.segmentId(), IPC_STAT, &ds), 0);
            EXPECT_EQ(ds.shm_segsz, c.capacity + 172);
            EXPECT_EQ(ds.shm_perm.mode & 0777, 0666);
        }
    }
}

TEST(Ring, UnattachedOperations)
{
    CCircularBuffer ring;
    uint8_t b[4] = {};
    EXPECT_EQ(ring.write(b, 4, true), -1);
    EXPECT_EQ(ring.read(b, 4), -1);
    EXPECT_EQ(ring.reserve(4), 0u);
    EXPECT_EQ(ring.writerActive(), 0u);
    EXPECT_EQ(ring.hasSpace(0, 0, 0), -1);
    EXPECT_EQ(ring.hasData(1, 0, 0), -1);
    ring.setStatus(1);
    ring.setWriterActive(1);
}

TEST(Ring, StreamModeWrapsAtTheEndAndReadsFollow)
{
    CCircularBuffer ring;
    ASSERT_EQ(ring.init(1000, KEY, true, 600), 0);
    CircularBufferHeader *h = ring.header();
    EXPECT_EQ(ring.write(bytes(1, 0).data(), 0, true), -3);
    EXPECT_EQ(ring.write(bytes(601, 0).data(), 601, true), -20);
    // Two writes end exactly at the end of the data area.
    auto a = bytes(500, 1), b = bytes(500, 2), c = bytes(300, 3);
    ASSERT_EQ(ring.write(a.data(), 500, true), 0);
    ASSERT_EQ(ring.write(b.data(), 500, true), 0);
    EXPECT_EQ(h->writeOffset, 1000u);
    EXPECT_EQ(h->wrapped, 0u);
    // The next one copies nothing before the end and the whole block at 0.
    ASSERT_EQ(ring.write(c.data(), 300, true), 0);
    EXPECT_EQ(h->writeOffset, 300u);
    EXPECT_EQ(h->wrapped, 1u);
    EXPECT_EQ(h->totalWritten, 1300u);
    EXPECT_EQ(memcmp(ring.data(), c.data(), 300), 0);
    // A write across the end is split.
    h->writeOffset = 900;
    auto d = bytes(250, 4);
    ASSERT_EQ(ring.write(d.data(), 250, true), 0);
    EXPECT_EQ(h->writeOffset, 150u);
    EXPECT_EQ(memcmp(ring.data() + 900, d.data(), 100), 0);
    EXPECT_EQ(memcmp(ring.data(), d.data() + 100, 150), 0);
    // Reads: available from the two offsets alone; a read across the end is joined.
    h->readOffset = 850;
    std::vector<uint8_t> out(300);
    EXPECT_EQ(ring.read(out.data(), 301), -4);
    EXPECT_EQ(h->readOffset, 850u);
    EXPECT_EQ(ring.read(out.data(), 1001), -20);
    EXPECT_EQ(ring.read(out.data(), 0), 0);
    ASSERT_EQ(ring.read(out.data(), 300), 0);
    EXPECT_EQ(h->readOffset, 150u);
    EXPECT_EQ(memcmp(out.data() + 50, d.data(), 250), 0);
    EXPECT_EQ(ring.read(out.data(), 1), -4);
    // A reader left at the capacity reads everything from the start.
    h->readOffset = 1000;
    h->writeOffset = 100;
    ASSERT_EQ(ring.read(out.data(), 100), 0);
    EXPECT_EQ(h->readOffset, 100u);
}

TEST(Ring, BlockModeAdvancesByTheBlockSize)
{
    CCircularBuffer ring;
    ASSERT_EQ(ring.init(1000, KEY, true, 296), 0);
    uint64_t offsets[5];
    for (int i = 0; i < 5; ++i) {
        auto block = bytes(100, uint8_t(i));
        ASSERT_EQ(ring.write(block.data(), 100, false), 0);
        offsets[i] = ring.header()->writeOffset - 296;
        EXPECT_EQ(memcmp(ring.data() + offsets[i], block.data(), 100), 0);
        EXPECT_EQ(ring.header()->wrapped, i >= 3 ? 1u : 0u);
    }
    EXPECT_EQ(std::vector<uint64_t>(offsets, offsets + 5), (std::vector<uint64_t>{0, 296, 592, 0, 296}));
    EXPECT_EQ(ring.header()->totalWritten, 500u);
    EXPECT_EQ(ring.write(bytes(297, 0).data(), 297, false), -20);
}

// The receiver's names reach the same header fields and the same write modes.
TEST(Ring, ReceiverNamesAreTheSameOperations)
{
    CCircularBuffer unattached;
    uint8_t b[4] = {};
    EXPECT_EQ(unattached.Write(b, 4, true), -1);
    EXPECT_EQ(unattached.IsActive(), 0u);
    unattached.SetActive(1);

    CCircularBuffer ring;
    ASSERT_EQ(ring.Init(1000, KEY, true, 296), 0);
    EXPECT_EQ(ring.Init(1000, KEY, true, 296), -1);
    ring.SetActive(1);
    EXPECT_EQ(ring.header()->writerActive, 1u);
    EXPECT_EQ(ring.IsActive(), 1u);
    ring.SetActive(0);
    EXPECT_EQ(ring.IsActive(), 0u);
    EXPECT_EQ(ring.Write(b, 0, true), -3);
    EXPECT_EQ(ring.Write(bytes(297, 0).data(), 297, true), -20);
    ASSERT_EQ(ring.Write(b, 4, true), 0);
    EXPECT_EQ(ring.header()->writeOffset, 4u);
    ASSERT_EQ(ring.Write(b, 4, false), 0);
    EXPECT_EQ(ring.header()->writeOffset, 300u);
    EXPECT_EQ(ring.header()->totalWritten, 8u);
}

TEST(Ring, HeaderRingHolds512Records)
{
    CCircularBuffer ring;
    ASSERT_EQ(ring.init(feedrunner::AV_HEADER_RING_CAPACITY, feedrunner::RING_KEY_AV_HEADERS, true,
                        feedrunner::AV_HEADER_RING_BLOCK_SIZE), 0);
    auto record = bytes(296, 9);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(ring.write(record.data(), 296, false), 0);
    EXPECT_EQ(ring.header()->writeOffset, feedrunner::AV_HEADER_RING_CAPACITY);
    EXPECT_EQ(ring.header()->wrapped, 0u);
    ASSERT_EQ(ring.write(record.data(), 296, false), 0);
    EXPECT_EQ(ring.header()->writeOffset, 296u);
    EXPECT_EQ(ring.header()->wrapped, 1u);
}

TEST(Ring, ReserveAdvanceAndDistances)
{
    CCircularBuffer ring;
    ASSERT_EQ(ring.init(1000, KEY, true, 1000), 0);
    CircularBufferHeader *h = ring.header();
    h->writeOffset = 600;
    EXPECT_EQ(ring.reserve(400), 600u);  // fits exactly up to the end
    EXPECT_EQ(h->writeOffset, 600u);
    EXPECT_EQ(ring.roomToEnd(), 400u);
    EXPECT_EQ(ring.writePointer(), ring.data() + 600);
    EXPECT_EQ(ring.reserve(401), 0u);
    EXPECT_EQ(h->writeOffset, 0u);
    ring.advance(999);
    EXPECT_EQ(h->writeOffset, 999u);
    ring.advance(1);
    EXPECT_EQ(h->writeOffset, 0u);

    EXPECT_EQ(ring.hasSpace(0, 5, 5), 0);
    EXPECT_EQ(ring.hasSpace(10, 100, 110), 0);
    EXPECT_EQ(ring.hasSpace(11, 100, 110), -1);
    EXPECT_EQ(ring.hasSpace(910, 110, 20), 0);
    EXPECT_EQ(ring.hasData(5, 7, 7), 0);
    EXPECT_EQ(ring.hasData(10, 110, 100), 0);
    EXPECT_EQ(ring.hasData(11, 110, 100), -1);
    EXPECT_EQ(ring.hasData(910, 20, 110), 0);

    h->readOffset = 5;
    uint32_t active = 9, status = 9;
    uint64_t capacity = 0, readOffset = 0, writeOffset = 9, blockSize = 0;
    ring.setWriterActive(2);
    ring.setStatus(1);
    ring.info(&active, &status, &capacity, &readOffset, &writeOffset, &blockSize);
    EXPECT_EQ(active, 2u);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(capacity, 1000u);
    EXPECT_EQ(readOffset, 5u);
    EXPECT_EQ(writeOffset, 0u);
    EXPECT_EQ(blockSize, 1000u);
    ring.info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ring.resetOffsets();
    EXPECT_EQ(h->readOffset, 0u);
}

TEST(Ring, CreatorAndNonCreatorShareOneSegmentAcrossProcesses)
{
    auto data = bytes(5000, 7);
    {
        CCircularBuffer writer;
        ASSERT_EQ(writer.init(65536, KEY, true, 4096), 0);
        writer.setWriterActive(1);
        // Another process attaches as non-creator, finds the header and reads the data.
        pid_t child = fork();
        if (child == 0) {
            CCircularBuffer reader;
            if (reader.init(65536, KEY, false, 0) != 0)
                _exit(10);
            while (reader.header()->totalWritten < 5000)
                usleep(1000);
            std::vector<uint8_t> got(5000);
            if (reader.read(got.data(), 2000) != 0 || reader.read(got.data() + 2000, 3000) != 0)
                _exit(11);
            if (got != bytes(5000, 7) || reader.header()->blockSize != 4096 || reader.writerActive() != 1)
                _exit(12);
            reader.setWriterActive(0);  // the reader's acknowledgement
            _exit(0);                   // a non-creator leaves the segment in place
        }
        for (size_t at = 0; at < data.size(); at += 1000)
            ASSERT_EQ(writer.write(data.data() + at, 1000, true), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(writer.writerActive(), 0u);
        EXPECT_EQ(writer.header()->readOffset, 5000u);
        EXPECT_TRUE(segmentExists(KEY));
        EXPECT_TRUE(ipcsListsKey(KEY));
    }
    // The creator's destruction removes the segment.
    EXPECT_FALSE(segmentExists(KEY));
    EXPECT_FALSE(ipcsListsKey(KEY));
}

TEST(Ring, CreatorAdoptsTheZeroSegmentOfAnEarlierReader)
{
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        CCircularBuffer reader;
        if (reader.init(4096, KEY, false, 0) != 0)
            _exit(10);
        // Nobody has written the header yet: the segment is all zero.
        const CircularBufferHeader *h = reader.header();
        if (h->capacity != 0 || h->blockSize != 0)
            _exit(11);
        char go = 1;
        if (write(ready[1], &go, 1) != 1 || read(done[0], &go, 1) != 1)
            _exit(12);
        std::vector<uint8_t> got(100);
        if (h->capacity != 4096 || reader.read(got.data(), 100) != 0 || got != bytes(100, 3))
            _exit(13);
        _exit(0);
    }
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    {
        CCircularBuffer creator;
        ASSERT_EQ(creator.init(4096, KEY, true, 512), 0);
        ASSERT_EQ(creator.write(bytes(100, 3).data(), 100, true), 0);
        ASSERT_EQ(write(done[1], &go, 1), 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_FALSE(segmentExists(KEY));
}

TEST(Ring, NonCreatorDestructionKeepsTheSegmentAndSmallerSegmentsFail)
{
    int id;
    {
        CCircularBuffer reader;
        ASSERT_EQ(reader.init(4096, KEY, false, 0), 0);
        id = reader.segmentId();
    }
    EXPECT_TRUE(segmentExists(KEY));
    CCircularBuffer larger;
    EXPECT_EQ(larger.init(8192, KEY, true, 0), -1);  // exists with a smaller size
    EXPECT_FALSE(larger.attached());
    shmctl(id, IPC_RMID, nullptr);
}

}  // namespace

TEST(Ring, AReaderFindsItsWritersNewRing)
{
    auto writer = std::make_unique<CCircularBuffer>();
    ASSERT_EQ(writer->init(4096, KEY, true, 1024), 0);
    CCircularBuffer reader;
    ASSERT_EQ(reader.init(4096, KEY, false, 0), 0);
    EXPECT_FALSE(reader.replaced());
    EXPECT_EQ(writer->reattach(), -1);  // a creator keeps its ring
    const int first = reader.segmentId();

    // The writer ends (its ring is removed) and starts again on a new one.
    writer.reset();
    EXPECT_TRUE(reader.replaced());
    writer = std::make_unique<CCircularBuffer>();
    ASSERT_EQ(writer->init(4096, KEY, true, 1024), 0);
    EXPECT_TRUE(reader.replaced());
    writer->setWriterActive(1);
    const std::vector<uint8_t> data = bytes(100, 7);
    ASSERT_EQ(writer->write(data.data(), data.size(), true), 0);
    ASSERT_EQ(reader.reattach(), 0);
    EXPECT_NE(reader.segmentId(), first);
    EXPECT_FALSE(reader.replaced());
    EXPECT_EQ(reader.writerActive(), 1u);
    std::vector<uint8_t> got(100);
    ASSERT_EQ(reader.read(got.data(), got.size()), 0);
    EXPECT_EQ(got, data);

    // Removed with no new ring yet: the reader makes the segment again, as at its start,
    // and the writer's next start takes it over.
    writer.reset();
    ASSERT_TRUE(reader.replaced());
    ASSERT_EQ(reader.reattach(), 0);
    EXPECT_FALSE(reader.replaced());
    writer = std::make_unique<CCircularBuffer>();
    ASSERT_EQ(writer->init(4096, KEY, true, 1024), 0);
    EXPECT_EQ(writer->segmentId(), reader.segmentId());
    writer.reset();
    shmctl(shmget(KEY, 0, 0), IPC_RMID, nullptr);
}

// A reader that only looks never makes a segment, neither at its start nor when it follows,
// and cannot write through its mapping.
// The permissions ("r--s", "rw-s", ...) of the mapping that holds address, from /proc/self/maps.
std::string mappingPermissions(const void *address)
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        uintptr_t from = 0, to = 0;
        char permissions[5] = "";
        if (sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &from, &to, permissions) == 3 && at >= from && at < to)
            return permissions;
    }
    return "";
}

TEST(Ring, AReadOnlyReaderFollowsItsWriterAndNeverCreates)
{
    CCircularBuffer looker;
    EXPECT_EQ(looker.attachReadOnly(4096, KEY), -1);
    EXPECT_FALSE(segmentExists(KEY));
    auto writer = std::make_unique<CCircularBuffer>();
    ASSERT_EQ(writer->init(4096, KEY, true, 1024), 0);
    EXPECT_EQ(looker.attachReadOnly(8192, KEY), -1);  // smaller than asked
    ASSERT_EQ(looker.attachReadOnly(4096, KEY), 0);
    EXPECT_EQ(looker.attachReadOnly(4096, KEY), -1);  // attached already
    EXPECT_FALSE(looker.replaced());
    const int first = looker.segmentId();

    // Removed, no new ring yet: the old one is kept, nothing is made.
    writer.reset();
    ASSERT_TRUE(looker.replaced());
    EXPECT_EQ(looker.reattach(), -1);
    EXPECT_EQ(looker.segmentId(), first);
    EXPECT_FALSE(segmentExists(KEY));

    writer = std::make_unique<CCircularBuffer>();
    ASSERT_EQ(writer->init(4096, KEY, true, 1024), 0);
    const std::vector<uint8_t> data = bytes(100, 3);
    ASSERT_EQ(writer->write(data.data(), data.size(), true), 0);
    ASSERT_EQ(looker.reattach(), 0);
    EXPECT_FALSE(looker.replaced());
    EXPECT_EQ(looker.header()->totalWritten, 100u);
    EXPECT_EQ(memcmp(looker.data(), data.data(), data.size()), 0);

    // The mapping is read-only (as the process's map shows it; a store would fault).
    EXPECT_EQ(mappingPermissions(looker.header()), "r--s");
}
