// The feed library in one process: meta record, writer, readers, wrap and overrun rules,
// the looping pattern reader, the grace delay and the space reservation.
#include "feed/feed.h"
#include "feed/feed_grace_delay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include "test_files.h"
#include "test_process.h"

namespace {

constexpr uint64_t C = 4096;
const std::string ID = "7";
const std::string DATA = "/data/feeds_buffer/7";

uint8_t patternAt(uint64_t i)
{
    return uint8_t((i * 2654435761u) >> 13);
}

std::vector<uint8_t> pattern(uint64_t from, size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = patternAt(from + i);
    return v;
}

using testsupport::readFile;

class Feed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("mkdir -p /tmp/feeds/7 /data/feeds_buffer"), 0);
        ASSERT_EQ(writer_.openWriter(DATA, C), 0);
    }

    // Writes n bytes of the stream pattern, wrapping like a feed writer.
    void produce(size_t n)
    {
        std::vector<uint8_t> bytes = pattern(streamed_, n);
        size_t done = 0;
        while (done < n) {
            ssize_t k = writer_.write(bytes.data() + done, n - done);
            ASSERT_GE(k, 0);
            done += size_t(k);
            if (done < n) {
                ASSERT_EQ(writer_.seek(0), 0);
            }
        }
        streamed_ += n;
    }
    std::unique_ptr<FileFeedReader> reader()
    {
        auto r = std::make_unique<FileFeedReader>();
        EXPECT_EQ(r->openReader(DATA), 0);
        return r;
    }
    int readerCount()
    {
        int v = -1;
        feed::semGetValue(writer_.readerCountSemaphore(), &v);
        return v;
    }

    FeedFile<feed::e_Writer> writer_;
    uint64_t streamed_ = 0;
};

TEST_F(Feed, WriterInitialisesTheRecordAndTheStatusFile)
{
    const uint32_t *words = reinterpret_cast<const uint32_t *>(writer_.record());
    EXPECT_EQ(words[0], 2u);    // mutex: value 1
    EXPECT_EQ(words[1], 128u);  // process-shared
    EXPECT_EQ(words[4], 0u);    // reader count 0
    EXPECT_EQ(words[5], 128u);
    EXPECT_EQ(writer_.dataCapacity(), C);
    EXPECT_EQ(writer_.writePosition(), 0u);
    EXPECT_EQ(writer_.writeLap(), 0u);
    EXPECT_EQ(writer_.feedStatus(), 0);
    EXPECT_EQ(writer_.id(), ID);
    struct stat st;
    ASSERT_EQ(stat("/tmp/feeds/7/meta_data", &st), 0);
    EXPECT_EQ(st.st_size, 56);
    EXPECT_EQ(readFile("/tmp/feeds/7/status"), "0");
    EXPECT_EQ(writer_.setFeedStatus(3), 0);
    EXPECT_EQ(readFile("/tmp/feeds/7/status"), "3");
    EXPECT_EQ(writer_.feedStatus(), 3);
    auto r = reader();
    EXPECT_EQ(r->setFeedStatus(1), 1);  // a reader has no status file
    EXPECT_EQ(writer_.feedStatus(), 1);
    EXPECT_EQ(writer_.open(DATA, true, C), -1);  // a second open
}

TEST_F(Feed, LateReaderStartsAtTheWritersPosition)
{
    produce(1000);
    auto r = reader();
    EXPECT_EQ(r->position(), 1000u);
    EXPECT_EQ(r->lap(), 0u);
    EXPECT_EQ(r->available(), 0);
    std::vector<uint8_t> got(2000);
    EXPECT_EQ(r->read(got.data(), 2000), 0);
    produce(500);
    EXPECT_EQ(r->available(), 500);
    EXPECT_EQ(r->read(got.data(), 300), 300);
    EXPECT_EQ(r->read(got.data() + 300, 1000), 200);
    got.resize(500);
    EXPECT_EQ(got, pattern(1000, 500));
    EXPECT_EQ(r->available(), 0);
}

TEST_F(Feed, ReaderFollowsTheWrap)
{
    auto r = reader();
    produce(3000);
    std::vector<uint8_t> got(3000);
    ASSERT_EQ(r->read(got.data(), 3000), 3000);
    produce(1096 + 500);  // to the end, seek to 0, 500 more
    EXPECT_EQ(writer_.writeLap(), 1u);
    EXPECT_EQ(r->available(), int64_t(C - 3000 + 500));
    // The looping read crosses the end: the rest of lap 0, then lap 1 from 0.
    got.assign(2000, 0);
    ASSERT_EQ(r->read(got.data(), 2000), 1596);
    got.resize(1596);
    EXPECT_EQ(got, pattern(3000, 1596));
    EXPECT_EQ(r->lap(), 1u);
    EXPECT_EQ(r->position(), 500u);
    EXPECT_EQ(r->available(), 0);
}

TEST_F(Feed, AReaderAtTheEndWaitsForTheWrap)
{
    auto r = reader();
    produce(C);  // the writer stands at the end, not yet wrapped
    std::vector<uint8_t> got(C);
    ASSERT_EQ(r->read(got.data(), unsigned(C)), ssize_t(C));
    EXPECT_TRUE(r->atEnd());
    EXPECT_EQ(r->available(), 0);
    EXPECT_EQ(r->read(got.data(), 100), 0);  // no data, and lap 0 is not read again
    EXPECT_EQ(r->position(), C);
    EXPECT_EQ(r->lap(), 0u);
    ASSERT_EQ(writer_.seek(0), 0);
    std::vector<uint8_t> more = pattern(C, 100);
    ASSERT_EQ(writer_.write(more.data(), 100), 100);
    EXPECT_EQ(r->available(), 100);
    ASSERT_EQ(r->read(got.data(), 200), 100);
    got.resize(100);
    EXPECT_EQ(got, more);
    EXPECT_EQ(r->lap(), 1u);
}

TEST_F(Feed, AReaderAtTheEndNeverReadsALapAgainBetweenTheWritersTwoStores)
{
    // The writer's wrap stores the new lap, then the position 0. The instant between the
    // two, replayed with the writer's own stores: the record shows lap 1 at the end.
    auto atEnd = reader();
    auto behind = reader();
    produce(C);
    std::vector<uint8_t> got(C);
    ASSERT_EQ(atEnd->read(got.data(), unsigned(C)), ssize_t(C));
    ASSERT_EQ(behind->read(got.data(), unsigned(C - 500)), ssize_t(C - 500));
    writer_.setWriteLap(1);
    for (FileFeedReader *r : {atEnd.get(), behind.get()}) {
        EXPECT_EQ(r->read(got.data(), 100), 0);  // nothing, and lap 0 is not read again
        EXPECT_EQ(r->available(), 0);
        EXPECT_EQ(r->lap(), 0u);
    }
    EXPECT_EQ(atEnd->position(), C);
    EXPECT_EQ(behind->position(), C - 500);
    // The second store, and the next lap's first bytes.
    writer_.setWritePosition(0);
    ASSERT_EQ(writer_.seek(0), 0);  // not at the end any more: the lap stays 1
    EXPECT_EQ(writer_.writeLap(), 1u);
    std::vector<uint8_t> more = pattern(C, 100);
    ASSERT_EQ(writer_.write(more.data(), 100), 100);
    streamed_ += 100;
    got.assign(200, 0);
    ASSERT_EQ(atEnd->read(got.data(), 200), 100);
    got.resize(100);
    EXPECT_EQ(got, more);
    EXPECT_EQ(atEnd->lap(), 1u);
    got.assign(1000, 0);
    ASSERT_EQ(behind->read(got.data(), 1000), 600);  // the rest of lap 0, then lap 1
    got.resize(600);
    EXPECT_EQ(got, pattern(C - 500, 600));
}

TEST_F(Feed, AWriterWithoutTheMutexThatStoresItsPositionFirst)
{
    // A writer of another program that moves its position to 0 before it counts the lap,
    // and writes on before the lap is stored.
    auto r = reader();
    produce(C);
    std::vector<uint8_t> got(C);
    ASSERT_EQ(r->read(got.data(), unsigned(C)), ssize_t(C));
    writer_.setWritePosition(0);
    EXPECT_EQ(r->read(got.data(), 100), 0);
    EXPECT_EQ(r->available(), 0);
    ASSERT_EQ(writer_.seek(0), 0);
    std::vector<uint8_t> more = pattern(C, 100);
    ASSERT_EQ(writer_.write(more.data(), 100), 100);
    EXPECT_EQ(r->read(got.data(), 100), 0);  // lap 0 still: not entered
    EXPECT_EQ(r->position(), C);
    writer_.setWriteLap(1);
    EXPECT_EQ(r->available(), 100);
    got.assign(200, 0);
    ASSERT_EQ(r->read(got.data(), 200), 100);
    got.resize(100);
    EXPECT_EQ(got, more);
    EXPECT_EQ(r->lap(), 1u);
}

TEST_F(Feed, ARepositionAtTheEndEntersTheWritersLapFromItsStart)
{
    // An overrun answered while the record shows the end of a lap, once plainly and once
    // with a writer without the mutex between its two stores (lap 2 at the end): the
    // reader waits at that end and then reads the writer's next lap from 0.
    for (bool torn : {false, true}) {
        auto r = reader();
        produce(100);
        produce(2 * C - 100);  // a lap further on, filled to the end, not yet wrapped
        ASSERT_EQ(writer_.writePosition(), C);
        if (torn)
            writer_.setWriteLap(writer_.writeLap() + 1);
        r->reposition();
        EXPECT_EQ(r->position(), C);
        std::vector<uint8_t> got(200);
        EXPECT_EQ(r->read(got.data(), 200), 0);
        if (torn) {
            writer_.setWritePosition(0);
            ASSERT_EQ(writer_.seek(0), 0);
        }
        produce(150);
        ASSERT_EQ(r->read(got.data(), 200), 150) << torn;
        got.resize(150);
        EXPECT_EQ(got, pattern(streamed_ - 150, 150));
        EXPECT_EQ(r->lap(), writer_.writeLap());
        produce(C - 150);  // to the end, for the next round
    }
}

TEST_F(Feed, OverrunsAnswerMinusOneAndTheReaderRepositions)
{
    auto r = reader();
    produce(100);
    produce(C);  // one lap behind, R <= W
    EXPECT_EQ(writer_.writeLap(), 1u);
    EXPECT_EQ(r->available(), -1);
    std::vector<uint8_t> got(C);
    EXPECT_EQ(r->FeedFile<feed::e_Reader>::read(got.data(), 10), -1);
    // The looping read answers with a reposition to the writer's position and lap.
    EXPECT_EQ(r->read(got.data(), 10), 0);
    EXPECT_EQ(r->position(), writer_.writePosition());
    EXPECT_EQ(r->lap(), writer_.writeLap());
    EXPECT_EQ(r->available(), 0);
    produce(50);
    EXPECT_EQ(r->read(got.data(), 100), 50);
    got.resize(50);
    EXPECT_EQ(got, pattern(streamed_ - 50, 50));

    // Two laps behind, R > W.
    auto late = reader();
    ASSERT_GE(late->seek(3000), 0);
    EXPECT_EQ(late->lap(), writer_.writeLap() - 1);  // beyond the writer: the previous lap
    EXPECT_GT(late->available(), 0);
    produce(2 * C);
    EXPECT_EQ(late->available(), -1);
    EXPECT_EQ(late->FeedFile<feed::e_Reader>::read(got.data(), 10), -1);
}

TEST_F(Feed, WriterAtTheEndWritesNothing)
{
    produce(C);
    uint8_t byte = 0;
    EXPECT_EQ(writer_.write(&byte, 1), 0);
    EXPECT_TRUE(writer_.atEnd());
    EXPECT_EQ(writer_.seek(10), 10);  // not a wrap: the lap stays
    EXPECT_EQ(writer_.writeLap(), 0u);
    EXPECT_EQ(writer_.writePosition(), 10u);
}

TEST_F(Feed, ReaderCountRisesAndFallsAndNeverBlocks)
{
    EXPECT_EQ(readerCount(), 0);
    auto a = reader();
    auto b = reader();
    EXPECT_EQ(readerCount(), 2);
    a.reset();
    EXPECT_EQ(readerCount(), 1);
    // A writer that starts again resets the count; the last reader's end leaves it at 0.
    FeedFile<feed::e_Writer> restarted;
    ASSERT_EQ(restarted.openWriter(DATA, C), 0);
    EXPECT_EQ(readerCount(), 0);
    b.reset();
    EXPECT_EQ(readerCount(), 0);
}

// Runs steps with the console log captured: the number of failed lock waits logged.
int lockWaitFailures(const std::function<void()> &steps)
{
    testing::internal::CaptureStdout();
    steps();
    const std::string log = testing::internal::GetCapturedStdout();
    int n = 0;
    for (size_t at = log.find("Sem_wait call failed"); at != std::string::npos;
         at = log.find("Sem_wait call failed", at + 1))
        ++n;
    return n;
}

int mutexValue(const FeedMetaData &meta)
{
    int v = -1;
    feed::semGetValue(&meta.record()->mutex, &v);
    return v;
}

// A participant killed inside the record's lock. The writer pays one bounded wait for it
// and gives the lock back: later writes, seeks, polls and opens find it free.
TEST_F(Feed, AHolderKilledInsideTheLockCostsOneBoundedWait)
{
    auto old = reader();
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        feed::semWait(&writer_.record()->mutex);  // as available() or write() takes it
        pause();
        _exit(0);
    }
    // The child holds the lock once the count is 0.
    for (int i = 0; i < 5000 && mutexValue(writer_) != 0; ++i)
        usleep(1000);
    ASSERT_EQ(mutexValue(writer_), 0);
    kill(holder, SIGKILL);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    std::unique_ptr<FileFeedReader> late;
    const int failures = lockWaitFailures([&] {
        for (int i = 0; i < 3; ++i)
            produce(1000);
        late = std::make_unique<FileFeedReader>();
        EXPECT_EQ(late->openReader(DATA), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(old->available(), int64_t(streamed_));
        produce(2000);  // across the wrap: seek(0) takes the lock too
    });
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(mutexValue(writer_), 1);
    EXPECT_EQ(late->available(), 2000);
    std::vector<uint8_t> got(2000);
    ASSERT_EQ(late->read(got.data(), 2000), 2000);
    EXPECT_EQ(got, pattern(3000, 2000));
}

// A holder that was only slow gives its token back after the writer has taken the lock
// over: the surplus is taken back at the writer's next lock, so that the lock excludes
// again. A writer that starts again while a holder is inside does the same.
TEST_F(Feed, ATokenGivenBackLateIsTakenBackByTheWriter)
{
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "writer restarted" : "slow holder");
        std::unique_ptr<FeedFile<feed::e_Writer>> again;
        FeedFile<feed::e_Writer> *w = &writer_;
        ASSERT_EQ(feed::semWait(&writer_.record()->mutex), 0);
        if (restart) {
            again = std::make_unique<FeedFile<feed::e_Writer>>();
            ASSERT_EQ(again->openWriter(DATA, C), 0);
            w = again.get();
        } else {
            EXPECT_EQ(lockWaitFailures([&] { produce(10); }), 1);
        }
        ASSERT_EQ(feed::semPost(&w->record()->mutex), 0);  // the slow holder's late post
        EXPECT_EQ(mutexValue(*w), 2);
        uint8_t byte = 0;
        EXPECT_EQ(lockWaitFailures([&] { EXPECT_EQ(w->write(&byte, 1), 1); }), 0);
        EXPECT_EQ(mutexValue(*w), 1);
        ASSERT_EQ(feed::semWait(&w->record()->mutex), 0);
        EXPECT_EQ(feed::semTryWait(&w->record()->mutex), -1) << "two holders at once";
        ASSERT_EQ(feed::semPost(&w->record()->mutex), 0);
    }
}

// A writer killed inside its own write leaves the lock taken until a writer starts again:
// an attached reader waits for it once, then polls without waiting, and takes the lock
// again once the new writer has made the record anew.
TEST_F(Feed, AReaderWaitsOnceForALockTheWriterTookWithIt)
{
    auto r = reader();
    produce(100);
    ASSERT_EQ(feed::semWait(&writer_.record()->mutex), 0);  // the writer's write, never ended
    EXPECT_EQ(lockWaitFailures([&] {
                  for (int i = 0; i < 4; ++i)
                      EXPECT_EQ(r->available(), 100);
                  r->reposition();
                  EXPECT_EQ(r->position(), 100u);
              }),
              1);
    FeedFile<feed::e_Writer> restarted;
    ASSERT_EQ(restarted.openWriter(DATA, C), 0);
    EXPECT_EQ(lockWaitFailures([&] {
                  r->reposition();
                  EXPECT_EQ(r->position(), 0u);
                  EXPECT_EQ(r->available(), 0);
              }),
              0);
    EXPECT_EQ(mutexValue(restarted), 1);
}

// Waits up to limitMs for pid to end: its status, or -1 while it still runs.
int exitedWithin(pid_t pid, int limitMs)
{
    for (int i = 0; i < limitMs; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        usleep(1000);
    }
    return -1;
}

// A child that waits on the record's mutex (bounded, as any participant does), gives it
// straight back and ends.
pid_t briefHolder(FeedSemaphore *mutex)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int rc = feed::semTimedWait(mutex, 5000);
        if (rc == 0)
            feed::semPost(mutex);
        _exit(rc == 0 ? 0 : 1);
    }
    return pid;
}

// A reader waiting on the mutex while the writer starts again: its wait is counted in the
// record the new writer resets, and the reset keeps that count, so that the reader takes
// back its own count when its wait ends and the count stays true. Without it the count
// would stay one below the number of waiters: with two waiters later, the first to wake
// would take itself for the last one and clear the mark that makes a post wake sleepers,
// and the second would sleep out its whole bound although the lock had come free.
TEST_F(Feed, AReaderWaitingThroughAWriterRestartLeavesLaterWaitersWoken)
{
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        FileFeedReader r;
        char c = 0;
        if (r.openReader(DATA) != 0 || write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1)
            _exit(2);
        r.available();  // waits: the writer was killed inside its lock
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(feed::semWait(&writer_.record()->mutex), 0);  // the writer's write, never ended
    ASSERT_EQ(write(go[1], "g", 1), 1);
    for (int i = 0; i < 5000 && writer_.record()->mutex.nwaiters != 1; ++i)
        usleep(1000);
    ASSERT_EQ(writer_.record()->mutex.nwaiters, 1u);
    FeedFile<feed::e_Writer> restarted;
    ASSERT_EQ(restarted.openWriter(DATA, C), 0);
    int status = exitedWithin(waiter, 5000);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    FeedSemaphore *mutex = &restarted.record()->mutex;
    EXPECT_EQ(mutex->nwaiters, 0u) << "a wait counted in the old record was taken back from the new one";
    EXPECT_EQ(mutexValue(restarted), 1);

    // Two waiters behind a holder; the holder gives the lock back once.
    const uint32_t base = mutex->nwaiters;
    ASSERT_EQ(feed::semWait(mutex), 0);
    const pid_t first = briefHolder(mutex);
    for (int i = 0; i < 5000 && mutex->nwaiters != base + 1; ++i)
        usleep(1000);
    const pid_t second = briefHolder(mutex);
    for (int i = 0; i < 5000 && mutex->nwaiters != base + 2; ++i)
        usleep(1000);
    ASSERT_EQ(mutex->nwaiters, base + 2);
    usleep(100000);  // both asleep on the word
    ASSERT_EQ(feed::semPost(mutex), 0);
    status = exitedWithin(first, 3000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    status = exitedWithin(second, 2000);
    EXPECT_NE(status, -1) << "the second waiter sleeps on while the lock is free (value "
                          << mutexValue(restarted) << ")";
    if (status == -1)
        status = exitedWithin(second, 6000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A slow holder's token comes back while the writer is inside its wrap, between the new
// lap and the position 0, and goes to a reader opening just then: it finds the lap counted
// with the position still at the end, takes that as its own lap's end, and waits there for
// a lap after it: the writer's whole lap goes by undelivered. (A writer resting at the end
// of a lap, the common case, stores the same pair; a reader opened there must keep it as
// it is.) Fails today: the reader reads nothing of the bytes written after it opened.
TEST_F(Feed, DISABLED_ALateTokenDuringTheWritersWrapCostsANewReaderNothing)
{
    produce(C);
    // The writer took the lock over from a holder that was only stopped, and is now inside
    // its wrap: the lap stored, not yet the position.
    ASSERT_EQ(feed::semWait(&writer_.record()->mutex), 0);
    writer_.setWriteLap(1);
    ASSERT_EQ(feed::semPost(&writer_.record()->mutex), 0);  // the stopped holder's late post
    auto r = reader();
    writer_.setWritePosition(0);
    ASSERT_EQ(feed::semPost(&writer_.record()->mutex), 0);  // the writer's lock ends
    // The writer's next write, at the start of its new lap (its own file offset was not
    // moved by the stores above, so the bytes are put in place here).
    const std::vector<uint8_t> more = pattern(C, 1000);
    const int data = open(DATA.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(data, 0);
    ASSERT_EQ(pwrite(data, more.data(), more.size(), 0), 1000);
    close(data);
    ASSERT_EQ(feed::semWait(&writer_.record()->mutex), 0);
    writer_.setWritePosition(1000);
    ASSERT_EQ(feed::semPost(&writer_.record()->mutex), 0);
    streamed_ += 1000;
    std::vector<uint8_t> got(2000);
    EXPECT_EQ(r->read(got.data(), 2000), 1000) << "reader at " << r->position() << " lap " << r->lap();
    got.resize(1000);
    EXPECT_EQ(got, more);
}

// The surplus of a late post is taken only when the writer's lock finds it free: a reader
// inside at that instant holds one of the two tokens, the writer takes the other, nothing
// is left to drop, and both give theirs back. The count stays 2 after every writer lock a
// reader's poll overlaps, and the writer and a reader are inside together each time (it
// clears at the first writer lock no reader overlaps; readers cope with a writer inside).
// Fails today: the count is 2 after the writer's lock.
TEST_F(Feed, DISABLED_ASurplusTokenSurvivesEveryWriterLockThatAReaderOverlaps)
{
    ASSERT_EQ(feed::semWait(&writer_.record()->mutex), 0);  // a holder stopped in its lock
    EXPECT_EQ(lockWaitFailures([&] { produce(10); }), 1);   // the writer takes it over
    ASSERT_EQ(feed::semPost(&writer_.record()->mutex), 0);  // the holder goes on and posts
    ASSERT_EQ(mutexValue(writer_), 2);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(feed::semWait(&writer_.record()->mutex), 0);  // a reader's poll, inside
        EXPECT_EQ(lockWaitFailures([&] { produce(10); }), 0);   // the writer gets in as well
        ASSERT_EQ(feed::semPost(&writer_.record()->mutex), 0);
        EXPECT_EQ(mutexValue(writer_), 1) << "the surplus token is still there";
    }
}

// A reader opened while the writer rests at the end of its lap, not yet wrapped (a writer
// wraps only when it has more to write), and a reader repositioned there: once the writer
// has wrapped and written 100 bytes, the reader is one lap behind at the end of the lap
// before, so the 100 bytes are there to read. The opened reader holds; fails today for the
// repositioned one: it takes itself for the end of the lap before the writer's, available()
// answers -1 (an overrun), and a consumer that answers an overrun with a reposition (as the
// stream engine does) skips the 100 bytes.
TEST_F(Feed, DISABLED_AReaderOpenedOrRepositionedWhereTheWriterRestsAtTheEndCountsItsNextLap)
{
    for (bool opened : {true, false}) {
        SCOPED_TRACE(opened ? "opened at the end" : "repositioned at the end");
        auto early = reader();
        produce(C - writer_.writePosition());  // the writer rests at the end of its lap
        ASSERT_EQ(writer_.writePosition(), C);
        std::unique_ptr<FileFeedReader> r;
        if (opened) {
            r = reader();
        } else {
            r = std::move(early);
            r->reposition();
        }
        EXPECT_EQ(r->available(), 0);
        produce(100);  // the wrap, then 100 bytes of the next lap
        EXPECT_EQ(r->available(), 100) << "reader lap " << r->lap() << ", writer lap " << writer_.writeLap();
    }
}

// The writer's restart, paused at the zeroing of the record it keeps.
std::function<void(bool zeroed)> g_atRecordZeroing;

// Waits up to 5 s for the record's mutex in another process, as a participant does; gives
// it straight back. Maps the record by its path, as a reader does.
pid_t mutexWaiterOnTheRecord()
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open("/tmp/feeds/7/meta_data", O_RDWR | O_CLOEXEC);
        void *map = mmap(nullptr, sizeof(FeedMetaRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (fd < 0 || map == MAP_FAILED)
            _exit(2);
        FeedSemaphore *mutex = &static_cast<FeedMetaRecord *>(map)->mutex;
        const int rc = feed::semTimedWait(mutex, 5000);
        if (rc == 0)
            feed::semPost(mutex);
        _exit(rc == 0 ? 0 : 1);
    }
    return pid;
}

// A participant that comes to the mutex while the writer starts again, just before the
// writer overwrites the kept record with zeros (the lock still held by a participant that
// died in it) and just after (the lock reads 0 there whoever held it): its wait is counted
// in words the writer zeroes once more before it resets the lock, and the reset wakes only
// when it finds waiters. The lock comes free at the reset. The participant's count and its
// mark are lost and nobody wakes it: it finds the lock free at its next look, within a
// slice of its sleep, not at the end of its 5 s bound.
TEST_F(Feed, AWaiterArrivingAtTheWritersZeroingOfTheRecordIsWoken)
{
    for (bool afterZeros : {false, true}) {
        SCOPED_TRACE(afterZeros ? "after the zeros" : "before the zeros");
        ASSERT_EQ(feed::semWait(&writer_.record()->mutex), 0);  // a holder that died in it
        const FeedMetaRecord *old = writer_.record();
        pid_t waiter = -1;
        g_atRecordZeroing = [&](bool zeroed) {
            if (zeroed != afterZeros || waiter != -1)
                return;
            const uint32_t before = __atomic_load_n(&old->mutex.nwaiters, __ATOMIC_ACQUIRE);
            waiter = mutexWaiterOnTheRecord();
            for (int i = 0; i < 5000 && __atomic_load_n(&old->mutex.nwaiters, __ATOMIC_ACQUIRE) == before; ++i)
                usleep(1000);
            usleep(100000);  // asleep on the word
        };
        FeedFile<feed::e_Writer> restarted;
        const int rc = restarted.openWriter(DATA, C);
        g_atRecordZeroing = nullptr;
        ASSERT_EQ(rc, 0);
        ASSERT_GT(waiter, 0);
        int value = -1;
        feed::semGetValue(&restarted.record()->mutex, &value);
        EXPECT_EQ(value, 1) << "the lock is free after the reset";
        int status = exitedWithin(waiter, 2000);
        EXPECT_NE(status, -1) << "the waiter sleeps on while the lock is free (nwaiters "
                              << restarted.record()->mutex.nwaiters << ", value word "
                              << restarted.record()->mutex.value << ")";
        if (status == -1)
            status = exitedWithin(waiter, 6000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// A record whose mutex shows a waiter count of all ones: the count a waiter leaves when it
// counts itself out of a record whose count was zeroed under it (the library before did,
// and a peer on the standard algorithm still does: it never stops at 0). A writer starting
// again keeps the count as it is; with two waiters later, the first to wake finds the count
// 1, takes itself for the last waiter and clears the mark that makes a post wake sleepers,
// and the second is never woken: it finds the lock free at its next look, within a slice
// of its sleep, not at the end of its bound.
TEST_F(Feed, AWrappedWaiterCountInAKeptRecordLeavesNoLaterWaiterAsleep)
{
    __atomic_store_n(&writer_.record()->mutex.nwaiters, 0xFFFFFFFFu, __ATOMIC_RELEASE);
    FeedFile<feed::e_Writer> restarted;
    ASSERT_EQ(restarted.openWriter(DATA, C), 0);
    FeedSemaphore *mutex = &restarted.record()->mutex;
    EXPECT_EQ(mutexValue(restarted), 1);
    ASSERT_EQ(feed::semWait(mutex), 0);
    const uint32_t base = mutex->nwaiters;
    const pid_t first = briefHolder(mutex);
    for (int i = 0; i < 5000 && mutex->nwaiters == base; ++i)
        usleep(1000);
    const pid_t second = briefHolder(mutex);
    for (int i = 0; i < 5000 && mutex->nwaiters != base + 2; ++i)
        usleep(1000);
    ASSERT_EQ(mutex->nwaiters, base + 2);
    usleep(100000);  // both asleep on the word
    ASSERT_EQ(feed::semPost(mutex), 0);
    int status = exitedWithin(first, 3000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    status = exitedWithin(second, 2000);
    EXPECT_NE(status, -1) << "the second waiter sleeps on while the lock is free (nwaiters " << mutex->nwaiters
                          << ", value word " << mutex->value << ")";
    if (status == -1)
        status = exitedWithin(second, 6000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

time_t g_now = 1000000;
time_t fakeNow()
{
    return g_now;
}

TEST_F(Feed, GraceDelayKeepsReadersFor1800Seconds)
{
    FeedGraceDelay grace(writer_, fakeNow);
    EXPECT_FALSE(grace.have_readers());  // none came yet
    {
        auto r = reader();
        EXPECT_TRUE(grace.have_readers());
    }
    g_now += 1799;
    EXPECT_TRUE(grace.have_readers());
    g_now += 1;
    EXPECT_FALSE(grace.have_readers());
    NoFeedGraceDelay always;
    EXPECT_TRUE(always.have_readers());
}

TEST(FeedContracts, AssertionsStopTheProcessWithTheirTexts)
{
    ASSERT_EQ(system("mkdir -p /tmp/feeds/8"), 0);
    EXPECT_DEATH(
        {
            FeedMetaData meta;
            meta.initMeta("8", true);
            meta.initMeta("8", true);
        },
        "Meta Initialisation must be called only once");
    EXPECT_DEATH(
        {
            FeedMetaData meta;
            FeedGraceDelay grace(meta);
            grace.have_readers();
        },
        "FeedGraceDelay::have_readers\\(\\) meta uninialized, shouldn't occur");
    EXPECT_DEATH(
        {
            FeedPattern<feed::e_Reader> pattern;
            char b[4];
            pattern.read(b, 4);
        },
        "read\\(void \\*buff, uint size\\): m_fd < 0");
}

TEST(FeedOpen, MissingMetaDirectoryIsReported)
{
    ASSERT_EQ(system("mkdir -p /data/feeds_buffer && touch /data/feeds_buffer/77 && rm -rf /tmp/feeds/77"), 0);
    FileFeedReader r;
    testing::internal::CaptureStdout();
    EXPECT_LT(r.openReader("/data/feeds_buffer/77"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Error  ] Could not initialize meta: /tmp/feeds/77/meta_data, error:"), std::string::npos)
        << out;
    EXPECT_FALSE(r.initialized());
    char buffer[8];
    FileFeedReader unopened;
    EXPECT_EQ(unopened.FeedFile<feed::e_Reader>::read(buffer, sizeof buffer), -1);  // not standard input
    EXPECT_EQ(unopened.seek(0), -1);
    EXPECT_EQ(r.writePosition(), FeedMetaData::UNMAPPED);
    EXPECT_EQ(r.feedStatus(), 0);
    EXPECT_EQ(r.readerCountSemaphore(), nullptr);
}

// The reader writes its count into the mapped record: a link planted at the record, to a
// file of the same size, leaves that file as it was.
TEST(FeedOpen, APlantedLinkAtTheRecordIsRefused)
{
    const std::string precious(56, 'A');
    for (const char *plant : {"ln -s /quorin/victim/record /tmp/feeds/78/meta_data",
                              "ln /quorin/victim/record /tmp/feeds/78/meta_data"}) {
        SCOPED_TRACE(plant);
        ASSERT_EQ(system("rm -rf /tmp/feeds/78 /quorin/victim && mkdir -p /tmp/feeds/78 /quorin/victim "
                         "/data/feeds_buffer && touch /data/feeds_buffer/78"),
                  0);
        std::ofstream("/quorin/victim/record") << precious;
        ASSERT_EQ(system(plant), 0);
        FileFeedReader r;
        testing::internal::CaptureStdout();
        EXPECT_LT(r.openReader("/data/feeds_buffer/78"), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Could not initialize meta: /tmp/feeds/78/meta_data"), std::string::npos) << out;
        EXPECT_EQ(readFile("/quorin/victim/record"), precious);
    }
}

// /tmp/feeds/<id> made first by another user, who can then plant anything in it. Returns
// the meta file's path there.
std::string foreignMetaDirectory(const std::string &id)
{
    const std::string dir = "/tmp/feeds/" + id;
    EXPECT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + " /data/feeds_buffer /quorin/victim").c_str()), 0);
    EXPECT_EQ(chown(dir.c_str(), testsupport::OTHER_USER, testsupport::OTHER_USER), 0);
    return dir + "/meta_data";
}

// What the planter left at the meta file's name, before the writer starts: a file of their
// own (with a status file of theirs beside it), a FIFO, a link, a hard link to a file
// elsewhere. Each is removed and the record made anew as the writer's own: the planter can
// neither shrink it under the writer's mapping (a SIGBUS at its next store) nor write the
// status; the file a link led to stays as it was.
TEST(FeedOpen, TheWriterNeverMapsAMetaFileSomeoneElseMade)
{
    using testsupport::OTHER_USER;
    const std::string precious(56, 'A');
    for (const std::string plant : {"their file", "fifo", "link", "hard link"}) {
        SCOPED_TRACE(plant);
        const std::string meta = foreignMetaDirectory("79"), status = "/tmp/feeds/79/status";
        std::ofstream("/quorin/victim/record") << precious;
        if (plant == "hard link") {
            ASSERT_EQ(link("/quorin/victim/record", meta.c_str()), 0);
        } else {
            ASSERT_EQ(testsupport::runAsUser(OTHER_USER, [&] {
                          if (plant == "fifo")
                              return mkfifo(meta.c_str(), 0666);
                          if (plant == "link")
                              return symlink("/quorin/victim/record", meta.c_str());
                          umask(0);
                          int fd = open(meta.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
                          int st = open(status.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
                          return fd >= 0 && st >= 0 && ftruncate(fd, 56) == 0 ? 0 : 1;
                      }),
                      0);
        }
        FeedFile<feed::e_Writer> writer;
        ASSERT_EQ(writer.openWriter("/data/feeds_buffer/79", C), 0);
        struct stat st;
        ASSERT_EQ(lstat(meta.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 56) << std::oct << st.st_mode;
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(readFile(status), "0");
        EXPECT_EQ(readFile("/quorin/victim/record"), precious);
        // The planter tries both names, then the writer stores into its record.
        EXPECT_EQ(testsupport::runAsUser(OTHER_USER, [&] {
                      return (truncate(meta.c_str(), 0) == 0) | (open(status.c_str(), O_WRONLY) >= 0) << 1;
                  }),
                  0);
        EXPECT_EQ(testsupport::runForked([&] {
                      writer.setWritePosition(100);
                      return writer.writePosition() == 100 && writer.setFeedStatus(3) == 0 ? 0 : 1;
                  }),
                  0);
        EXPECT_EQ(readFile(status), "3");
    }
}

// A link planted at the feed's directory: neither the writer nor a reader opens or makes
// anything where it leads.
TEST(FeedOpen, ALinkAtTheMetaDirectoryIsRefused)
{
    ASSERT_EQ(system("rm -rf /tmp/feeds/81 /quorin/victim && mkdir -p /quorin/victim /tmp/feeds /data/feeds_buffer && "
                     "ln -s /quorin/victim /tmp/feeds/81 && touch /data/feeds_buffer/81"),
              0);
    ASSERT_EQ(lchown("/tmp/feeds/81", 65534, 65534), 0);  // another user's link
    testing::internal::CaptureStdout();
    {
        FeedFile<feed::e_Writer> writer;
        EXPECT_LT(writer.openWriter("/data/feeds_buffer/81", C), 0);
        FileFeedReader reader;
        EXPECT_LT(reader.openReader("/data/feeds_buffer/81"), 0);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testsupport::countOf(out, "Could not initialize meta: /tmp/feeds/81/meta_data, error:Too many levels of "
                                        "symbolic links"),
              2u)
        << out;
    EXPECT_EQ(system("test -z \"$(ls -A /quorin/victim)\""), 0) << "nothing made through the link";
    unlink("/tmp/feeds/81");
}

// A reader maps only a record that nobody but its own user or root can change: another
// user's file, or one its group or others may write, is refused through the usual message,
// with nothing mapped and nothing of it changed (the reader count is not posted into it).
TEST(FeedOpen, AReaderRefusesAMetaFileOthersCanChange)
{
    struct Case {
        uid_t owner;
        mode_t mode;
    } cases[] = {{testsupport::OTHER_USER, 0644}, {0, 0666}, {0, 0664}, {0, 0646}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.owner) + " " + std::to_string(c.mode));
        const std::string meta = foreignMetaDirectory("80");
        ASSERT_EQ(system("touch /data/feeds_buffer/80"), 0);
        const std::string zeros(56, '\0');
        testsupport::writeFile(meta, zeros);
        ASSERT_EQ(chown(meta.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(meta.c_str(), c.mode), 0);
        FileFeedReader r;
        testing::internal::CaptureStdout();
        EXPECT_LT(r.openReader("/data/feeds_buffer/80"), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Could not initialize meta: /tmp/feeds/80/meta_data, error:Operation not permitted"),
                  std::string::npos)
            << out;
        EXPECT_FALSE(r.initialized());
        EXPECT_EQ(r.record(), nullptr);
        EXPECT_EQ(readFile(meta), zeros);
    }
    // The writer's own record in the same directory is taken.
    FeedFile<feed::e_Writer> writer;
    ASSERT_EQ(writer.openWriter("/data/feeds_buffer/80", C), 0);
    FileFeedReader r;
    EXPECT_EQ(r.openReader("/data/feeds_buffer/80"), 0);
    int count = -1;
    feed::semGetValue(writer.readerCountSemaphore(), &count);
    EXPECT_EQ(count, 1);
}

// The descriptors this process opened since `before` was taken, whose name in /proc leads
// to path (the name stays there, "(deleted)" added, once the file is removed).
std::vector<int> descriptorsOn(const std::string &path, const std::vector<std::string> &before)
{
    std::vector<int> found;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[512] = {};
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0)
            continue;
        if (std::string(target).rfind(path, 0) == 0 && (size_t(fd) >= before.size() || before[fd] != target))
            found.push_back(fd);
    }
    return found;
}

std::vector<std::string> descriptorTargets()
{
    std::vector<std::string> targets(1024);
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[512] = {};
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        if (readlink(link, target, sizeof target - 1) > 0)
            targets[fd] = target;
    }
    return targets;
}

// The owner of the feed's directory re-makes the record's name in a loop (a FIFO, a link
// to a file elsewhere, a file of their own of the record's size) and tries to shrink what
// stands there, while writers and readers open the feed again and again. Each open either
// fails or maps a regular file of root's that nobody else can write; no planted file is
// mapped (a shrink of one would end this process with SIGBUS at the store), and the file
// the link led to stays as it was.
TEST(FeedOpen, APlanterRacingTheOpensNeverGetsItsNameMapped)
{
    using testsupport::OTHER_USER;
    const std::string meta = foreignMetaDirectory("89"), stop = "/tmp/feeds/89/stop";
    const std::string precious(56, 'A');
    std::ofstream("/quorin/victim/record") << precious;
    ASSERT_EQ(system("touch /data/feeds_buffer/89"), 0);
    const pid_t planter = fork();
    ASSERT_GE(planter, 0);
    if (planter == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(OTHER_USER, OTHER_USER, OTHER_USER) != 0 ||
            setresuid(OTHER_USER, OTHER_USER, OTHER_USER) != 0)
            _exit(255);
        umask(0);
        for (unsigned i = 0; i < 4000000 && access(stop.c_str(), F_OK) != 0; ++i) {
            unlink(meta.c_str());
            switch (i % 3) {
            case 0: mkfifo(meta.c_str(), 0666); break;
            case 1: symlink("/quorin/victim/record", meta.c_str()); break;
            default: {
                int fd = open(meta.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
                if (fd >= 0 && ftruncate(fd, 56) == 0)
                    truncate(meta.c_str(), 0);
                if (fd >= 0)
                    close(fd);
            }
            }
            truncate(meta.c_str(), 0);
        }
        _exit(0);
    }
    int mapped[2] = {0, 0};  // by readers, by writers
    for (int round = 0; round < 400; ++round) {
        const bool asWriter = round % 2 == 0;
        const std::vector<std::string> before = descriptorTargets();
        FeedFile<feed::e_Writer> writer;
        FileFeedReader reader;
        testing::internal::CaptureStdout();
        const int rc = asWriter ? writer.openWriter("/data/feeds_buffer/89", C) : reader.openReader("/data/feeds_buffer/89");
        testing::internal::GetCapturedStdout();
        const FeedMetaData &opened = asWriter ? static_cast<FeedMetaData &>(writer) : reader;
        if (rc != 0) {
            EXPECT_EQ(opened.record(), nullptr);
            continue;
        }
        ++mapped[asWriter];
        const std::vector<int> fds = descriptorsOn(meta, before);
        ASSERT_EQ(fds.size(), 1u);
        struct stat st;
        ASSERT_EQ(fstat(fds[0], &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0)
            << round << " uid " << st.st_uid << " mode " << std::oct << st.st_mode;
        if (asWriter)
            writer.setWritePosition(7);  // a shrunk mapping ends the test with SIGBUS here
        else
            EXPECT_EQ(reader.writePosition() == 0 || reader.writePosition() == 7, true);
    }
    ASSERT_EQ(mkdir(stop.c_str(), 0755), 0);
    int status = 0;
    ASSERT_EQ(waitpid(planter, &status, 0), planter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile("/quorin/victim/record"), precious);
    RecordProperty("mapped_by_writers", mapped[1]);
    RecordProperty("mapped_by_readers", mapped[0]);
}

// Another user who made two feeds' directories moves the record of a running feed into
// the other feed's directory: a file of root's with one name, mode 0644. In a directory
// another user owns, the other feed's writer makes its record anew rather than keep it, so
// the running feed's record is neither reset nor shared.
TEST(FeedOpen, ARecordMovedInFromAnotherFeedIsNotKept)
{
    const std::string first = foreignMetaDirectory("86"), second = foreignMetaDirectory("87");
    ASSERT_EQ(system("touch /data/feeds_buffer/86 /data/feeds_buffer/87"), 0);
    FeedFile<feed::e_Writer> running;
    ASSERT_EQ(running.openWriter("/data/feeds_buffer/87", C), 0);
    running.setWritePosition(100);
    ASSERT_EQ(testsupport::runAsUser(testsupport::OTHER_USER, [&] { return rename(second.c_str(), first.c_str()); }),
              0);
    FeedFile<feed::e_Writer> other;
    ASSERT_EQ(other.openWriter("/data/feeds_buffer/86", C), 0);
    EXPECT_EQ(running.writePosition(), 100u) << "the running feed's record was reset by another feed's writer";
    other.setWritePosition(9);
    EXPECT_EQ(running.writePosition(), 100u) << "two feeds share one record";
}

// Opens the feed at data as writer or reader in a child, so that a reader that waits for
// ever on the record's lock ends the test rather than hangs it: 0 when the open failed, 1
// when it succeeded, -2 when it had not ended within a few seconds.
int openFeedInChild(const std::string &data, bool asWriter)
{
    return testsupport::runForked(
        [&] {
            testing::internal::CaptureStdout();
            FeedFile<feed::e_Writer> writer;
            FileFeedReader reader;
            return (asWriter ? writer.openWriter(data, C) : reader.openReader(data)) < 0 ? 0 : 1;
        },
        5000);
}

// /tmp/feeds itself is a name in /tmp that any user may make first. Another user's link
// /tmp/feeds -> a directory of root's is not followed: neither writer nor reader opens,
// resets or maps the file of root's named meta_data there, nor puts a status file beside it.
TEST(FeedOpen, ALinkAtTheFeedsDirectoryIsNotFollowed)
{
    const std::string precious(64, '\0');
    for (bool asWriter : {true, false}) {
        SCOPED_TRACE(asWriter ? "writer" : "reader");
        ASSERT_EQ(system("rm -rf /tmp/feeds /quorin/victim && mkdir -p /quorin/victim/88 /data/feeds_buffer && "
                         "touch /data/feeds_buffer/88"),
                  0);
        testsupport::writeFile("/quorin/victim/88/meta_data", precious);
        ASSERT_EQ(chmod("/quorin/victim/88/meta_data", 0600), 0);
        ASSERT_EQ(testsupport::runAsUser(testsupport::OTHER_USER,
                                         [] { return symlink("/quorin/victim", "/tmp/feeds"); }),
                  0);
        EXPECT_EQ(openFeedInChild("/data/feeds_buffer/88", asWriter), 0) << "0 refused, 1 opened, -2 hung";
        EXPECT_EQ(readFile("/quorin/victim/88/meta_data"), precious);
        EXPECT_NE(access("/quorin/victim/88/status", F_OK), 0) << "a status file made through the link";
    }
    ASSERT_EQ(system("rm -rf /tmp/feeds /quorin/victim"), 0);
}

// A record left half-made, as a writer killed between its sizing write and its lock's
// set-up leaves it (root's, 56 bytes of zeros, trusted): a reader's open waits a bounded
// time on the zero lock and then fails, as does every later one until a writer starts again.
TEST(FeedOpen, AHalfMadeRecordDoesNotHangTheReader)
{
    ASSERT_EQ(system("rm -rf /tmp/feeds/90 && mkdir -p /tmp/feeds/90 /data/feeds_buffer && touch /data/feeds_buffer/90"),
              0);
    testsupport::writeFile("/tmp/feeds/90/meta_data", std::string(56, '\0'));
    ASSERT_EQ(chmod("/tmp/feeds/90/meta_data", 0644), 0);
    EXPECT_EQ(openFeedInChild("/data/feeds_buffer/90", false), 0) << "0 refused, 1 opened, -2 hung";
}

uint64_t g_reserved = 0;
long fakeXfs(int)
{
    return feed::XFS_MAGIC;
}
int fakeReserve(int, uint64_t capacity)
{
    g_reserved = capacity;
    return capacity == 12345 ? -1 : 0;
}

TEST(FeedOpen, SpaceIsReservedOnlyOnXfs)
{
    ASSERT_EQ(system("mkdir -p /tmp/feeds/9 /data/feeds_buffer"), 0);
    struct Case {
        bool xfs;
        uint64_t capacity;
        bool message;
    } cases[] = {{false, 4096, true}, {true, 67108864, false}, {true, 12345, true}};
    for (const Case &c : cases) {
        if (c.xfs)
            feed::setSpaceReservation({fakeXfs, fakeReserve});
        g_reserved = 0;
        testing::internal::CaptureStdout();
        {
            FeedFile<feed::e_Writer> w;
            EXPECT_EQ(w.openWriter("/data/feeds_buffer/9", c.capacity), 0);
            EXPECT_EQ(w.dataCapacity(), c.capacity);
        }
        std::string out = testing::internal::GetCapturedStdout();
        feed::setSpaceReservation(feed::systemSpaceReservation());
        const std::string message =
            "[Error  ] Cannot reserve file /data/feeds_buffer/9 to size " + std::to_string(c.capacity) + "\n";
        EXPECT_EQ(out.find(message) != std::string::npos, c.message) << out;
        EXPECT_EQ(g_reserved, c.xfs ? c.capacity : 0u);
    }
}

TEST(FeedPatternReader, LoopsOverAnOrdinaryFile)
{
    const std::vector<uint8_t> content = pattern(0, 1000);
    {
        std::ofstream out("/tmp/pattern.ts", std::ios::binary);
        out.write(reinterpret_cast<const char *>(content.data()), std::streamsize(content.size()));
    }
    FeedPattern<feed::e_Reader> p;
    EXPECT_LT(p.open("/nonexistent/pattern"), 0);
    ASSERT_EQ(p.open("/tmp/pattern.ts"), 0);
    EXPECT_EQ(p.open("/tmp/pattern.ts"), -1);
    EXPECT_EQ(p.seek(1001), -1);
    EXPECT_EQ(p.position(), 0u);
    ASSERT_EQ(p.seek(900), 900);
    std::vector<uint8_t> got(250);
    ASSERT_EQ(p.loopRead(got.data(), 250), 250);  // 100 to the end, 150 from the start
    std::vector<uint8_t> expected(content.begin() + 900, content.end());
    expected.insert(expected.end(), content.begin(), content.begin() + 150);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(p.position(), 150u);
    EXPECT_EQ(p.lap(), 0u);
    ASSERT_EQ(p.seek(1000), 1000);
    EXPECT_TRUE(p.atEnd());
}

}  // namespace

// The C library's pwrite as the library under test calls it, with the restart hook around
// the zeroing of the record (a write of one whole record at offset 0).
extern "C" ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    const bool record = offset == 0 && size == sizeof(FeedMetaRecord) && g_atRecordZeroing;
    if (record)
        g_atRecordZeroing(false);
    const ssize_t n = syscall(SYS_pwrite64, fd, buffer, size, offset);
    if (record && g_atRecordZeroing)
        g_atRecordZeroing(true);
    return n;
}
