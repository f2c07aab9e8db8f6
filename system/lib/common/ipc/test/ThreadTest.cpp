// The event-loop thread base: start, join, stop, isRunning and their results and log lines.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "BusTestSupport.h"
#include "ipc/Thread.h"

using namespace ipc;
using namespace ipc::test;

namespace {

// Runs until released, counting its runs; on request it joins itself first.
class GateThread : public Thread {
public:
    explicit GateThread(const std::string& name) : Thread(name) {}
    // Ends run() before the mutex, the condition variable and the flags are destroyed. On a thread
    // that was never started or is already joined, join() returns at once and its result is
    // ignored.
    ~GateThread() override
    {
        release();
        join();
    }

    void release() { set(open); }
    void requestSelfJoin() { set(selfJoinRequested); }
    // runs serves as the flag: 0 is false, and the first run makes it true.
    void waitUntilRunning() { waitFor(runs); }
    void waitUntilSelfJoined() { waitFor(selfJoined); }

    std::string loggerName() const { return logger->getName(); }

    // Both results are written by the thread; the tests read them after a join.
    int runs = 0;
    IpcResult selfJoin = IPC_RESULT_SUCCESS;

protected:
    void run() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++runs;
        cv.notify_all();
        // The flags stay set, so a release or self-join request made before this wait is not lost.
        cv.wait(lock, [this] { return open || selfJoinRequested; });
        if (selfJoinRequested) {
            // The mutex is not held across join(), and it is taken again because the flag and the
            // wait below need it.
            lock.unlock();
            selfJoin = join();
            lock.lock();
            selfJoined = true;
            cv.notify_all();
        }
        // Holds the thread after a self-join until release(); returns at once when the gate is
        // already open.
        cv.wait(lock, [this] { return open; });
    }

private:
    template <typename Flag>
    void set(Flag& flag)
    {
        std::lock_guard<std::mutex> lock(mutex);
        flag = true;
        cv.notify_all();
    }

    // A template because it waits on an int as well as a bool. There is no time limit, so a flag
    // that is never set blocks the test.
    template <typename Flag>
    void waitFor(const Flag& flag)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&flag] { return static_cast<bool>(flag); });
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool selfJoinRequested = false;
    bool selfJoined = false;
};

// Sleeps at an interruption point until interrupted.
class SleepingThread : public Thread {
public:
    SleepingThread() : Thread("Sleeper") {}
    // Atomic because the thread writes it and the test reads it.
    std::atomic<bool> interrupted{false};

protected:
    void run() override
    {
        try {
            // An interruption requested before this point stays pending and is thrown here, so the
            // test may call stop() right after start().
            boost::this_thread::sleep_for(boost::chrono::hours(1));
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
            // Passed on so that the interruption still ends the thread in the usual way.
            throw;
        }
    }
};

}  // namespace

TEST(IpcThread, LoggerIsNamedAfterTheThread)
{
    GateThread thread("StateKeeper");
    EXPECT_EQ("Thread.StateKeeper", thread.loggerName());
}

TEST(IpcThread, NeverStartedThreadRefusesJoinAndStopSilently)
{
    LogCapture log;
    GateThread thread("Idle");
    EXPECT_EQ(IPC_RESULT_THREAD_NOT_STARTED_ERROR, thread.join());
    EXPECT_EQ(IPC_RESULT_THREAD_NOT_STARTED_ERROR, thread.stop());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(log.events().empty());
}

TEST(IpcThread, SecondStartIsRefusedAndLogged)
{
    LogCapture log;
    GateThread thread("Twice");
    ASSERT_EQ(IPC_RESULT_SUCCESS, thread.start());
    // Makes sure run() is active, so the next start() meets a running thread.
    thread.waitUntilRunning();
    EXPECT_EQ(IPC_RESULT_THREAD_ALREADY_STARTED_ERROR, thread.start());
    EXPECT_TRUE(thread.isRunning());
    thread.release();
    EXPECT_EQ(IPC_RESULT_SUCCESS, thread.join());
    EXPECT_FALSE(thread.isRunning());
    // Ended, still refused.
    EXPECT_EQ(IPC_RESULT_THREAD_ALREADY_STARTED_ERROR, thread.start());
    EXPECT_EQ(1, thread.runs);

    const std::vector<LogCapture::Event> errors = log.at("ERROR");
    // One line for each refused start, during the run and after it.
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ("Thread.Twice", errors[0].logger);
    // A position of 0 means the message begins with this text; the size check then requires an ID
    // after it.
    EXPECT_EQ(0u, errors[0].message.find("Thread was already started; ID = "));
    EXPECT_GT(errors[0].message.size(), std::string("Thread was already started; ID = ").size());
}

TEST(IpcThread, JoinFromTheThreadItselfFailsWithResult3)
{
    LogCapture log;
    GateThread thread("SelfJoin");
    thread.start();
    thread.waitUntilRunning();
    thread.requestSelfJoin();
    thread.waitUntilSelfJoined();
    // After the self-join run() waits for the gate, so the outer join would hang without this.
    thread.release();
    EXPECT_EQ(IPC_RESULT_SUCCESS, thread.join());
    EXPECT_EQ(IPC_RESULT_THREAD_JOIN_FAILED_ERROR, thread.selfJoin);
    const std::vector<LogCapture::Event> errors = log.at("ERROR");
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].message.find("Join failed; Exception: "));
}

TEST(IpcThread, StopEndsAThreadAtAnInterruptionPointAndWaitsForOneThatReturns)
{
    SleepingThread sleeper;
    ASSERT_EQ(IPC_RESULT_SUCCESS, sleeper.start());
    EXPECT_EQ(IPC_RESULT_SUCCESS, sleeper.stop());
    EXPECT_TRUE(sleeper.interrupted);
    EXPECT_FALSE(sleeper.isRunning());

    GateThread gate("Returns");
    gate.start();
    gate.waitUntilRunning();
    // The gate waits on a std::condition_variable, which is no interruption point, so it has to be
    // released before stop() waits for it.
    gate.release();
    EXPECT_EQ(IPC_RESULT_SUCCESS, gate.stop());
    EXPECT_FALSE(gate.isRunning());
    EXPECT_EQ(IPC_RESULT_SUCCESS, gate.join());  // already joined: nothing to wait for
}
