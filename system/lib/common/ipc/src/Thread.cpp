/*
 * Runs a component's run() on a boost::thread created by start and held in the thread field. That
 * field stays set after the thread has ended, which is why an object can be started only once;
 * whether a join is still due is asked of the boost object. A priority set early is stored and
 * applied by start.
 */
#include "ipc/Thread.h"

#include <cstring>

#include <pthread.h>
#include <sched.h>

#include <boost/bind/bind.hpp>
#include <boost/chrono/duration.hpp>
#include <boost/exception/diagnostic_information.hpp>

namespace ipc {

Thread::Thread(const std::string& threadName)
    : priority(0), logger(log4cxx::Logger::getLogger("Thread." + threadName)), name(threadName)
{
}

Thread::~Thread() = default;

IpcResult Thread::start()
{
    if (thread) {
        LOG4CXX_ERROR(logger, "Thread was already started; ID = " << thread->get_id());
        return IPC_RESULT_THREAD_ALREADY_STARTED_ERROR;
    }
    // run() may begin before the field is assigned, so it must not rely on it. If creation throws,
    // the field stays empty and start can be tried again.
    thread.reset(new boost::thread(boost::bind(&Thread::run, this)));
    if (priority != 0)
        applyPriority();
    return IPC_RESULT_SUCCESS;
}

IpcResult Thread::stop()
{
    if (!thread)
        return IPC_RESULT_THREAD_NOT_STARTED_ERROR;
    // Must precede the join, which would otherwise wait for a thread nobody has asked to end.
    thread->interrupt();
    join();
    return IPC_RESULT_SUCCESS;
}

IpcResult Thread::join()
{
    if (!thread)
        return IPC_RESULT_THREAD_NOT_STARTED_ERROR;
    try {
        // A thread that has ended and been joined already (by isRunning) has nothing to wait for;
        // a thread joining itself still fails below.
        if (thread->joinable() || thread->get_id() == boost::this_thread::get_id())
            thread->join();
    } catch (const boost::exception& e) {
        LOG4CXX_ERROR(logger, "Join failed; Exception: " << boost::diagnostic_information(e));
        return IPC_RESULT_THREAD_JOIN_FAILED_ERROR;
    }
    return IPC_RESULT_SUCCESS;
}

bool Thread::isRunning()
{
    if (!thread || !thread->joinable())
        return false;
    // A zero timeout makes this a probe. If the thread has ended, it is joined here, and later
    // calls return at the joinable check above.
    return !thread->try_join_for(boost::chrono::milliseconds(0));
}

void Thread::setPriority(int32_t newPriority)
{
    priority = newPriority;
    if (thread)
        applyPriority();
}

void Thread::applyPriority()
{
    // Once joined, the thread has no valid native handle to pass on.
    if (!thread->joinable())
        return;
    sched_param parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.sched_priority = priority;
    // pthread functions return the error number instead of setting errno.
    const int error = pthread_setschedparam(thread->native_handle(), SCHED_FIFO, &parameters);
    if (error != 0)
        LOG4CXX_WARN(logger, "Could not set the real-time priority " << priority << ": " << std::strerror(error));
}

}  // namespace ipc
