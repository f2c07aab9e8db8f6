// The 16-byte process-shared semaphore object of 32-bit Linux, as the C library of the
// appliance lays it out, so that a native 32-bit writer and this build meet on one record:
// word 0 the value times 2 with bit 0 set while a waiter may sleep, word 1 128 (shared),
// word 2 0, word 3 the number of waiters. Waiters sleep on word 0 with shared futexes.
#ifndef FEED_FEED_SEMAPHORE_H
#define FEED_FEED_SEMAPHORE_H

#include <cstdint>

struct FeedSemaphore {
    uint32_t value;     // count << 1 | waiters bit
    uint32_t shared;    // 128: process-shared
    uint32_t pad;       // 0
    uint32_t nwaiters;  // waiters
};
static_assert(sizeof(FeedSemaphore) == 16, "the 32-bit semaphore object is 16 bytes");

namespace feed {

// Initialises the object with value (process-shared). 0, or -1 with errno EINVAL when the
// value is too large.
int semInit(FeedSemaphore *sem, unsigned value);
// Sets the count of an object others may be waiting on (a record made anew in place) to
// value, keeping its count of waiters (waiters, read before the object was overwritten) so
// that every later post still wakes them, and wakes them all to look again.
void semReset(FeedSemaphore *sem, unsigned value, uint32_t waiters);
// Waits until the count is above 0 and takes one. 0, or -1 with errno set.
int semWait(FeedSemaphore *sem);
// As semWait, but waits no longer than milliseconds (for ever when negative): -1 with errno
// ETIMEDOUT when the count stayed 0 that long.
int semTimedWait(FeedSemaphore *sem, long milliseconds);
// Takes one when the count is above 0: 0, else -1 with errno EAGAIN.
int semTryWait(FeedSemaphore *sem);
// Adds one and wakes a waiter. 0, or -1 with errno EOVERFLOW.
int semPost(FeedSemaphore *sem);
// The current count.
int semGetValue(FeedSemaphore *sem, int *value);

}  // namespace feed

#endif
