// The 32-bit semaphore object on shared futexes.
#include "feed/feed_semaphore.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace feed {

namespace {

constexpr uint32_t VALUE_SHIFT = 1;
constexpr uint32_t WAITERS_BIT = 1;
constexpr uint32_t SHARED = 128;
constexpr uint32_t VALUE_MAX = INT_MAX;
constexpr long SLICE_NS = 100 * 1000000L;  // longest sleep on the word before the count is looked at again

uint32_t load(const uint32_t *word)
{
    return __atomic_load_n(word, __ATOMIC_RELAXED);
}

bool exchange(uint32_t *word, uint32_t &expected, uint32_t desired, int order)
{
    return __atomic_compare_exchange_n(word, &expected, desired, true, order, __ATOMIC_RELAXED);
}

long futex(uint32_t *word, int op, uint32_t value, const struct timespec *timeout = nullptr)
{
    // Shared futexes: no private flag, so that other processes' waiters are found.
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// The time left until deadline (CLOCK_MONOTONIC); false once it has passed.
bool timeLeft(const struct timespec &deadline, struct timespec &left)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    left.tv_sec = deadline.tv_sec - now.tv_sec;
    left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1000000000L;
        --left.tv_sec;
    }
    return left.tv_sec >= 0 && (left.tv_sec > 0 || left.tv_nsec > 0);
}

// After a wait: the last waiter clears the waiters bit; a waiter that finds others still
// waiting sets it again and wakes as many as there are tokens.
void finishWait(FeedSemaphore *sem)
{
    uint32_t guess = load(&sem->nwaiters);
    if (guess == 1)
        __atomic_fetch_and(&sem->value, ~WAITERS_BIT, __ATOMIC_ACQUIRE);
    // Never below 0: a count a writer's reset made too small stays at 0 rather than wrapping
    // round to a count that the next waiters would take as the last of them.
    uint32_t final = load(&sem->nwaiters);
    while (final != 0 && !exchange(&sem->nwaiters, final, final - 1, __ATOMIC_RELEASE)) {
    }
    if (final > 1 && guess == 1) {
        uint32_t v = __atomic_fetch_or(&sem->value, WAITERS_BIT, __ATOMIC_RELAXED) >> VALUE_SHIFT;
        while (v--)
            futex(&sem->value, FUTEX_WAKE, 1);
    }
}

}  // namespace

int semInit(FeedSemaphore *sem, unsigned value)
{
    if (value > VALUE_MAX) {
        errno = EINVAL;
        return -1;
    }
    sem->value = value << VALUE_SHIFT;
    sem->shared = SHARED;
    sem->pad = 0;
    sem->nwaiters = 0;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    return 0;
}

void semReset(FeedSemaphore *sem, unsigned value, uint32_t waiters)
{
    // A waiter counts itself out when its wait ends: the count must not lose it meanwhile.
    // Waiters that came since the object was overwritten counted themselves in already.
    sem->shared = SHARED;
    sem->pad = 0;
    const bool waited = __atomic_add_fetch(&sem->nwaiters, waiters, __ATOMIC_RELAXED) != 0;
    __atomic_store_n(&sem->value, ((value > VALUE_MAX ? VALUE_MAX : value) << VALUE_SHIFT) | (waited ? WAITERS_BIT : 0),
                     __ATOMIC_SEQ_CST);
    if (waited)
        futex(&sem->value, FUTEX_WAKE, INT_MAX);
}

int semTryWait(FeedSemaphore *sem)
{
    uint32_t v = load(&sem->value);
    do {
        if ((v >> VALUE_SHIFT) == 0) {
            errno = EAGAIN;
            return -1;
        }
    } while (!exchange(&sem->value, v, v - (1u << VALUE_SHIFT), __ATOMIC_ACQUIRE));
    return 0;
}

int semWait(FeedSemaphore *sem)
{
    return semTimedWait(sem, -1);
}

int semTimedWait(FeedSemaphore *sem, long milliseconds)
{
    if (semTryWait(sem) == 0)
        return 0;
    struct timespec deadline = {0, 0};
    if (milliseconds >= 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += (milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
    }
    __atomic_fetch_add(&sem->nwaiters, 1, __ATOMIC_ACQUIRE);
    uint32_t v = load(&sem->value);
    int rc = 0;
    do {
        do {
            if (v & WAITERS_BIT)
                break;
        } while (!exchange(&sem->value, v, v | WAITERS_BIT, __ATOMIC_RELEASE));
        if ((v >> VALUE_SHIFT) == 0) {
            struct timespec left;
            if (milliseconds >= 0 && !timeLeft(deadline, left)) {
                errno = ETIMEDOUT;
                rc = -1;
                break;
            }
            // A relative timeout: FUTEX_WAIT measures it on the monotonic clock. The sleep
            // is cut in slices, the count looked at after each: a wake-up lost (a count of
            // waiters that a writer's reset or a peer left too small makes the last waiter
            // clear the mark that posts wake on) costs a slice, not the whole wait.
            struct timespec slice = {0, SLICE_NS};
            if (milliseconds >= 0 && (left.tv_sec == 0 && left.tv_nsec < SLICE_NS))
                slice = left;
            if (futex(&sem->value, FUTEX_WAIT, WAITERS_BIT, &slice) != 0 &&
                errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) {
                rc = -1;
                break;
            }
            v = load(&sem->value);
        }
    } while ((v >> VALUE_SHIFT) == 0 ||
             !exchange(&sem->value, v, v - (1u << VALUE_SHIFT), __ATOMIC_ACQUIRE));
    int saved = errno;
    finishWait(sem);
    errno = saved;
    return rc;
}

int semPost(FeedSemaphore *sem)
{
    uint32_t v = load(&sem->value);
    do {
        if ((v >> VALUE_SHIFT) == VALUE_MAX) {
            errno = EOVERFLOW;
            return -1;
        }
    } while (!exchange(&sem->value, v, v + (1u << VALUE_SHIFT), __ATOMIC_RELEASE));
    if (v & WAITERS_BIT)
        futex(&sem->value, FUTEX_WAKE, 1);
    return 0;
}

int semGetValue(FeedSemaphore *sem, int *value)
{
    *value = int(load(&sem->value) >> VALUE_SHIFT);
    return 0;
}

}  // namespace feed
