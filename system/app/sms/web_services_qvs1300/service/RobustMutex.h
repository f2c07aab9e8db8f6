#pragma once
// A mutex in a shared-memory block that several worker processes lock: process-shared and
// robust. When a holder dies with it locked, the next locker takes it over (the data it
// guards may then be half-written: the locker is told so) instead of every later locker
// waiting for ever. It has the size and alignment of a POSIX mutex, the layout of the
// blocks it sits in.
//
// Threads: any thread of any process that maps the block.
#include <pthread.h>

#include <log4cxx/logger.h>

class RobustMutex {
public:
    // Initialises the mutex in place; only the maker of a block constructs one. Throws
    // std::system_error when the system refuses.
    RobustMutex();
    ~RobustMutex() = default;  // the block outlives every process: nothing is destroyed
    RobustMutex(const RobustMutex&) = delete;
    RobustMutex& operator=(const RobustMutex&) = delete;

    // Locks. True when the previous holder died holding it: the lock is taken over and marked
    // consistent. Throws std::system_error when it cannot be locked (a mutex that a taker
    // left unrecoverable, or memory that holds no mutex).
    bool lock();
    void unlock();

private:
    pthread_mutex_t mutex;
};

// Holds a RobustMutex for its lifetime. A lock taken over from a dead holder is logged at
// WARN on logger, naming what the mutex guards; tookOver() says whether it was.
class RobustLock {
public:
    RobustLock(RobustMutex& mutex, const log4cxx::LoggerPtr& logger, const char* guarded);
    ~RobustLock() { mutex.unlock(); }
    RobustLock(const RobustLock&) = delete;
    RobustLock& operator=(const RobustLock&) = delete;
    bool tookOver() const { return recovered; }

private:
    RobustMutex& mutex;
    bool recovered;
};
