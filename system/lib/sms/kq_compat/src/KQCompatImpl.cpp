// Construction, the library thread and its bus connection.
#include "KQCompatImpl.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <boost/bind/bind.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

namespace kq {

using namespace boost::placeholders;
using std::chrono::milliseconds;

RetryDelay::RetryDelay(Duration first, Duration limit, Duration margin) : first(first), limit(limit), margin(margin) {}

// With the default timing (1000, 60000 and 50 ms) failures after 10 ms runs give 1000, 2000, 4000
// and so on up to 32000, then 60000, since 64000 is capped. After a delay of 4000 a run of at
// least 4050 ms gives 0, and the next quick failure starts at 1000 again.
RetryDelay::Duration RetryDelay::next(Duration runTime)
{
    if (runTime >= current + margin)
        current = Duration(0);
    else
        current = current == Duration(0) ? first : std::min(current * 2, limit);
    return current;
}

KQCompatImpl::KQCompatImpl() : KQCompatImpl(Timing()) {}

// The work guard keeps ioService.run() from returning when no read or timer is pending, so in
// run() a normal return means that stopThread stopped the loop.
KQCompatImpl::KQCompatImpl(const Timing& timing)
    : KQCompat(apiMutex), ioServiceWork(boost::asio::make_work_guard(ioService)), backupSettingsTimer(ioService),
      restoreSettingsTimer(ioService), resetSettingsTimer(ioService), logger(log4cxx::Logger::getLogger("KQCompat")),
      timing(timing)
{
    LOG4CXX_INFO(logger, "KQCompat library loaded");
    std::memset(definedMacroNames, 0, sizeof(definedMacroNames));
    // Must come before startThread: registration takes no lock, and from then on the library
    // thread uses messageManager.
    registerHandlers();
    startThread();
    try {
        if (timing.constructionProbe)
            timing.constructionProbe();
        // Sends are lost until the send path is attached: the host's first set right after
        // its first call must find it.
        std::unique_lock<std::mutex> lock(threadStateMutex);
        // The wait releases threadStateMutex, which run() needs to set joined. A time-out is not a
        // failure: construction completes and the library thread goes on trying to join.
        if (!threadStateChanged.wait_for(lock, timing.joinWait, [this] { return joined; }))
            LOG4CXX_WARN(logger, "KQCompat has not joined the bus within " << timing.joinWait.count()
                                     << " ms; records sent before it does are lost");
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the thread has to
        // be joined here, before the members it uses are destroyed. The lock above is already
        // released by unwinding, so stopThread can take the same mutex.
        stopThread();
        throw;
    }
}

KQCompatImpl::~KQCompatImpl()
{
    stopThread();
}

void KQCompatImpl::registerHandlers()
{
    ipc::MessageManager& m = messageManager;
    m.registerMessageCallback(this, &KQCompatImpl::handleMacroConfigurationMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleQVSMacroSelectionMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleGlobalMuteMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handlePostBChainGainMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleMonitorSourceSelectionMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleAutoEqModeMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleVeltoContentMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleAudioTypeMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleChanConfigMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleBackupSystemSettingsStatusMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleRestoreSystemSettingsStatusMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleResetSystemSettingsStatusMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleVersionInfoSMSMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleVersionInfoSMMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleLocalEQPresetNameMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleSet2chAES3OutputMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleRoomConfigMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleSystemParametersMessage, true);
    m.registerMessageCallback(this, &KQCompatImpl::handleVeltoConfigValidationMessage, true);
}

void KQCompatImpl::startThread()
{
    thread = boost::make_shared<boost::thread>(boost::bind(&KQCompatImpl::run, this));
}

// Must not be called on the library thread, which would then join itself. A second call finds
// thread empty and has nothing to join.
void KQCompatImpl::stopThread()
{
    {
        std::lock_guard<std::mutex> lock(threadStateMutex);
        // Set under the mutex so that waitBeforeRetry cannot test the flag, miss the notification
        // and sleep out its whole delay. It also has to precede ioService.stop(): if run()
        // restarts the service after the stop, its loop test still sees the flag and ends.
        stopping = true;
    }
    threadStateChanged.notify_all();
    ioService.stop();
    if (thread) {
        thread->join();
        thread.reset();
    }
}

// The library thread: joins the bus, then runs the event loop. Nothing that goes wrong on
// the loop reaches the host: a failure is logged, the thread waits (RetryDelay), re-arms
// reading on a working connection and announces itself again, so the owners re-send the
// current values. The status keeps its last values meanwhile.
void KQCompatImpl::run()
{
    RetryDelay retryDelay(timing.firstRetryDelay, timing.retryDelayLimit, timing.quickRunMargin);
    bool freshConnection = true;
    while (!stopping) {
        const auto started = std::chrono::steady_clock::now();
        try {
            if (freshConnection) {
                openConnection();
                // Cleared only once openConnection has returned; if it throws, the next pass opens
                // another connection instead of re-arming this one.
                freshConnection = false;
            } else {
                conn->registerCallback(boost::bind(&KQCompatImpl::dispatch, this, _1, _2, _3, _4));
            }
            {
                boost::lock_guard<boost::recursive_mutex> lock(apiMutex);
                // Read without threadStateMutex because only this thread writes joined. The send
                // path is attached once, and later passes only ask for the current values.
                if (!joined) {
                    // One stable send path, sending through whatever conn is current; attaching
                    // it announces this member (ThreadStartedMessage_10).
                    messageManager.registerSendMessageCallback(
                        boost::bind(&KQCompatImpl::netlinkSend, this, _1, _2, _3, _4));
                    {
                        std::lock_guard<std::mutex> stateLock(threadStateMutex);
                        // Set after the send path is attached, since the constructor returns to
                        // the host on it. If attaching throws, joined stays false and the next
                        // pass attaches again.
                        joined = true;
                    }
                    threadStateChanged.notify_all();
                } else {
                    messageManager.requestCurrentMessages();
                }
            }
            // Blocks for as long as the loop works. Asio lets an exception from a handler pass out
            // of run(), which brings it to the catch blocks below.
            ioService.run();
            return;  // stopped
        } catch (const ipc::NetlinkReadException& e) {
            LOG4CXX_ERROR(logger, "KQCompat bus connection failed: " << boost::diagnostic_information(e));
            // A read failure condemns the connection, so the next pass opens a new one. The other
            // catch blocks leave the flag alone and thereby keep a connection that was already
            // open.
            freshConnection = true;
        } catch (const std::exception& e) {
            LOG4CXX_ERROR(logger, "KQCompat event loop failed: " << boost::diagnostic_information(e));
        } catch (...) {
            LOG4CXX_ERROR(logger, "KQCompat event loop failed with an unknown exception");
        }
        const milliseconds runTime =
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
        const milliseconds delay = retryDelay.next(runTime);
        if (delay.count() > 0) {
            LOG4CXX_WARN(logger, "KQCompat event loop failed after " << runTime.count() << " ms; retrying in "
                                                                     << delay.count() << " ms");
            waitBeforeRetry(delay);
        }
        // A stopped io_context would make the next run() return at once. If stopThread caused the
        // stop, stopping is already set and the loop ends before another run.
        ioService.restart();
    }
}

void KQCompatImpl::openConnection()
{
    boost::shared_ptr<ipc::NetlinkConnection> fresh = boost::make_shared<ipc::NetlinkConnection>(ioService);
    const ipc::IpcResult opened = fresh->initialize();
    {
        boost::lock_guard<boost::mutex> lock(netlinkSendMutex);
        // Swapped under the send lock, so a host thread inside netlinkSend finishes with the old
        // connection first. The new one is stored even when initialize failed; the exception below
        // then makes run() retry with another.
        conn = fresh;
    }
    if (opened != ipc::IPC_RESULT_SUCCESS)
        throw std::runtime_error("cannot open the bus connection (result " + std::to_string(opened) + ")");
    conn->registerCallback(boost::bind(&KQCompatImpl::dispatch, this, _1, _2, _3, _4));
}

void KQCompatImpl::waitBeforeRetry(milliseconds delay)
{
    std::unique_lock<std::mutex> lock(threadStateMutex);
    // The predicate is tested before sleeping and after each wake-up: a stop that is already
    // requested returns at once, and a spurious wake-up does not shorten the delay.
    threadStateChanged.wait_for(lock, delay, [this] { return stopping.load(); });
}

// Because the mutex is recursive, a host callback called from a handler may call an operation on
// this same thread without deadlock. Other host threads wait until the whole dispatch is over.
void KQCompatImpl::dispatch(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length)
{
    // The manager takes no lock of its own: a dispatch never overlaps a host's send.
    boost::lock_guard<boost::recursive_mutex> lock(apiMutex);
    messageManager.invokeMessageCallbacks(static_cast<int32_t>(type), version, data, length);
}

ipc::IpcResult KQCompatImpl::netlinkSend(uint32_t type, uint32_t version, const unsigned char* data,
                                         uint32_t length)
{
    // Holding apiMutex is not enough here: openConnection replaces conn under this lock alone.
    boost::lock_guard<boost::mutex> lock(netlinkSendMutex);
    if (!conn)
        return ipc::IPC_RESULT_SEND_MESSAGE_ERROR;
    return conn->send(type, version, data, length);
}

// The function is queued and not run inside this call, even on the library thread. An exception it
// throws leaves ioService.run() and goes through the failure handling and back-off of run().
void KQCompatImpl::postToLibraryThread(const boost::function<void()>& fault)
{
    boost::asio::post(ioService, fault);
}

}  // namespace kq
