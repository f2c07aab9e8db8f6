/*
 * Wraps a pthread mutex so that a lock abandoned by a dead process is reported to the next locker
 * rather than blocking it. RobustLock stores what lock() returned, logs a takeover once the lock
 * is held, and leaves the unlocking to its destructor.
 */
#include "RobustMutex.h"

#include <cerrno>
#include <system_error>

RobustMutex::RobustMutex()
{
    pthread_mutexattr_t attributes;
    int rc = pthread_mutexattr_init(&attributes);
    if (rc == 0)
        rc = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (rc == 0)
        rc = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (rc == 0)
        rc = pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "cannot initialise a shared mutex");
}

bool RobustMutex::lock()
{
    const int rc = pthread_mutex_lock(&mutex);
    if (rc == 0)
        return false;
    if (rc == EOWNERDEAD) {
        // Must precede the unlock: a mutex released while still inconsistent becomes unusable, and
        // later locks fail with ENOTRECOVERABLE.
        pthread_mutex_consistent(&mutex);
        return true;
    }
    throw std::system_error(rc, std::generic_category(), "cannot lock a shared mutex");
}

void RobustMutex::unlock()
{
    pthread_mutex_unlock(&mutex);
}

RobustLock::RobustLock(RobustMutex& m, const log4cxx::LoggerPtr& logger, const char* guarded)
    : mutex(m), recovered(m.lock())
{
    if (recovered)
        LOG4CXX_WARN(logger, "a worker ended holding the lock of " << guarded << ": taken over");
}
