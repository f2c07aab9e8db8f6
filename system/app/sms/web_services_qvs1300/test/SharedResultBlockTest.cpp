// The shared block of the room-configuration result between worker processes: creation and
// opening, names that outlive a worker, a block that is never marked as initialised, what
// another user or anything else leaves at the names, and writers and readers in several
// processes at once. Each test binary runs alone in the
// sandbox, so the block's names are its own.
#include <grp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/named_mutex.hpp>

#include "BusTestSupport.h"
#include "WebServicesInterProcessData.h"
#include "test_process.h"

namespace {

namespace bip = boost::interprocess;
using Block = WebServicesInterProcessData;

void removeNames()
{
    bip::shared_memory_object::remove(Block::kSharedMemoryName);
    bip::named_mutex::remove(Block::kNamedMutexName);
}

const std::string kPath = std::string("/dev/shm/") + Block::kSharedMemoryName;

int countMessages(const ipc::test::LogCapture& log, const std::string& message)
{
    int n = 0;
    for (const auto& e : log.events())
        n += e.message == message;
    return n;
}

class SharedResultBlockTest : public ::testing::Test {
protected:
    void SetUp() override { removeNames(); }
    void TearDown() override { removeNames(); }
    ipc::test::LogCapture log;
};

TEST_F(SharedResultBlockTest, FirstCreatesOthersOpenAndTheNamesOutliveEveryWorker)
{
    std::unique_ptr<Block> first(new Block());
    EXPECT_EQ(countMessages(log, " shared memory created and opened"), 1);
    EXPECT_EQ(first->getProposedVeltoConfigResult().status, LASTVELTOCONFIGPUSHSTATUS_SUCCESS);
    EXPECT_EQ(first->getProposedVeltoConfigResult().getErrorMessage(), "");

    std::unique_ptr<Block> second(new Block());
    EXPECT_EQ(countMessages(log, " shared memory opened"), 1);
    first->setProposedVeltoConfigResult(ProposedVeltoConfigResult(
        LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_VALIDATION_ERROR, "bad speaker"));
    const ProposedVeltoConfigResult seen = second->getProposedVeltoConfigResult();
    EXPECT_EQ(seen.status, LASTVELTOCONFIGPUSHSTATUS_ERROR);
    EXPECT_EQ(seen.error, LASTVELTOCONFIGPUSHERRORTYPE_VALIDATION_ERROR);
    EXPECT_EQ(seen.getErrorMessage(), "bad speaker");

    // Both end; a worker started afterwards opens the same block and sees the last outcome.
    first.reset();
    second.reset();
    Block third;
    EXPECT_EQ(countMessages(log, " shared memory created and opened"), 1);
    EXPECT_EQ(countMessages(log, " shared memory opened"), 2);
    EXPECT_EQ(third.getProposedVeltoConfigResult().getErrorMessage(), "bad speaker");
}

TEST_F(SharedResultBlockTest, ABlockNeverMarkedInitialisedTimesOutAfterFiveSeconds)
{
    // A block whose creator ended before creating the named mutex.
    const int fd = shm_open(Block::kSharedMemoryName, O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, Block::kSize), 0);
    close(fd);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Block(), bip::interprocess_exception);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::seconds(8));
    EXPECT_EQ(countMessages(log, "timeout waiting for shared memory initialization"), 1);
}

std::string replacedLine(const std::string& reason)
{
    return std::string("the shared-memory object ") + Block::kSharedMemoryName + " was broken (" + reason +
           "): replaced by a new one";
}

// An object of size bytes at the name, as the user running this makes it.
void plantObject(off_t size, mode_t mode)
{
    const int fd = open(kPath.c_str(), O_CREAT | O_EXCL | O_RDWR, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, mode), 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

// What is at the name now is a block of this user that nobody else may write, and not what
// was planted.
void expectOurBlock(const struct stat& planted)
{
    struct stat st;
    ASSERT_EQ(lstat(kPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 022, 0u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(Block::kSize));
    EXPECT_NE(st.st_ino, planted.st_ino) << "what was planted was adopted";
}

// Another local user makes the block and its mark before the first worker starts, 0666, and
// shrinks the object once a worker uses it: a worker that adopted it dies of SIGBUS at its
// next access, and so does every worker started after it.
TEST_F(SharedResultBlockTest, ABlockPlantedByAnotherUserIsReplacedNotAdopted)
{
    ASSERT_EQ(testsupport::runAsUser(testsupport::OTHER_USER,
                                     [] {
                                         const int fd = open(kPath.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
                                         if (fd < 0 || fchmod(fd, 0666) != 0 || ftruncate(fd, Block::kSize) != 0)
                                             return 1;
                                         close(fd);
                                         bip::named_mutex mark(bip::create_only, Block::kNamedMutexName);
                                         return 0;
                                     }),
              0);
    struct stat planted;
    ASSERT_EQ(lstat(kPath.c_str(), &planted), 0);
    const int status = testsupport::runForked([&] {
        Block worker;
        worker.setProposedVeltoConfigResult(
            ProposedVeltoConfigResult(LASTVELTOCONFIGPUSHSTATUS_PENDING, LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR, "x"));
        // The planter's truncate -s 0 of the name.
        testsupport::runAsUser(testsupport::OTHER_USER, [] { return truncate(kPath.c_str(), 0); });
        if (worker.getProposedVeltoConfigResult().getErrorMessage() != "x")
            return 3;
        return countMessages(log, replacedLine("owned by user " + std::to_string(testsupport::OTHER_USER))) == 1 &&
                       countMessages(log, " shared memory created and opened") == 1
                   ? 0
                   : 4;
    });
    ASSERT_EQ(status, 0) << "128 + 7 is a SIGBUS";
    expectOurBlock(planted);
    EXPECT_FALSE(testsupport::writableBy(testsupport::OTHER_USER, kPath));
    // The workers after it open the replacement.
    Block later;
    EXPECT_EQ(later.getProposedVeltoConfigResult().getErrorMessage(), "x");
    EXPECT_EQ(countMessages(log, " shared memory opened"), 1);
}

// Whatever else stands at the name is replaced at once (with or without a mark), never mapped,
// never waited for; a directory cannot be replaced, and the worker goes without the block.
TEST_F(SharedResultBlockTest, WhatElseStandsAtTheNameIsReplacedOrRefused)
{
    const struct {
        const char* name;
        std::function<void()> plant;
        const char* reason;  // nullptr: refused
    } cases[] = {
        {"a FIFO", [] { ASSERT_EQ(mkfifo(kPath.c_str(), 0600), 0); }, "a FIFO"},
        {"a link to a file of ours", [] { ASSERT_EQ(symlink("/tmp/linked", kPath.c_str()), 0); }, "a symbolic link"},
        {"ours, writable by anyone", [] { plantObject(Block::kSize, 0666); }, "writable by other users"},
        {"ours, writable by the group", [] { plantObject(Block::kSize, 0620); }, "writable by other users"},
        {"ours, empty", [] { plantObject(0, 0644); }, "0 bytes long"},
        {"ours, another build's size", [] { plantObject(4096, 0644); }, "4096 bytes long"},
        {"a directory", [] { ASSERT_EQ(mkdir(kPath.c_str(), 0700), 0); }, nullptr},
    };
    for (const bool marked : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (marked ? ", marked" : ", no mark"));
            removeNames();
            rmdir(kPath.c_str());
            const int linked = open("/tmp/linked", O_CREAT | O_TRUNC | O_RDWR, 0600);
            ASSERT_GE(linked, 0);
            close(linked);
            if (marked)
                bip::named_mutex mark(bip::create_only, Block::kNamedMutexName);
            c.plant();
            struct stat planted;
            ASSERT_EQ(lstat(kPath.c_str(), &planted), 0);
            const std::string reason = c.reason ? c.reason : "";
            const auto start = std::chrono::steady_clock::now();
            const int status = testsupport::runForked([&] {
                try {
                    Block worker;
                    worker.setProposedVeltoConfigResult(ProposedVeltoConfigResult(
                        LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_UNKNOWN_ERROR, "y"));
                    return countMessages(log, replacedLine(reason)) == 1 ? 0 : 4;
                } catch (const std::runtime_error&) {
                    return 5;
                } catch (const bip::interprocess_exception&) {
                    return 6;
                }
            });
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << "waited for a mark";
            if (!c.reason) {
                EXPECT_EQ(status, 5);
                struct stat st;
                ASSERT_EQ(lstat(kPath.c_str(), &st), 0);
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                continue;
            }
            EXPECT_EQ(status, 0);
            if (status != 0)
                continue;
            expectOurBlock(planted);
            struct stat target;
            ASSERT_EQ(stat("/tmp/linked", &target), 0);
            EXPECT_EQ(target.st_size, 0) << "the link was followed";
            Block later;  // the replacement is marked for the workers after it
            EXPECT_EQ(later.getProposedVeltoConfigResult().getErrorMessage(), "y");
        }
    }
    rmdir(kPath.c_str());
    unlink("/tmp/linked");
}

// A mark that another user made before any block: the first worker still makes the block,
// and it and the workers after it use that one.
TEST_F(SharedResultBlockTest, AMarkPlantedWithoutABlockLeavesTheBlockOurs)
{
    ASSERT_EQ(testsupport::runAsUser(testsupport::OTHER_USER,
                                     [] {
                                         bip::named_mutex mark(bip::create_only, Block::kNamedMutexName);
                                         return 0;
                                     }),
              0);
    Block first;
    EXPECT_EQ(countMessages(log, " can't create the named mutex (already created ? )"), 1);
    EXPECT_EQ(countMessages(log, " shared memory opened"), 1);
    struct stat st;
    ASSERT_EQ(lstat(kPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0);
    first.setProposedVeltoConfigResult(
        ProposedVeltoConfigResult(LASTVELTOCONFIGPUSHSTATUS_PENDING, LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR, "z"));
    Block second;
    EXPECT_EQ(second.getProposedVeltoConfigResult().getErrorMessage(), "z");
}

// Runs what in a child as another user and keeps it there, holding what it took, until the
// returned pipe's write end is closed; -1 when the child did not report itself ready.
pid_t holdAsOtherUser(const std::function<bool()>& what, int& release)
{
    int ready[2], wait[2];
    if (pipe(ready) != 0 || pipe(wait) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(wait[1]);
        if (setgroups(0, nullptr) != 0 || setresgid(testsupport::OTHER_USER, testsupport::OTHER_USER,
                                                    testsupport::OTHER_USER) != 0 ||
            setresuid(testsupport::OTHER_USER, testsupport::OTHER_USER, testsupport::OTHER_USER) != 0 || !what())
            _exit(1);
        char c = 'R';
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        (void)!read(wait[0], &c, 1);
        _exit(0);
    }
    close(ready[1]);
    close(wait[0]);
    char c = 0;
    const bool up = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    release = wait[1];
    return up ? pid : -1;
}

// Whether a worker started in a child gets the shared block (0), or only its own values (3).
int workerInChild(const std::function<void()>& before = [] {})
{
    const pid_t pid = fork();
    if (pid == 0) {
        before();
        try {
            Block block;
            _exit(0);
        } catch (...) {
            _exit(3);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Any local user may make the block's mark before the first worker as something the mutex
// library cannot open (a FIFO, a link, a directory). The first worker still publishes its
// block but cannot make the mark; it and every worker after it then wait five seconds for
// a mark that never opens and go on without the shared block, for as long as the plant
// stays (it is the other user's, in a sticky directory). Fails today: status 3 for each.
TEST_F(SharedResultBlockTest, DISABLED_AMarkPlantedAsSomethingElseDeniesNoWorkerTheBlock)
{
    const std::string mark = std::string("/dev/shm/sem.") + Block::kNamedMutexName;
    const struct {
        const char* what;
        std::function<int()> plant;
    } cases[] = {
        {"a FIFO", [&mark] { return mkfifo(mark.c_str(), 0666); }},
        {"a dangling link", [&mark] { return symlink("/nonexistent", mark.c_str()); }},
        {"a directory", [&mark] { return mkdir(mark.c_str(), 0777); }},
    };
    for (const auto& c : cases) {
        removeNames();
        unlink(mark.c_str());
        rmdir(mark.c_str());
        ASSERT_EQ(testsupport::runAsUser(testsupport::OTHER_USER, c.plant), 0) << c.what;
        EXPECT_EQ(workerInChild(), 0) << "first worker, mark planted as " << c.what;
        EXPECT_EQ(workerInChild(), 0) << "second worker, mark planted as " << c.what;
        unlink(mark.c_str());
        rmdir(mark.c_str());
    }
}

// A name a worker makes its new block under, planted beforehand for the pid the worker will
// run with (pids are few and handed out in order; a user can plant them all in an empty
// file each; natural pid reuse leaves such a name too). The start sweep keeps it (that pid
// is alive: the worker's own); the worker's exclusive create of ".new.<pid>.0" fails, and it
// makes its block under another number, on a missing object and on a broken one.
TEST_F(SharedResultBlockTest, APrivateNamePlantedForTheWorkersPidDeniesItNothing)
{
    for (bool broken : {false, true}) {
        removeNames();
        if (broken)
            plantObject(1, 0666);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 1)
                _exit(1);
            try {
                Block block;
                _exit(0);
            } catch (...) {
                _exit(3);
            }
        }
        close(go[0]);
        const std::string planted =
            std::string("/dev/shm/") + Block::kSharedMemoryName + ".new." + std::to_string(pid) + ".0";
        EXPECT_EQ(testsupport::runAsUser(testsupport::OTHER_USER,
                                         [&planted] {
                                             const int fd = open(planted.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
                                             return fd >= 0 ? close(fd) : 1;
                                         }),
                  0);
        ASSERT_EQ(write(go[1], "g", 1), 1);
        close(go[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (broken ? "broken" : "missing") << " object, status " << status;
        unlink(planted.c_str());
        unlink(kPath.c_str());
    }
}

// Another user plants an object at the name before the first worker (any user may, in
// /dev/shm) and holds the directory's replacement lock, which any user may take on
// /dev/shm, for ever. Every worker then waits two seconds for the lock and goes on without
// the shared block, for as long as that user likes; nothing a worker does ends it. Fails
// today: status 3.
TEST_F(SharedResultBlockTest, DISABLED_AnotherUserHoldingTheReplacementLockDeniesNoWorkerTheBlock)
{
    plantObject(Block::kSize, 0666);
    ASSERT_EQ(chown(kPath.c_str(), testsupport::OTHER_USER, testsupport::OTHER_USER), 0);
    int release = -1;
    const pid_t holder = holdAsOtherUser(
        [] {
            const int fd = open("/dev/shm", O_RDONLY | O_DIRECTORY);
            return fd >= 0 && flock(fd, LOCK_EX) == 0;
        },
        release);
    ASSERT_GT(holder, 0);
    EXPECT_EQ(workerInChild(), 0) << "first worker";
    EXPECT_EQ(workerInChild(), 0) << "second worker";
    close(release);
    waitpid(holder, nullptr, 0);
}

// Workers that find one broken object at once share one replacement: once every worker has
// written its number, all read the same one.
TEST_F(SharedResultBlockTest, WorkersRacingOnABrokenObjectShareOneReplacement)
{
    plantObject(Block::kSize, 0666);
    const int workers = 6;
    int written[2], release[2];
    ASSERT_EQ(pipe(written), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < workers; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int seen = 99;
            try {
                Block block;
                block.setProposedVeltoConfigResult(ProposedVeltoConfigResult(
                    LASTVELTOCONFIGPUSHSTATUS_PENDING, LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR, std::to_string(w)));
                char byte = 0;
                if (write(written[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 1)
                    _exit(98);
                const std::string text = block.getProposedVeltoConfigResult().getErrorMessage();
                if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + workers)
                    seen = text[0] - '0';
            } catch (...) {
                _exit(97);
            }
            _exit(seen);
        }
        children.push_back(pid);
    }
    close(written[1]);
    close(release[0]);
    char byte = 0;
    for (int w = 0; w < workers; ++w)
        ASSERT_EQ(read(written[0], &byte, 1), 1) << "a worker ended before writing";
    ASSERT_EQ(write(release[1], std::string(workers, 'g').data(), workers), workers);
    std::vector<int> seen;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "child " << pid << " status " << status;
        seen.push_back(WEXITSTATUS(status));
    }
    close(written[0]);
    close(release[1]);
    ASSERT_LT(seen[0], workers);
    for (int s : seen)
        EXPECT_EQ(s, seen[0]) << "a worker kept a block of its own";
    Block later;
    EXPECT_EQ(later.getProposedVeltoConfigResult().getErrorMessage(), std::to_string(seen[0]));
}

TEST(ProposedVeltoConfigResultTest, TextsUpToTheFieldWidth)
{
    const std::string full(256, 'r');
    const ProposedVeltoConfigResult filled(LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_UNKNOWN_ERROR, full);
    EXPECT_EQ(std::memchr(filled.errorMessage, 0, sizeof(filled.errorMessage)), nullptr);
    EXPECT_EQ(filled.getErrorMessage(), full);
    try {
        ProposedVeltoConfigResult(LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_UNKNOWN_ERROR, full + "r");
        ADD_FAILURE() << "a 257-character text was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "errorMessage is too long");
    }
}

// Writers in several processes each put records whose three fields derive from one number;
// readers in other processes check that every record they see is one writer's whole record.
TEST_F(SharedResultBlockTest, ForkedWritersAndReadersNeverSeeMixedRecords)
{
    Block created;
    const int writers = 3, readers = 3, rounds = 20000;
    std::vector<pid_t> children;
    for (int w = 0; w < writers + readers; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int bad = 0;
            try {
                Block block;
                for (int i = 0; i < rounds; ++i) {
                    if (w < writers) {
                        const int n = w * rounds + i;
                        block.setProposedVeltoConfigResult(ProposedVeltoConfigResult(
                            static_cast<adb_lastVeltoConfigPushStatus_enum_t>(n % 3),
                            static_cast<adb_lastVeltoConfigPushErrorType_enum_t>((n / 3) % 3),
                            std::string(n % 256, static_cast<char>('a' + n % 26))));
                    } else {
                        const ProposedVeltoConfigResult r = block.getProposedVeltoConfigResult();
                        const std::string text = r.getErrorMessage();
                        if (text.empty())
                            continue;  // the start value, or n % 256 == 0
                        // text length n % 256 and letter n % 26 fix n modulo 3328; status and
                        // error must be those of one such n.
                        bool whole = text.find_first_not_of(text[0]) == std::string::npos;
                        bool matched = false;
                        for (int n = static_cast<int>(text.size()); whole && !matched && n < writers * rounds; n += 256)
                            matched = static_cast<char>('a' + n % 26) == text[0] && r.status == n % 3 &&
                                      r.error == (n / 3) % 3;
                        bad += !(whole && matched);
                    }
                }
            } catch (...) {
                _exit(2);
            }
            _exit(bad == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " status " << status;
    }
}

}  // namespace
