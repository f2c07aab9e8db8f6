// feed-writer writing a feed through many wraps while forked readers follow it: late
// start, available and read, an overrun answered by -1 and a reposition, the reader count
// and the status file.
#include "feed/feed.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "test_files.h"
#include "test_process.h"

namespace {

constexpr int RUN_LIMIT_MS = 60000;  // longest a writer may run before it is killed

// feed-writer with args, run to its end: its exit status (-1 after a signal or at the limit).
int run(const std::vector<std::string> &args)
{
    return testsupport::runProgram(FEED_WRITER, args, RUN_LIMIT_MS).status;
}

constexpr uint64_t CAPACITY = 262144;
constexpr size_t FILE_SIZE = 2 << 20;  // eight laps

uint8_t patternAt(uint64_t i)
{
    return uint8_t((i * 2654435761u) >> 11);
}

void makeFile(const std::string &path, size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = patternAt(i);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(v.data()), std::streamsize(n));
}

using testsupport::readFile;

// What a reader process saw.
struct ReaderReport {
    uint64_t startOffset = 0;  // stream offset at which it started
    uint64_t verified = 0;     // bytes that matched the stream
    uint64_t mismatched = 0;
    int overruns = 0;          // available() answered -1
    int repositions = 0;
    bool sawWrap = false;
};

// Follows feed 5 until the writer's status leaves 1 and nothing is left. With napAt, it
// sleeps for longer than a lap once it has read that many bytes.
ReaderReport follow(uint64_t napAt)
{
    ReaderReport report;
    FileFeedReader reader;
    if (reader.openReader("/data/feeds_buffer/5") != 0)
        return report;
    report.startOffset = uint64_t(reader.lap()) * CAPACITY + reader.position();
    std::vector<uint8_t> buffer(4000);
    uint32_t firstLap = reader.lap();
    bool napped = napAt == 0;
    for (int idle = 0; idle < 5000;) {
        if (!napped && report.verified >= napAt) {
            usleep(800000);  // the writer laps this reader
            napped = true;
        }
        int64_t available = reader.available();
        if (available < 0)
            ++report.overruns;
        const uint64_t before = uint64_t(reader.lap()) * CAPACITY + reader.position();
        ssize_t n = reader.read(buffer.data(), unsigned(buffer.size()));
        const uint64_t after = uint64_t(reader.lap()) * CAPACITY + reader.position();
        if (n <= 0) {
            if (after != before)
                ++report.repositions;
            if (reader.feedStatus() != 1 && reader.available() == 0)
                break;
            usleep(1000);
            ++idle;
            continue;
        }
        idle = 0;
        if (after != before + uint64_t(n)) {
            ++report.repositions;  // the bytes came from before and after a reposition
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[size_t(i)] == patternAt(before + uint64_t(i)))
                ++report.verified;
            else
                ++report.mismatched;
        }
        report.sawWrap = report.sawWrap || reader.lap() != firstLap;
    }
    return report;
}

// Runs follow in a child process and hands back its report.
pid_t forkReader(uint64_t napAt, int &pipeOut)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ReaderReport r = follow(napAt);
        _exit(write(fds[1], &r, sizeof r) == ssize_t(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    pipeOut = fds[0];
    return pid;
}

ReaderReport collect(pid_t pid, int fd)
{
    ReaderReport r;
    EXPECT_EQ(read(fd, &r, sizeof r), ssize_t(sizeof r));
    close(fd);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return r;
}

// The reader count, read straight from the shared record.
int readerCount()
{
    int fd = open("/tmp/feeds/5/meta_data", O_RDONLY);
    if (fd < 0)
        return -1;
    uint32_t words[8] = {};
    ssize_t n = pread(fd, words, sizeof words, 0);
    close(fd);
    return n == ssize_t(sizeof words) ? int(words[4] >> 1) : -1;
}

bool waitFor(const std::function<bool()> &condition, int milliseconds)
{
    for (int i = 0; i < milliseconds; ++i) {
        if (condition())
            return true;
        usleep(1000);
    }
    return condition();
}

TEST(FeedWriter, ReadersFollowTheFeedThroughManyWraps)
{
    makeFile("/tmp/source.ts", FILE_SIZE);
    // 2 MiB at 1.5 MB/s: about 1.4 s, a lap every 175 ms; then the status 4 for a second.
    testsupport::ChildProcess writer(FEED_WRITER, {"-c", std::to_string(CAPACITY), "-b", "1316", "-r", "1500000",
                                                   "-s", "4", "-w", "1", "5", "/tmp/source.ts"});
    ASSERT_TRUE(waitFor([] { return readFile("/tmp/feeds/5/status") == "1"; }, 5000));
    EXPECT_EQ(readerCount(), 0);

    int pipeA = -1, pipeB = -1, pipeC = -1;
    pid_t a = forkReader(0, pipeA);
    usleep(200000);  // a late start
    pid_t b = forkReader(0, pipeB);
    pid_t c = forkReader(100000, pipeC);  // naps and is overrun
    EXPECT_TRUE(waitFor([] { return readerCount() == 3; }, 2000));

    ReaderReport ra = collect(a, pipeA), rb = collect(b, pipeB), rc = collect(c, pipeC);
    EXPECT_EQ(writer.exitWithin(RUN_LIMIT_MS), 0);
    EXPECT_EQ(readerCount(), 0);
    EXPECT_EQ(readFile("/tmp/feeds/5/status"), "4");

    EXPECT_GT(rb.startOffset, ra.startOffset + 50000);  // started at the writer's position
    for (const ReaderReport *r : {&ra, &rb}) {
        EXPECT_EQ(r->mismatched, 0u);
        EXPECT_EQ(r->overruns, 0);
        EXPECT_EQ(r->verified, FILE_SIZE - r->startOffset);  // everything from its start on
        EXPECT_TRUE(r->sawWrap);
    }
    EXPECT_EQ(rc.mismatched, 0u);
    EXPECT_GE(rc.overruns, 1);
    EXPECT_GE(rc.repositions, 1);
    EXPECT_GT(rc.verified, 100000u);
    EXPECT_LT(rc.verified, FILE_SIZE - rc.startOffset);
}

TEST(FeedWriter, MakesItsDirectoriesAndRefusesBadArguments)
{
    makeFile("/tmp/source.ts", 3000);
    EXPECT_EQ(run({"-c", "1000", "-b", "512", "12", "/tmp/source.ts"}), 0);
    EXPECT_EQ(readFile("/tmp/feeds/12/status"), "0");
    struct stat st;
    ASSERT_EQ(stat("/data/feeds_buffer/12", &st), 0);
    EXPECT_EQ(st.st_size, 1000);
    // The last lap's bytes: 3000 bytes through 1000 leave the third lap in place.
    std::string data = readFile("/data/feeds_buffer/12");
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(uint8_t(data[i]), patternAt(2000 + i)) << i;

    EXPECT_EQ(run({"12"}), 2);
    EXPECT_EQ(run({"../x", "/tmp/source.ts"}), 2);
    EXPECT_EQ(run({"-c", "0", "12", "/tmp/source.ts"}), 2);
    EXPECT_EQ(run({"12", "/nonexistent"}), 1);
}

}  // namespace
