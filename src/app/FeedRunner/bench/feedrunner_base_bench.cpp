// The player's data paths against their floors, measured in the same run:
// - stream writes of 1 MiB into the 256 MiB ring against memcpy of the same bytes;
// - 296-byte block writes into the header ring against memcpy;
// - the splitter over 1 GiB of transport stream with half of the PIDs selected against a
//   memcpy of the bytes it keeps;
// - a writer process and a reader process moving 1 GiB through a 64 MiB feed against a
//   pipe between two processes.
// Uses SysV keys and /tmp/feeds, /data/feeds_buffer: run it under scripts/sandbox.
#include "MediaStreams/CircularBuffer.h"
#include "TsSplitter/tss.h"
#include "feed/feed.h"
#include "feedrunner_paths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t MiB = 1 << 20;
constexpr uint64_t GiB = uint64_t(1) << 30;
// The block write benchmark uses the next key, so the two rings do not share one.
constexpr int BENCH_KEY = 5301;

std::vector<uint8_t> filled(size_t n)
{
    std::vector<uint8_t> v(n);
    // 131 is odd, so the bytes run through all 256 values before the pattern repeats.
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 131);
    return v;
}

// ---- ring stream writes ----

void BM_RingStreamWrite1MiB(benchmark::State &state)
{
    CCircularBuffer ring;
    if (ring.init(feedrunner::AV_DATA_RING_CAPACITY, BENCH_KEY, true, feedrunner::AV_DATA_RING_BLOCK_SIZE) != 0) {
        state.SkipWithError("ring init failed");
        return;
    }
    const std::vector<uint8_t> block = filled(MiB);
    for (auto _ : state)
        ring.write(block.data(), block.size(), true);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MiB));
}
BENCHMARK(BM_RingStreamWrite1MiB);

void BM_Floor_Memcpy1MiB(benchmark::State &state)
{
    // As large as the ring, so the copies walk the same span of memory; a single 1 MiB target
    // would stay in cache and make the floor too fast.
    std::vector<uint8_t> area(feedrunner::AV_DATA_RING_CAPACITY);
    const std::vector<uint8_t> block = filled(MiB);
    size_t offset = 0;
    for (auto _ : state) {
        memcpy(area.data() + offset, block.data(), MiB);
        // The wrap relies on the capacity being a whole number of MiB; otherwise the last copy
        // before it would run past the end of the area.
        offset = (offset + MiB) % area.size();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MiB));
}
BENCHMARK(BM_Floor_Memcpy1MiB);

// ---- ring block writes ----

void BM_RingBlockWrite296(benchmark::State &state)
{
    CCircularBuffer ring;
    if (ring.init(feedrunner::AV_HEADER_RING_CAPACITY, BENCH_KEY + 1, true, feedrunner::AV_HEADER_RING_BLOCK_SIZE) != 0) {
        state.SkipWithError("ring init failed");
        return;
    }
    const std::vector<uint8_t> record = filled(296);
    for (auto _ : state)
        ring.write(record.data(), record.size(), false);
    state.SetBytesProcessed(int64_t(state.iterations()) * 296);
}
BENCHMARK(BM_RingBlockWrite296);

void BM_Floor_Memcpy296(benchmark::State &state)
{
    std::vector<uint8_t> area(feedrunner::AV_HEADER_RING_CAPACITY);
    const std::vector<uint8_t> record = filled(296);
    size_t offset = 0;
    for (auto _ : state) {
        memcpy(area.data() + offset, record.data(), 296);
        offset += 296;
        // Wraps early when the next record would not fit whole, so no copy crosses the end of the
        // area.
        if (offset + 296 > area.size())
            offset = 0;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 296);
}
BENCHMARK(BM_Floor_Memcpy296);

// ---- splitter ----

constexpr size_t TS_CHUNK = 2000 * 188;      // one input fill of the splitter
constexpr int TS_PIDS = 8;                    // PIDs 0x100 .. 0x107, the even ones kept
// The division rounds down to 2855 chunks, 1,073,480,000 bytes, a little under 1 GiB. The rates
// are computed from TS_PASS * TS_CHUNK and so count the bytes really passed.
constexpr uint64_t TS_PASS = GiB / TS_CHUNK;  // chunks of 1 GiB

std::vector<uint8_t> transportChunk()
{
    std::vector<uint8_t> ts(TS_CHUNK);
    for (size_t i = 0; i < TS_CHUNK / 188; ++i) {
        uint8_t *p = &ts[i * 188];
        // Fills the whole packet first; the four header bytes are then written over it, so this
        // has to stay ahead of them.
        memset(p, uint8_t(i), 188);
        // 2000 packets over 8 PIDs give 250 each, so the four selected PIDs hold 1000 packets,
        // exactly the TS_CHUNK / 2 bytes that the floor copies.
        unsigned pid = 0x100 + unsigned(i % TS_PIDS);
        p[0] = 0x47;
        p[1] = uint8_t(pid >> 8);
        p[2] = uint8_t(pid);
        // 0x10 marks a packet with payload and no adaptation field; the low four bits are the
        // continuity counter.
        p[3] = uint8_t(0x10 | (i & 0x0F));
    }
    return ts;
}

void BM_Splitter1GiBHalfThePids(benchmark::State &state)
{
    std::unique_ptr<TSS_T, void (*)(TSS_T *)> t(tss_create(), tss_delete);
    for (unsigned pid = 0x100; pid < 0x100 + TS_PIDS; pid += 2)
        tss_select_pid(t.get(), pid);
    const std::vector<uint8_t> chunk = transportChunk();
    // Room for a whole chunk, so the output would fit even if every PID were selected.
    std::vector<uint8_t> out(TS_CHUNK);
    uint64_t kept = 0;
    for (auto _ : state) {
        for (uint64_t c = 0; c < TS_PASS; ++c) {
            memcpy(t->input, chunk.data(), TS_CHUNK);  // the feed read
            // The benchmark fills the input by hand, so the read position and the byte count have
            // to be set again before each filter call.
            t->read_pointer = t->input;
            t->available = uint32_t(TS_CHUNK);
            kept += tss_filter(t.get(), out.data(), uint32_t(out.size()));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * TS_PASS * TS_CHUNK));
    // Shows whether the filter really kept half: 2855 * 188000 bytes is about 511.9 MiB per
    // iteration.
    state.counters["kept_MiB"] = double(kept) / double(MiB) / double(state.iterations());
}
BENCHMARK(BM_Splitter1GiBHalfThePids)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the feed read into the input area and one copy of the kept half.
void BM_Floor_MemcpyKeptBytes(benchmark::State &state)
{
    const std::vector<uint8_t> chunk = transportChunk();
    std::vector<uint8_t> input(TS_CHUNK), out(TS_CHUNK);
    for (auto _ : state) {
        for (uint64_t c = 0; c < TS_PASS; ++c) {
            memcpy(input.data(), chunk.data(), TS_CHUNK);
            memcpy(out.data(), input.data(), TS_CHUNK / 2);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * TS_PASS * TS_CHUNK));
}
BENCHMARK(BM_Floor_MemcpyKeptBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- feed between two processes ----

constexpr uint64_t FEED_CAPACITY = 64 * MiB;
constexpr size_t FEED_CHUNK = 65536;

// The reader's progress, for the writer to keep a lap's distance (a harness of the
// benchmark: a feed writer never waits for its readers).
struct Progress {
    // Total bytes read so far in this pass. The reader process stores it and the writer process
    // loads it, so it has to live in shared memory.
    volatile uint64_t consumed;
};

// Runs in the forked child and never returns. Leaving through _exit skips the exit handlers and
// stdio buffers inherited from the benchmark process.
void readFeed(Progress *progress)
{
    FileFeedReader reader;
    if (reader.openReader("/data/feeds_buffer/90") != 0)
        _exit(1);
    std::vector<uint8_t> buffer(FEED_CHUNK);
    uint64_t total = 0;
    while (total < GiB) {
        ssize_t n = reader.read(buffer.data(), unsigned(buffer.size()));
        if (n > 0) {
            total += uint64_t(n);
            // Published only after the read has copied the bytes out, so the writer never counts
            // data as consumed while it is still being read.
            __atomic_store_n(&progress->consumed, total, __ATOMIC_RELEASE);
        } else {
            usleep(20);
        }
    }
    _exit(0);
}

void BM_Feed1GiBBetweenProcesses(benchmark::State &state)
{
    if (system("mkdir -p /tmp/feeds/90 /data/feeds_buffer") != 0) {
        state.SkipWithError("no feed directories");
        return;
    }
    // Mapped shared and before the fork, so both processes see the same page; in private memory
    // the reader's updates would never reach the writer.
    auto *progress = static_cast<Progress *>(
        mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    const std::vector<uint8_t> chunk = filled(FEED_CHUNK);
    for (auto _ : state) {
        FeedFile<feed::e_Writer> writer;
        if (writer.openWriter("/data/feeds_buffer/90", FEED_CAPACITY) != 0) {
            state.SkipWithError("feed open failed");
            break;
        }
        // Reset before the fork. A total left from the previous pass would make the unsigned
        // distance below wrap to a huge value and hold the writer back.
        progress->consumed = 0;
        pid_t child = fork();
        if (child == 0)
            readFeed(progress);
        // Waiting for the reader to register ensures it is attached before the first byte is
        // written, and keeps process start-up out of the measured time.
        while (writer.record()->readerCount.value == 0)
            usleep(100);
        auto start = std::chrono::steady_clock::now();
        for (uint64_t sent = 0; sent < GiB;) {
            // Keeps at most 32 MiB, or 512 chunks, unread. Half the feed stays as a margin, so the
            // writer does not lap the reader and overwrite bytes it still needs.
            while (sent + FEED_CHUNK - __atomic_load_n(&progress->consumed, __ATOMIC_ACQUIRE) > FEED_CAPACITY / 2)
                usleep(20);
            size_t done = 0;
            while (done < FEED_CHUNK) {
                ssize_t n = writer.write(chunk.data() + done, FEED_CHUNK - done);
                done += size_t(n > 0 ? n : 0);
                // After a short write the rest of the chunk goes to the start of the feed, so a
                // chunk may be split across the wrap.
                if (done < FEED_CHUNK)
                    writer.seek(0);
            }
            sent += FEED_CHUNK;
        }
        int status = 0;
        // The child exits once it has read the full 1 GiB, so waiting before the clock is stopped
        // makes the time cover delivery and not just the writing.
        waitpid(child, &status, 0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    munmap(progress, sizeof(Progress));
    state.SetBytesProcessed(int64_t(state.iterations() * GiB));
}
BENCHMARK(BM_Feed1GiBBetweenProcesses)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_Floor_Pipe1GiBBetweenProcesses(benchmark::State &state)
{
    const std::vector<uint8_t> chunk = filled(FEED_CHUNK);
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        // Taken before the fork, so this time includes starting the child.
        auto start = std::chrono::steady_clock::now();
        pid_t child = fork();
        if (child == 0) {
            // The child's own copy of the write end would keep the pipe open, and read could then
            // never report the end of the data.
            close(fds[1]);
            std::vector<uint8_t> buffer(FEED_CHUNK);
            uint64_t total = 0;
            while (total < GiB) {
                // A pipe may return fewer bytes than asked for, so progress is counted in bytes
                // and not in chunks.
                ssize_t n = read(fds[0], buffer.data(), buffer.size());
                if (n <= 0)
                    _exit(1);
                total += uint64_t(n);
            }
            _exit(0);
        }
        // With the parent's copy of the read end closed, a write fails if the child is gone
        // instead of blocking on a full pipe.
        close(fds[0]);
        for (uint64_t sent = 0; sent < GiB; sent += FEED_CHUNK) {
            size_t done = 0;
            while (done < FEED_CHUNK) {
                ssize_t n = write(fds[1], chunk.data() + done, FEED_CHUNK - done);
                if (n <= 0)
                    break;
                done += size_t(n);
            }
        }
        close(fds[1]);
        int status = 0;
        waitpid(child, &status, 0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * GiB));
}
// Manual time makes the report use the wall clock span set in each pass, which covers the work of
// both processes; the feed benchmark is registered the same way.
BENCHMARK(BM_Floor_Pipe1GiBBetweenProcesses)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
