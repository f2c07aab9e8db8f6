#pragma once
// Base of every bus component that runs on a thread of its own: a named thread whose body is
// the component's run(). The component builds its event loop, manager and connections and
// runs the loop inside run(); its bus handlers then run on this thread.
//
// start, stop, join, isRunning and setPriority are called by the owner of the object, on its
// own thread, never two at once on one object. run() runs on the new thread only. The owner
// joins before it destroys the object, because run() uses the object.

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <log4cxx/logger.h>

#include "ipc/IpcResult.h"

namespace ipc {

class Thread : public boost::thread {  // the inherited thread object is never started
public:
    // Stores the name, priority 0, and creates the logger "Thread." followed by the name.
    // Nothing runs yet.
    explicit Thread(const std::string& name);

    // Releases this object's share of the running thread without joining it.
    virtual ~Thread();

    // Starts a new thread that calls run(). IPC_RESULT_SUCCESS; a thread is started at most
    // once per object: later calls log "Thread was already started; ID = <id>" at ERROR and
    // return IPC_RESULT_THREAD_ALREADY_STARTED_ERROR.
    virtual IpcResult start();

    // Requests interruption (effective at the threading library's interruption points only;
    // a thread blocked in an event loop is not ended by it), then joins.
    // IPC_RESULT_SUCCESS, or IPC_RESULT_THREAD_NOT_STARTED_ERROR before start.
    virtual IpcResult stop();

    // Waits until run() has returned. IPC_RESULT_SUCCESS (also when the thread has already
    // been joined), IPC_RESULT_THREAD_NOT_STARTED_ERROR before start, or
    // IPC_RESULT_THREAD_JOIN_FAILED_ERROR when the wait fails (for instance a thread joining
    // itself), logged at ERROR as "Join failed; Exception: " and the diagnostic information.
    virtual IpcResult join();

    // Whether the started thread has not ended yet; false before start. When it has ended,
    // the probe joins it.
    virtual bool isRunning();

    // Stores the real-time priority (SCHED_FIFO; 0 leaves the inherited scheduling) and applies
    // it at once to a running thread. A refusal by the system is logged at WARN.
    void setPriority(int32_t priority);

protected:
    // The thread's body. Exceptions that leave it are not caught here: the threading library
    // ends its own interruption quietly, any other exception ends the process.
    virtual void run() = 0;

    boost::shared_ptr<boost::thread> thread;  // the running thread; empty until start
    int32_t priority;                         // real-time priority; 0: inherited scheduling
    log4cxx::LoggerPtr logger;                // "Thread.<name>"
    std::string name;                         // as given to the constructor

private:
    void applyPriority();
};

}  // namespace ipc
