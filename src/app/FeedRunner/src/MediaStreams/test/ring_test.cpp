// The shared-memory ring: bounds, stream and block modes, reserve, reads, and two
// processes sharing one segment through the SysV calls.
#include "MediaStreams/CircularBuffer.h"
#include "feedrunner_paths.h"

#include <cinttypes>
#include <fstream>
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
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

// ---- headers written by someone else ----
// The segment's mode lets any local user write the header. Whatever it holds, every copy and
// every pointer the ring hands out stays inside the data area, and a sound header works again.
namespace {

constexpr uint64_t GUARDED_CAPACITY = 4096;  // segment 4,268 bytes: its last page reaches far past the spare bytes
constexpr uint64_t NEAR_END = GUARDED_CAPACITY - 100;
constexpr uint64_t HUGE = UINT64_MAX;

// A mapping of the ring's segment of the test's own: the 4 spare bytes after the data area
// and the rest of the last page hold a pattern no operation may touch; the header is set
// through it as a stranger would.
class GuardedSegment {
public:
    explicit GuardedSegment(int id) : m_base(static_cast<uint8_t *>(shmat(id, nullptr, 0)))
    {
        const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
        const uint64_t mapped = (GUARDED_CAPACITY + CCircularBuffer::SEGMENT_EXTRA + page - 1) / page * page;
        m_tail = mapped - CCircularBuffer::HEADER_SIZE - GUARDED_CAPACITY;
        arm();
    }
    ~GuardedSegment()
    {
        if (ok())
            shmdt(m_base);
    }
    bool ok() const { return m_base != reinterpret_cast<uint8_t *>(-1); }
    void arm() const
    {
        if (ok())
            memset(tail(), 0xA5, size_t(m_tail));
    }
    CircularBufferHeader *header() const { return reinterpret_cast<CircularBufferHeader *>(m_base); }
    // Bytes written past the data area, 0 when none.
    size_t damagedTail() const
    {
        size_t n = 0;
        for (uint64_t i = 0; i < m_tail; ++i)
            n += tail()[i] != 0xA5;
        return n;
    }
    // A sound header with 3,896 bytes to read: written up to near the end, read from 200.
    void sound() const
    {
        CircularBufferHeader *h = header();
        h->capacity = GUARDED_CAPACITY;
        h->writeOffset = NEAR_END;
        h->readOffset = 200;
        h->blockSize = 1024;
    }

private:
    uint8_t *tail() const { return m_base + CCircularBuffer::HEADER_SIZE + GUARDED_CAPACITY; }
    uint8_t *m_base;
    uint64_t m_tail = 0;
};

// Runs body in a child process; its wait status (a crash is a signal, or the sanitizer's
// exit status).
template <typename Body>
int inChild(Body body)
{
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::string describe(int status)
{
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// After any damage: a sound header again, one stream write and one read of it.
int soundAgain(CCircularBuffer &ring)
{
    CircularBufferHeader *h = ring.header();
    h->capacity = GUARDED_CAPACITY;
    h->writeOffset = NEAR_END;
    h->readOffset = NEAR_END;
    h->blockSize = 1024;
    const std::vector<uint8_t> in = bytes(300, 21);
    std::vector<uint8_t> out(300);
    if (ring.write(in.data(), in.size(), true) != 0 || h->writeOffset != 200)
        return 90;
    if (ring.read(out.data(), out.size()) != 0 || out != in || h->readOffset != 200)
        return 91;
    return 0;
}

struct Damage {
    const char *name;
    uint64_t capacity, writeOffset, readOffset, blockSize;
    int read;       // what a read of 100 bytes gives
    int64_t lands;  // where a stream write of 300 bytes starts, -20 when refused
};
constexpr uint64_t KEEP = 12345;  // leaves the sound header's value (no row uses it)
const Damage DAMAGES[] = {
    {"capacity 0", 0, KEEP, KEEP, KEEP, -4, 0},
    {"capacity 1", 1, KEEP, KEEP, KEEP, -4, 0},
    {"capacity mapped-1", GUARDED_CAPACITY - 1, KEEP, KEEP, KEEP, -4, 0},
    {"capacity mapped+1", GUARDED_CAPACITY + 1, KEEP, KEEP, KEEP, -4, 0},
    {"capacity 2^63", uint64_t(1) << 63, KEEP, KEEP, KEEP, -4, 0},
    {"capacity max", HUGE, KEEP, KEEP, KEEP, -4, 0},
    // A write offset at the capacity is the ring's own state after a write that ended there.
    {"write offset at capacity", KEEP, GUARDED_CAPACITY, KEEP, KEEP, 0, 0},
    {"write offset capacity+1", KEEP, GUARDED_CAPACITY + 1, KEEP, KEEP, -4, 0},
    {"write offset max", KEEP, HUGE, KEEP, KEEP, -4, 0},
    {"read offset at capacity", KEEP, KEEP, GUARDED_CAPACITY, KEEP, 0, int64_t(NEAR_END)},
    {"read offset capacity+1", KEEP, KEEP, GUARDED_CAPACITY + 1, KEEP, -4, int64_t(NEAR_END)},
    {"read offset max", KEEP, KEEP, HUGE, KEEP, -4, int64_t(NEAR_END)},
    {"block size 0", KEEP, KEEP, KEEP, 0, 0, -20},
    {"block size max", KEEP, KEEP, KEEP, HUGE, 0, int64_t(NEAR_END)},
    {"all far out", uint64_t(1) << 40, uint64_t(1) << 39, uint64_t(1) << 39, HUGE, -4, 0},
    {"all max", HUGE, HUGE - 8, HUGE - 8, HUGE, -4, 0},
};

void damage(const GuardedSegment &segment, const Damage &d)
{
    segment.sound();
    CircularBufferHeader *h = segment.header();
    if (d.capacity != KEEP)
        h->capacity = d.capacity;
    if (d.writeOffset != KEEP)
        h->writeOffset = d.writeOffset;
    if (d.readOffset != KEEP)
        h->readOffset = d.readOffset;
    if (d.blockSize != KEEP)
        h->blockSize = d.blockSize;
}

bool inside(const CCircularBuffer &ring, const uint8_t *p, uint64_t length)
{
    return p >= ring.data() && length <= GUARDED_CAPACITY && p <= ring.data() + (GUARDED_CAPACITY - length);
}

// One operation on a damaged header in the child: 0 when its result is the expected one,
// else a code naming the check.
struct Operation {
    const char *name;
    int (*run)(CCircularBuffer &ring, const Damage &d);
};
const Operation OPERATIONS[] = {
    {"stream write",
     [](CCircularBuffer &ring, const Damage &d) {
         const std::vector<uint8_t> in = bytes(300, 1);
         const int rc = ring.write(in.data(), in.size(), true);
         if (d.lands < 0)
             return rc == d.lands ? 0 : 10;
         if (rc != 0)
             return 11;
         if (uint64_t(d.lands) + 300 <= GUARDED_CAPACITY)
             return memcmp(ring.data() + d.lands, in.data(), 300) == 0 ? 0 : 12;
         const uint64_t head = GUARDED_CAPACITY - uint64_t(d.lands);
         return memcmp(ring.data() + d.lands, in.data(), head) == 0 &&
                        memcmp(ring.data(), in.data() + head, 300 - head) == 0
                    ? 0
                    : 13;
     }},
    {"block write",
     [](CCircularBuffer &ring, const Damage &) {
         const std::vector<uint8_t> in = bytes(300, 2);
         const int rc = ring.write(in.data(), in.size(), false);
         return rc == 0 || rc == CCircularBuffer::ERR_TOO_LONG ? 0 : 20;
     }},
    {"read",
     [](CCircularBuffer &ring, const Damage &d) {
         std::vector<uint8_t> out(100);
         const int rc = ring.read(out.data(), out.size());
         return rc == d.read ? 0 : 30;
     }},
    {"reserve and write",
     [](CCircularBuffer &ring, const Damage &) {
         const uint64_t at = ring.reserve(300);
         const std::vector<uint8_t> in = bytes(300, 3);
         const int rc = ring.write(in.data(), in.size(), true);
         if (at + 300 > GUARDED_CAPACITY)
             return 40;
         return rc != 0 || memcmp(ring.data() + at, in.data(), 300) == 0 ? 0 : 41;
     }},
    {"write through the write pointer",
     [](CCircularBuffer &ring, const Damage &) {
         uint8_t *p = ring.writePointer();
         const uint64_t room = ring.roomToEnd();
         const uint64_t n = room < 300 ? room : 300;
         if (!inside(ring, p, n))
             return 50;
         memset(p, 0x5A, size_t(n));
         ring.advance(n);
         return inside(ring, ring.writePointer(), 0) ? 0 : 51;
     }},
    {"advance and write",
     [](CCircularBuffer &ring, const Damage &) {
         ring.advance(300);
         const std::vector<uint8_t> in = bytes(300, 4);
         const int rc = ring.write(in.data(), in.size(), true);
         return rc == 0 || rc == CCircularBuffer::ERR_TOO_LONG ? 0 : 60;
     }},
    {"distances",
     [](CCircularBuffer &ring, const Damage &) {
         // The wrap is counted with the mapped capacity; positions past it hold nothing.
         if (ring.hasSpace(GUARDED_CAPACITY - 10, 110, 100) != 0 || ring.hasSpace(GUARDED_CAPACITY - 9, 110, 100) != -1)
             return 70;
         if (ring.hasData(GUARDED_CAPACITY - 10, 100, 110) != 0 || ring.hasData(GUARDED_CAPACITY - 9, 100, 110) != -1)
             return 71;
         if (ring.hasSpace(1, 0, GUARDED_CAPACITY + 1) != -1 || ring.hasSpace(1, HUGE, 0) != -1 ||
             ring.hasData(1, HUGE, 0) != -1 || ring.hasData(1, 0, GUARDED_CAPACITY + 1) != -1)
             return 72;
         return 0;
     }},
};

}  // namespace

TEST(RingDamagedHeader, EveryOperationStaysInsideTheDataAreaAndASoundHeaderWorksAgain)
{
    CCircularBuffer creator;
    ASSERT_EQ(creator.init(GUARDED_CAPACITY, KEY, true, 1024), 0);
    GuardedSegment segment(creator.segmentId());
    ASSERT_TRUE(segment.ok());
    for (const Damage &d : DAMAGES) {
        for (const Operation &op : OPERATIONS) {
            damage(segment, d);
            const int status = inChild([&] {
                CCircularBuffer ring;
                if (ring.init(GUARDED_CAPACITY, KEY, false, 0) != 0)
                    return 99;
                const int rc = op.run(ring, d);
                return rc != 0 ? rc : soundAgain(ring);
            });
            EXPECT_TRUE(exitedWith(status, 0)) << d.name << ", " << op.name << ": " << describe(status);
            EXPECT_EQ(segment.damagedTail(), 0u) << d.name << ", " << op.name;
            memset(creator.data(), 0, GUARDED_CAPACITY);
            segment.arm();
        }
    }
}

// The creator puts its own capacity back when it finds another there, so that its readers
// follow again; a reader left past the end starts again at the writer's position.
TEST(RingDamagedHeader, TheWriterMendsTheCapacityAndAReaderResynchronises)
{
    const int status = inChild([] {
        CCircularBuffer writer;
        if (writer.init(GUARDED_CAPACITY, KEY, true, 1024) != 0)
            return 99;
        CCircularBuffer reader;
        if (reader.init(GUARDED_CAPACITY, KEY, false, 0) != 0)
            return 98;
        GuardedSegment stranger(writer.segmentId());
        CircularBufferHeader *h = stranger.header();
        h->capacity = uint64_t(1) << 40;
        h->writeOffset = uint64_t(1) << 39;
        std::vector<uint8_t> out(100);
        if (reader.read(out.data(), out.size()) != CCircularBuffer::ERR_NO_DATA)
            return 1;
        const std::vector<uint8_t> in = bytes(100, 5);
        if (writer.write(in.data(), in.size(), true) != 0)
            return 2;
        if (h->capacity != GUARDED_CAPACITY || h->writeOffset != 100 || h->wrapped != 1 ||
            memcmp(writer.data(), in.data(), 100) != 0)
            return 3;
        if (reader.read(out.data(), out.size()) != 0 || out != in)
            return 4;
        // The reader's own offset far out: nothing is read, it waits at the writer.
        h->readOffset = HUGE;
        if (reader.read(out.data(), 1) != CCircularBuffer::ERR_NO_DATA || h->readOffset != 100)
            return 5;
        if (writer.write(in.data(), in.size(), true) != 0 || reader.read(out.data(), out.size()) != 0 || out != in)
            return 6;
        return stranger.damagedTail() == 0 ? 0 : 7;
    });
    EXPECT_TRUE(exitedWith(status, 0)) << describe(status);
}

// A stranger flips the header between sound and wild values while the ring is written and
// read: whichever value each operation reads, it copies inside the data area.
TEST(RingDamagedHeader, AHeaderChangedBetweenTwoReadsCannotSendACopyOutside)
{
    CCircularBuffer creator;
    ASSERT_EQ(creator.init(GUARDED_CAPACITY, KEY, true, 1024), 0);
    GuardedSegment segment(creator.segmentId());
    ASSERT_TRUE(segment.ok());
    const int status = inChild([&] {
        CCircularBuffer ring;
        if (ring.init(GUARDED_CAPACITY, KEY, false, 0) != 0)
            return 99;
        std::atomic<bool> stop{false};
        std::thread stranger([&] {
            const uint64_t capacities[] = {GUARDED_CAPACITY, uint64_t(1) << 40, HUGE, 0, GUARDED_CAPACITY + 1};
            const uint64_t offsets[] = {0, NEAR_END, uint64_t(1) << 39, HUGE, GUARDED_CAPACITY, GUARDED_CAPACITY + 300};
            const uint64_t blocks[] = {1024, 0, HUGE};
            CircularBufferHeader *h = segment.header();
            for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                __atomic_store_n(&h->capacity, capacities[i % 5], __ATOMIC_RELAXED);
                __atomic_store_n(&h->writeOffset, offsets[i % 6], __ATOMIC_RELAXED);
                __atomic_store_n(&h->readOffset, offsets[(i / 6) % 6], __ATOMIC_RELAXED);
                __atomic_store_n(&h->blockSize, blocks[i % 3], __ATOMIC_RELAXED);
            }
        });
        const std::vector<uint8_t> in = bytes(1024, 6);
        std::vector<uint8_t> out(1024);
        int bad = 0;
        for (int i = 0; i < 100000; ++i) {
            ring.write(in.data(), 300 + i % 700, true);
            ring.write(in.data(), 300, false);
            ring.read(out.data(), 1 + i % 1000);
            ring.reserve(300);
            ring.advance(uint64_t(i) * 977);
            if (!inside(ring, ring.writePointer(), 0) || ring.roomToEnd() > GUARDED_CAPACITY)
                bad = 1;
        }
        stop = true;
        stranger.join();
        return bad;
    });
    EXPECT_TRUE(exitedWith(status, 0)) << describe(status);
    EXPECT_EQ(segment.damagedTail(), 0u);
}

// ---- one object used for more than one attachment ----
// detach() lets a ring object be attached again. What the object knew of its first
// attachment must not carry over to the second.

// A ring that created its first segment and was detached is no creator any more: attached
// read-only to another ring, its destructor must not mark the other writer's segment for
// removal (IPC_RMID), or that writer's reader would lose the ring.
TEST(RingReused, AReaderThatOnceCreatedNeverRemovesAnotherWritersRing)
{
    auto ring = std::make_unique<CCircularBuffer>();
    ASSERT_EQ(ring->init(4096, KEY, true, 1024), 0);
    ring->detach();
    shmctl(shmget(KEY, 0, 0), IPC_RMID, nullptr);

    CCircularBuffer writer;
    ASSERT_EQ(writer.init(4096, KEY + 1, true, 1024), 0);
    ASSERT_EQ(ring->attachReadOnly(4096, KEY + 1), 0);
    EXPECT_FALSE(ring->creator());
    ring.reset();
    struct shmid_ds state;
    ASSERT_EQ(shmctl(writer.segmentId(), IPC_STAT, &state), 0);
    EXPECT_EQ(state.shm_perm.mode & SHM_DEST, 0) << "the reader marked its writer's ring for removal";
    EXPECT_TRUE(segmentExists(KEY + 1));
}

// A ring that was attached read-only, detached and then initialised as a read-write reader is
// no read-only reader any more: were the flag kept, reattach() would map the writer's new
// segment read-only and the next read() would store its offset into a read-only page.
TEST(RingReused, AReadWriteReaderAfterAReadOnlyOneFollowsItsWriterWritable)
{
    auto writer = std::make_unique<CCircularBuffer>();
    ASSERT_EQ(writer->init(4096, KEY, true, 1024), 0);
    const int status = inChild([&] {
        CCircularBuffer reader;
        if (reader.attachReadOnly(4096, KEY) != 0)
            return 99;
        reader.detach();
        if (reader.init(4096, KEY, false, 0) != 0)
            return 98;
        // The writer ends and starts again: a new segment at the key.
        shmctl(shmget(KEY, 0, 0), IPC_RMID, nullptr);
        CCircularBuffer again;
        if (again.init(4096, KEY, true, 1024) != 0)
            return 97;
        const std::vector<uint8_t> in = bytes(100, 9);
        if (again.write(in.data(), in.size(), true) != 0)
            return 96;
        if (!reader.replaced() || reader.reattach() != 0)
            return 1;
        std::vector<uint8_t> out(100);
        if (reader.read(out.data(), out.size()) != 0 || out != in)
            return 2;
        return 0;
    });
    EXPECT_TRUE(exitedWith(status, 0)) << describe(status);
}

// ---- damage that outlives the stranger ----
// A capacity or a block size another user wrote once is put back by the creator's next
// write, so the ring works again once the stranger stops: left as written, one store of a
// block size would have the creator's writes refused (-20) for ever, or in block mode publish
// a write offset past the capacity, and the reader (the player's input, the frame server)
// would never see another byte until the creator restarts.
TEST(RingDamagedHeader, ABlockSizeWrittenOnceStopsTheRingOnlyUntilTheCreatorsNextWrite)
{
    struct Case {
        const char *name;
        uint64_t blockSize;
        bool streamMode;
    } cases[] = {
        {"stream ring, block size 0", 0, true},
        {"stream ring, block size 1", 1, true},
        {"block ring, block size past the capacity", GUARDED_CAPACITY + 1, false},
        {"block ring, block size max", HUGE, false},
    };
    for (const Case &c : cases) {
        CCircularBuffer writer;
        ASSERT_EQ(writer.init(GUARDED_CAPACITY, KEY, true, 296), 0);
        CCircularBuffer reader;
        ASSERT_EQ(reader.init(GUARDED_CAPACITY, KEY, false, 0), 0);
        GuardedSegment stranger(writer.segmentId());
        ASSERT_TRUE(stranger.ok());
        stranger.header()->blockSize = c.blockSize;  // once; the stranger then leaves
        const std::vector<uint8_t> in = bytes(296, 7);
        std::vector<uint8_t> out(296);
        // The first write after the damage may be lost; from the second on the ring carries data.
        writer.write(in.data(), in.size(), c.streamMode);
        reader.read(out.data(), out.size());
        int delivered = 0;
        for (int i = 0; i < 5; ++i) {
            const int written = writer.write(in.data(), in.size(), c.streamMode);
            const int got = reader.read(out.data(), out.size());
            delivered += written == 0 && got == 0 && out == in;
        }
        EXPECT_EQ(delivered, 5) << c.name << ": block size " << writer.header()->blockSize << ", write offset "
                                << writer.header()->writeOffset;
        EXPECT_EQ(stranger.damagedTail(), 0u) << c.name;
    }
}
