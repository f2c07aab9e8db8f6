// The 32-bit semaphore object: its words, and waiters woken from another process.
#include "feed/feed_semaphore.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(FeedSemaphore, WordsFollowThe32BitEncoding)
{
    FeedSemaphore sem;
    ASSERT_EQ(feed::semInit(&sem, 1), 0);
    EXPECT_EQ(sem.value, 2u);
    EXPECT_EQ(sem.shared, 128u);
    EXPECT_EQ(sem.pad, 0u);
    EXPECT_EQ(sem.nwaiters, 0u);
    EXPECT_EQ(feed::semTryWait(&sem), 0);
    EXPECT_EQ(sem.value, 0u);
    errno = 0;
    EXPECT_EQ(feed::semTryWait(&sem), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(feed::semPost(&sem), 0);
    EXPECT_EQ(feed::semPost(&sem), 0);
    int value = -1;
    feed::semGetValue(&sem, &value);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(feed::semWait(&sem), 0);
    EXPECT_EQ(sem.value, 2u);
    EXPECT_EQ(feed::semInit(&sem, 0x80000000u), -1);
}

TEST(FeedSemaphore, AWaiterInAnotherProcessSleepsAndIsWoken)
{
    void *map = mmap(nullptr, sizeof(FeedSemaphore), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *sem = static_cast<FeedSemaphore *>(map);
    ASSERT_EQ(feed::semInit(sem, 0), 0);
    pid_t child = fork();
    if (child == 0)
        _exit(feed::semWait(sem) == 0 ? 0 : 1);
    // The waiter announces itself: one waiter, the waiters bit set, no token.
    for (int i = 0; i < 2000 && __atomic_load_n(&sem->nwaiters, __ATOMIC_SEQ_CST) != 1; ++i)
        usleep(1000);
    ASSERT_EQ(sem->nwaiters, 1u);
    for (int i = 0; i < 2000 && __atomic_load_n(&sem->value, __ATOMIC_SEQ_CST) != 1; ++i)
        usleep(1000);
    EXPECT_EQ(sem->value, 1u);
    EXPECT_EQ(feed::semPost(sem), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(sem->value, 0u);  // the token is taken and the waiters bit cleared
    EXPECT_EQ(sem->nwaiters, 0u);
    munmap(map, sizeof(FeedSemaphore));
}

// A bounded wait nobody posts gives up and leaves the words as a waiter found them, so that
// a later post is a token again; one that is posted in time takes the token.
TEST(FeedSemaphore, ABoundedWaitGivesUpAndLeavesNoWaiterBehind)
{
    FeedSemaphore sem;
    ASSERT_EQ(feed::semInit(&sem, 0), 0);
    errno = 0;
    EXPECT_EQ(feed::semTimedWait(&sem, 50), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(sem.value, 0u);
    EXPECT_EQ(sem.nwaiters, 0u);
    errno = 0;
    EXPECT_EQ(feed::semTimedWait(&sem, 0), -1);
    EXPECT_EQ(errno, ETIMEDOUT);

    void *map = mmap(nullptr, sizeof(FeedSemaphore), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *shared = static_cast<FeedSemaphore *>(map);
    ASSERT_EQ(feed::semInit(shared, 0), 0);
    pid_t child = fork();
    if (child == 0)
        _exit(feed::semTimedWait(shared, 60000) == 0 ? 0 : 1);
    for (int i = 0; i < 2000 && __atomic_load_n(&shared->nwaiters, __ATOMIC_SEQ_CST) != 1; ++i)
        usleep(1000);
    EXPECT_EQ(feed::semPost(shared), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(shared->value, 0u);
    EXPECT_EQ(shared->nwaiters, 0u);
    munmap(map, sizeof(FeedSemaphore));
}

}  // namespace
