/*
 * Runs one worker's end of the message bus: a dedicated thread dispatches incoming frames to
 * handlers that refresh mutex-guarded caches, while request threads read those caches or send a
 * request and wait for its answer. Order matters at start-up: handlers are registered first, then
 * the thread starts, opens the connection and installs the receive and send callbacks. Incoming
 * frames pass through receive, outgoing messages through serialisedSend. A call that waits for an
 * answer needs the bus thread free to deliver it, so it must run on another thread. When a handler
 * throws, the event loop is started again, with a growing delay if it failed quickly, until
 * shutdown is requested.
 */
#include "StateManager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>
#include <log4cxx/basicconfigurator.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/mdc.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/xml/domconfigurator.h>

#include "common/MessageDigest.h"
#include "ipc/FieldText.h"

namespace {

constexpr const char* kConsolePattern = "%d [%5X{pid}:%5X{tid}] %p %c - %m %n";
// Doubling gives delays of 1, 2, 4, 8, 16 and 32 seconds; the next step would be 64 and is cut to
// 60.
constexpr unsigned kMaxRetryDelaySeconds = 60;
// Added to the current retry delay when run() judges whether the loop failed too soon. With no
// delay in force yet, a run shorter than 50 ms counts as quick.
constexpr int64_t kQuickFailureMarginMs = 50;

using ipc::fieldText;

// std::to_string has no overload for a boost thread id, but the id can be streamed.
std::string threadIdText()
{
    std::ostringstream id;
    id << boost::this_thread::get_id();
    return id.str();
}

// The diagnostic context belongs to the calling thread, so the constructing thread and the bus
// thread each fill their own. The console pattern prints these two keys; a thread that never set
// them gets blanks there.
void putDiagnosticContext()
{
    log4cxx::MDC::put("pid", std::to_string(getpid()));
    log4cxx::MDC::put("tid", threadIdText());
}

}  // namespace

boost::mutex StateManager::mux;
// Set once by instance() and never reset, so after the exit handler has run it still points to the
// stopped object.
StateManager* StateManager::pInstance = nullptr;

// Fills in only the restart clock. The other functions stay empty, which the methods using them
// take as the built-in behaviour: a pause that shutdown can end, the steady clock and 1 ms sleeps.
// A steady clock keeps changes of the wall time out of the measured run times.
StateManager::Timing StateManager::Timing::standard()
{
    Timing timing;
    timing.clockMs = []() {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
    };
    return timing;
}

StateManager* StateManager::instance()
{
    // Held during the whole construction, so that threads racing for the first call wait and then
    // get the same object.
    boost::lock_guard<boost::mutex> lock(mux);
    if (pInstance)
        return pInstance;
    configureLogging();
    pInstance = new StateManager(Timing::standard());
    // The instance is never released, but its bus thread must not outlive the process's
    // static objects (the logging among them): it is stopped first when the process exits.
    std::atexit(stopInstanceAtExit);
    return pInstance;
}

void StateManager::stopInstanceAtExit()
{
    // The mutex stays held while join() waits for the bus thread. Code on that thread must
    // therefore not call instance(), or the two would wait for each other.
    boost::lock_guard<boost::mutex> lock(mux);
    if (pInstance) {
        pInstance->shutdown();
        pInstance->join();
    }
}

// C linkage keeps the symbol name unmangled.
extern "C" StateManager* StateManagerCreateInstance()
{
    return StateManager::instance();
}

void StateManager::configureLogging()
{
    static bool configured = false;  // under mux: a failed construction does not set it up twice
    if (configured)
        return;
    struct stat st;
    if (stat(kLogConfigFilePath, &st) == 0) {
        // log4cxx looks at the file again every 1000 ms and applies changes, so log levels can be
        // altered without restarting the worker.
        log4cxx::xml::DOMConfigurator::configureAndWatch(kLogConfigFilePath, 1000);
    } else {
        log4cxx::LayoutPtr layout = std::make_shared<log4cxx::PatternLayout>(kConsolePattern);
        log4cxx::AppenderPtr appender = std::make_shared<log4cxx::ConsoleAppender>(layout);
        log4cxx::BasicConfigurator::configure(appender);
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getInfo());
    }
    // Set last: if the set-up throws, the flag stays false and the next call to instance() tries
    // again.
    configured = true;
}

// Called from the constructor's initialiser list. Turning an exception into a null pointer here
// lets the construction go on, where otherwise the whole state manager would fail.
std::unique_ptr<WebServicesInterProcessData> StateManager::openSharedResult()
{
    // Without the block the worker still serves: its uploads' outcomes are then its own.
    try {
        return std::unique_ptr<WebServicesInterProcessData>(new WebServicesInterProcessData());
    } catch (...) {
        // The logger is looked up by name because this static function runs before the
        // webSvcLogger member has been initialised.
        LOG4CXX_ERROR(log4cxx::Logger::getLogger("WebSvc"),
                      "the room-configuration result is kept in this worker only, no shared memory: "
                          << boost::current_exception_diagnostic_information());
        return nullptr;
    }
}

std::unique_ptr<WorkerControlState> StateManager::openControlState()
{
    // Without it the worker still serves, with only what its own bus thread received.
    try {
        return std::unique_ptr<WorkerControlState>(new WorkerControlState());
    } catch (...) {
        LOG4CXX_ERROR(log4cxx::Logger::getLogger("WebSvc"),
                      "the AutoEQ mode and the active room configuration are kept in this worker only, no shared "
                      "memory: "
                          << boost::current_exception_diagnostic_information());
        return nullptr;
    }
}

// Members are initialised in the order of their declaration in the class, not of this list.
// controlState must stay declared before configValidationClient, which receives its raw pointer,
// and messageManager before the client and the request cells, which receive it too. Destruction
// runs in reverse, so the borrowed objects outlive their users.
StateManager::StateManager(const Timing& timingIn)
    : ipc::Thread("WebSvc.StateMgr"),
      shutdownWasRequested(false),
      keepRunning(new boost::asio::io_service::work(ioService)),
      autoEqModeWaiters(0),
      controlState(openControlState()),
      configValidationClient(messageManager, openSharedResult(), controlState.get()),
      setWayParamsRequestCell(&messageManager),
      getWayParamsRequestCell(&messageManager),
      getWayFiltersRequestCell(&messageManager),
      setWayFilterRequestCell(&messageManager),
      deleteWayFilterRequestCell(&messageManager),
      getWayCountRequestCell(&messageManager),
      timing(timingIn),
      webSvcLogger(log4cxx::Logger::getLogger("WebSvc"))
{
    // run() calls clockMs without testing it, so a Timing passed without one is completed here.
    // The other functions are tested for emptiness where they are used.
    if (!timing.clockMs)
        timing.clockMs = Timing::standard().clockMs;

    // Every registration comes before the bus thread starts: its socket then lets through only
    // these kinds (one subscribed later would never arrive).
    messageManager.registerMessageCallback(this, &StateManager::handleAutoEqModeMessage, true);
    // The two room-configuration kinds go straight to the proposal client, whose handlers
    // therefore also run on the bus thread.
    messageManager.registerMessageCallback(&configValidationClient, &ConfigValidationClient::handleVeltoConfigInfoMessage,
                                           true);
    messageManager.registerMessageCallback(&configValidationClient,
                                           &ConfigValidationClient::handleVeltoConfigValidationResultMessage, true);
    messageManager.registerMessageCallback(this, &StateManager::handleVersionInfoMessage, true);
    messageManager.registerMessageCallback(this, &StateManager::handleRef4400SerialNumberMessage, true);
    messageManager.registerMessageCallback(this, &StateManager::handleSpeakerMeterStateMessage, true);
    messageManager.registerMessageCallback(this, &StateManager::handleRoomInfoMessage, true);
    messageManager.registerMessageCallback(this, &StateManager::handleThreadStartedMessage, false);

    parameterManager = boost::make_shared<rpc::ParameterManager>(&messageManager);

    // Every slot gets a zeroed record, so that getMeterIndicatorValue() can dereference all of
    // them without a null check before any meter message has arrived.
    for (int i = 0; i < kMeterSlots; ++i) {
        boost::shared_ptr<ipc::SpeakerMeterStateMessage_10> entry = boost::make_shared<ipc::SpeakerMeterStateMessage_10>();
        std::memset(static_cast<void*>(entry.get()), 0, sizeof(*entry));
        entry->speakerIndex = static_cast<uint32_t>(i);
        meterValuesCache[i] = entry;
    }

    putDiagnosticContext();
    LOG4CXX_INFO(webSvcLogger, "Initializing v1_1.cpp ...");
    // Must stay last: the new thread's run() may at once use any member set up above.
    start();
}

// The thread has to be joined here and not in the base class: run() uses members of this class,
// which are destroyed before the base destructor begins.
StateManager::~StateManager()
{
    shutdown();
    join();
}

// The echo wait has its own clock, apart from the restart policy's clockMs, so each can be
// replaced without affecting the other.
int64_t StateManager::echoClockMs() const
{
    if (timing.echoClockMs)
        return timing.echoClockMs();
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Answers false while no thread object exists, that is, before start().
bool StateManager::onBusThread() const
{
    return thread && boost::this_thread::get_id() == thread->get_id();
}

// Called by the connection on the bus thread for a received frame. Handlers are given only the
// message, so the sender's process id is put in busSender before the dispatch;
// handleAutoEqModeMessage reads it from there. connMux guards the connection list, while busSender
// needs no lock as long as only this thread touches it.
void StateManager::receive(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length)
{
    {
        boost::lock_guard<boost::mutex> lock(connMux);
        busSender = conn.empty() ? 0 : conn.front()->lastSender();
    }
    messageManager.invokeMessageCallbacks(static_cast<int32_t>(type), version, data, length);
}

// The send callback that run() gives to the message manager; it executes on whichever thread
// sends. With no connection in the list it reports a send error.
ipc::IpcResult StateManager::serialisedSend(uint32_t type, uint32_t version, const unsigned char* data,
                                            uint32_t length)
{
    boost::shared_ptr<ipc::NetlinkConnection> connection;
    {
        // The lock covers only the copying of the pointer. The copy keeps the connection alive,
        // and a slow send does not hold up receive(), which takes the same mutex for each frame.
        boost::lock_guard<boost::mutex> lock(connMux);
        if (!conn.empty())
            connection = conn.front();
    }
    if (!connection)
        return ipc::IPC_RESULT_SEND_MESSAGE_ERROR;
    boost::lock_guard<boost::mutex> lock(sendMux);
    return connection->send(type, version, data, length);
}

void StateManager::pause(unsigned seconds)
{
    if (timing.sleepSeconds) {
        timing.sleepSeconds(seconds);
        return;
    }
    // The predicate makes a spurious wake-up continue the wait, and makes the pause end at once if
    // shutdown was requested before it began.
    boost::unique_lock<boost::mutex> lock(pauseMux);
    pauseEnd.wait_for(lock, boost::chrono::seconds(seconds), [this]() { return shutdownWasRequested.load(); });
}

void StateManager::run()
{
    using namespace boost::placeholders;
    putDiagnosticContext();
    LOG4CXX_INFO(logger, "Thread starting pid=" << getpid() << "; tid=" << threadIdText());

    boost::shared_ptr<ipc::NetlinkConnection> connection = boost::make_shared<ipc::NetlinkConnection>(ioService);
    {
        boost::lock_guard<boost::mutex> lock(connMux);
        conn.push_back(connection);
    }
    // A failure is only logged. The thread goes on into its loop and stays there until shutdown,
    // because keepRunning gives the event loop standing work.
    if (connection->initialize() != ipc::IPC_RESULT_SUCCESS)
        LOG4CXX_ERROR(logger, "cannot open the bus connection");
    // Every kind this worker handles was subscribed in the constructor and nothing listens for
    // unknown kinds: the kernel keeps the other frames on the bus (the other workers' requests
    // among them) from waking this thread, and their senders from paying for the wake-up.
    connection->acceptOnly(messageManager.subscribedTypeIds());
    // Kept in a variable because the same function is registered again after each failed run.
    const ipc::NetlinkConnection::ReceiveFunction receiveFunction =
        boost::bind(&StateManager::receive, this, _1, _2, _3, _4);
    connection->registerCallback(receiveFunction);
    // From here on, messages sent through the message manager reach the connection by way of
    // serialisedSend.
    messageManager.registerSendMessageCallback(boost::bind(&StateManager::serialisedSend, this, _1, _2, _3, _4));

    unsigned retryDelay = 0;
    while (!shutdownWasRequested) {
        const int64_t startMs = timing.clockMs();
        LOG4CXX_INFO(logger, "starting io_service");
        std::string failure;
        bool failed = false;
        // Any exception out of a handler ends this run of the loop; the bus library's
        // (Boost) family and every other kind get the same restart policy.
        try {
            // Because of keepRunning, this returns normally only after stop(). An exception is the
            // other way out, and is what the failure handling below deals with.
            ioService.run();
        } catch (const boost::exception& e) {
            failed = true;
            failure = boost::diagnostic_information(e);
        } catch (...) {
            failed = true;
            failure = boost::current_exception_diagnostic_information();
        }
        // A failure during shutdown is neither logged nor followed by a pause, so the thread can
        // end promptly.
        if (failed && !shutdownWasRequested) {
            LOG4CXX_ERROR(logger, "io_service error: " << failure);
            const int64_t runMs = timing.clockMs() - startMs;
            LOG4CXX_INFO(logger, "run time: " << runMs << " ms.");
            // The run must outlast the previous delay plus the margin to count as healthy. A first
            // failure after 10 ms is under 50, so the delay becomes 1 s; failing again after 900
            // ms is under 1050, so it becomes 2 s; a run of 2100 ms is not under 2050, so the
            // delay returns to 0 and the loop restarts without a pause.
            if (runMs < static_cast<int64_t>(retryDelay) * 1000 + kQuickFailureMarginMs) {
                retryDelay = retryDelay == 0 ? 1 : std::min(retryDelay * 2, kMaxRetryDelaySeconds);
                LOG4CXX_WARN(logger, "io_service error occurred too quickly! Delay retry for: " << retryDelay
                                                                                               << " seconds.");
                pause(retryDelay);
            } else {
                retryDelay = 0;
            }
            connection->registerCallback(receiveFunction);
            // No handler ran while the loop was down, so the caches may be behind. The request is
            // made after every failure, paused or not.
            messageManager.requestCurrentMessages();
        }
        // Clears a stopped state, in which run() would return at once. If this wipes out a stop()
        // from shutdown(), the loop condition still ends the loop, because the flag was set before
        // the stop.
        ioService.restart();
    }
    connection->unregisterCallback();
}

// Only asks the thread to end; join() does the waiting. It may be called more than once, as
// happens when an explicit shutdown is followed by the destructor.
void StateManager::shutdown()
{
    {
        // The flag is atomic, yet it is set under pauseMux: otherwise the notification could fall
        // between the predicate check and the start of the wait in pause(), and the pause would
        // run its full length.
        boost::lock_guard<boost::mutex> lock(pauseMux);
        shutdownWasRequested = true;
    }
    pauseEnd.notify_all();
    LOG4CXX_INFO(logger, "Shutting down!");
    // Must follow the setting of the flag. In the other order, the loop could clear the stop, find
    // no shutdown requested and run on.
    ioService.stop();
    // The bus thread cancels the connection's reading itself once its loop has ended.
}

// ---------------------------------------------------------------- caches

std::string StateManager::getExhibitor() const
{
    // The string is copied under the lock, so the caller's value is unaffected when the bus thread
    // replaces the cached one. Each getter locks on its own: values read by two calls can come
    // from two different room messages. Before the first message the strings are empty.
    boost::lock_guard<boost::mutex> lock(cacheMux);
    return exhibitor;
}

std::string StateManager::getTheaterName() const
{
    boost::lock_guard<boost::mutex> lock(cacheMux);
    return theaterName;
}

std::string StateManager::getAuditorium() const
{
    boost::lock_guard<boost::mutex> lock(cacheMux);
    return auditorium;
}

std::string StateManager::getCity() const
{
    boost::lock_guard<boost::mutex> lock(cacheMux);
    return city;
}

std::string StateManager::getState() const
{
    boost::lock_guard<boost::mutex> lock(cacheMux);
    return state;
}

std::string StateManager::getCountry() const
{
    boost::lock_guard<boost::mutex> lock(cacheMux);
    return country;
}

std::string StateManager::getRef4400SerialNumber() const
{
    boost::lock_guard<boost::mutex> lock(cacheMux);
    return ref4400SerialNumber;
}

StateManager::VersionInfoMap StateManager::getVersionInfoCache() const
{
    boost::lock_guard<boost::mutex> lock(cacheMux);
    return versionInfoCache;
}

int StateManager::getMeterIndicatorValue() const
{
    boost::lock_guard<boost::mutex> lock(cacheMux);
    // Slots that have not reported yet hold 0. With levels 3 and 7 in two slots and zeros
    // elsewhere, the result is 7.
    int value = 0;
    for (const boost::shared_ptr<const ipc::SpeakerMeterStateMessage_10>& entry : meterValuesCache)
        value = std::max(value, static_cast<int>(entry->rmsLevel));
    return value;
}

void StateManager::handleRoomInfoMessage(boost::shared_ptr<const ipc::RoomInfoMessage_10> msg)
{
    if (!msg) {
        LOG4CXX_ERROR(webSvcLogger, "handleRoomInfoMessage: NULL msg");
        return;
    }
    // One message replaces all six values together; nothing of the previous one is kept.
    boost::lock_guard<boost::mutex> lock(cacheMux);
    exhibitor = fieldText(msg->exhibitor);
    theaterName = fieldText(msg->theaterName);
    auditorium = fieldText(msg->auditorium);
    city = fieldText(msg->city);
    state = fieldText(msg->state);
    country = fieldText(msg->country);
}

void StateManager::handleVersionInfoMessage(boost::shared_ptr<const ipc::VersionInfoMessage_10> msg)
{
    if (!msg)
        return;
    // The record is packed: its fields are read by value, never bound to references.
    const int32_t pairs = msg->count;
    // The count comes from the message and is clamped before it bounds the loop: -1 becomes 0 and
    // 25 becomes 10, so the index never passes 9.
    const int count = std::min<int>(std::max<int>(pairs, 0), 10);
    boost::lock_guard<boost::mutex> lock(cacheMux);
    for (int i = 0; i < count; ++i) {
        const auto type = msg->versionPairs[i].type;
        // Adds or overwrites single entries. Types that this message does not mention keep the
        // text of an earlier one.
        versionInfoCache[type] = fieldText(msg->versionPairs[i].value);
    }
}

void StateManager::handleRef4400SerialNumberMessage(boost::shared_ptr<const ipc::Ref4400SerialNumberMessage_10> msg)
{
    if (!msg) {
        LOG4CXX_ERROR(webSvcLogger, "handleRef4400SerialNumberMessage: NULL msg");
        return;
    }
    boost::lock_guard<boost::mutex> lock(cacheMux);
    ref4400SerialNumber = fieldText(msg->serialNumber);
}

void StateManager::handleSpeakerMeterStateMessage(boost::shared_ptr<const ipc::SpeakerMeterStateMessage_10> msg)
{
    // An index outside the slots would write past the array. The field is compared as unsigned, so
    // a sender's -1 appears as 4294967295 and is dropped by the same test.
    if (!msg || msg->speakerIndex >= static_cast<uint32_t>(kMeterSlots))
        return;
    boost::lock_guard<boost::mutex> lock(cacheMux);
    // Keeps the message itself instead of copying it; the record held before is released unless
    // someone else still shares it.
    meterValuesCache[msg->speakerIndex] = msg;
}

// ---------------------------------------------------------------- control lock and AutoEQ

WorkerControlState::AutoEqMode StateManager::autoEqMode() const
{
    WorkerControlState::AutoEqMode mode;
    // The shared state wins when it exists and can supply a mode. Otherwise the answer is built
    // from the parameter client and what this worker's own handler recorded.
    if (controlState && controlState->getAutoEqMode(mode))
        return mode;
    // Asked before cacheMux is taken, so that the lock is not held during a call into the
    // parameter client.
    const bool enabled = parameterManager->isAutoEqModeEnabled();
    boost::lock_guard<boost::mutex> lock(cacheMux);
    // The parameter may still say enabled after the engine that reported it has ended; the flag
    // set by handleThreadStartedMessage overrides it.
    mode.enabled = enabled && !autoEqModeEngineEnded;
    mode.owner = autoEqModeOwnerIpAddress;
    return mode;
}

bool StateManager::isAutoEqModeEnabled() const
{
    return autoEqMode().enabled;
}

bool StateManager::isPeerAllowedToControlSystem(const std::string& peerAddress)
{
    // Mode and owner are taken in one snapshot, so the decision never combines the flag of one
    // update with the owner of another.
    const WorkerControlState::AutoEqMode mode = autoEqMode();
    const bool autoEqMode = mode.enabled;
    const std::string& owner = mode.owner;
    LOG4CXX_DEBUG(webSvcLogger, "isPeerAllowedToControlSystem. autoEqMode: " << (autoEqMode ? 1 : 0)
                                    << " controlling ip: " << owner << " peer ip: " << peerAddress);
    // With the mode off everyone may control. With it on and held by A, A may and B may not; if it
    // is on with an empty owner, every peer with a non-empty address is refused.
    return !(autoEqMode && peerAddress != owner);
}

// Sends a request carrying a token, then polls receivedMessages until handleAutoEqModeMessage,
// running on the bus thread, has stored the echo with the same token or the deadline passes.
bool StateManager::setAutoEqMode(const std::string& peerAddress, bool enable)
{
    // The echo is delivered by the bus thread, so waiting on that thread would block the very
    // delivery it waits for.
    if (onBusThread()) {
        LOG4CXX_WARN(webSvcLogger, "setAutoEqMode should NOT be called from the StateManager/IO thread! It is "
                                   "impossible to determine if the operation succeeded or failed. Aborting.");
        return false;
    }
    boost::shared_ptr<ipc::AutoEqModeMessage_10> request = boost::make_shared<ipc::AutoEqModeMessage_10>();
    // Zeroing first matters for the text fields: strncpy below copies at most one byte less than
    // the field, so the last byte stays a terminating zero and longer text is cut.
    std::memset(static_cast<void*>(request.get()), 0, sizeof(*request));
    request->direction = ipc::MESSAGEDIRECTION_REQUEST;
    request->enable = enable;
    std::strncpy(request->owner, peerAddress.c_str(), sizeof(request->owner) - 1);

    std::stringstream stream;
    // The time in microseconds makes the tokens of repeated requests from one client differ, so a
    // late echo of an earlier request is not mistaken for the current one.
    stream << peerAddress << boost::posix_time::microsec_clock::local_time();
    const std::string hashed = stream.str();
    stream.seekg(0);
    const std::string token = common::MessageDigest::getSha1ForStream(stream);
    std::strncpy(request->token, token.c_str(), sizeof(request->token) - 1);

    LOG4CXX_DEBUG(webSvcLogger, "creating token from stream: " << hashed);
    LOG4CXX_DEBUG(webSvcLogger, "sending AutoEqModeMessage enable: " << (enable ? 1 : 0) << " ip: " << peerAddress
                                                                     << " token: " << token);
    {
        boost::lock_guard<boost::mutex> lock(cacheMux);
        // Must come before the send. The handler stores echoes only while a waiter is counted, so
        // a quick echo could otherwise be thrown away and the call would time out.
        ++autoEqModeWaiters;
    }
    // Taken before the send, so time spent sending counts towards the wait: with 30000 ms allowed,
    // a send of 200 ms leaves 29800 ms for polling.
    const int64_t deadline = echoClockMs() + timing.autoEqModeWaitMs;
    messageManager.send(request, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);

    // A deadline, not a count of polls: what a poll costs does not lengthen the wait.
    boost::shared_ptr<const ipc::AutoEqModeMessage_10> echo;
    for (;;) {
        {
            boost::lock_guard<boost::mutex> lock(cacheMux);
            TokenToMessageMap::const_iterator found = receivedMessages.find(token);
            if (found != receivedMessages.end())
                echo = found->second;
        }
        // The collection is searched before the clock is read, so there is at least one look, and
        // an echo found on the last poll still counts after the deadline.
        if (echo || echoClockMs() >= deadline)
            break;
        if (timing.echoPause)
            timing.echoPause();
        else
            boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
    }
    // Each waiter takes away only its own echo; the last one to leave empties the collection,
    // so that echoes of other workers' requests do not pile up.
    {
        boost::lock_guard<boost::mutex> lock(cacheMux);
        receivedMessages.erase(token);
        if (--autoEqModeWaiters == 0)
            receivedMessages.clear();
    }
    if (!echo) {
        LOG4CXX_WARN(webSvcLogger, "Timed out waiting for AutoEqModeMessage - may or may not have succeeded");
        return false;
    }
    LOG4CXX_DEBUG(webSvcLogger, "Received response to AutoEqModeMessage: " << token << " enable: "
                                                                           << (echo->enable ? 1 : 0));
    return echo->enable == enable;
}

void StateManager::handleAutoEqModeMessage(boost::shared_ptr<const ipc::AutoEqModeMessage_10> msg)
{
    // Workers' requests travel as the same message kind. Only the answer describes the mode
    // actually in force, so requests must not change the state.
    if (!msg || msg->direction == ipc::MESSAGEDIRECTION_REQUEST)
        return;
    const std::string owner = fieldText(msg->owner);
    const std::string token = fieldText(msg->token);
    // The mode holds while the engine run that echoed it does.
    const WorkerControlState::Process engine = WorkerControlState::processRun(busSender);
    {
        boost::lock_guard<boost::mutex> lock(cacheMux);
        // An owner has meaning only while the mode is on; switching it off clears the name,
        // whatever the message carries.
        autoEqModeOwnerIpAddress = msg->enable ? owner : std::string();
        autoEqModeEngine = engine;
        autoEqModeEngineEnded = false;
    }
    // Every worker receives the echo and writes the same; a worker started later reads it.
    if (controlState) {
        WorkerControlState::AutoEqMode mode;
        mode.enabled = msg->enable;
        mode.owner = msg->enable ? owner : std::string();
        controlState->setAutoEqMode(mode, busSender);
    }
    LOG4CXX_DEBUG(webSvcLogger, "Received AutoEqModeMessage! enable: " << (msg->enable ? 1 : 0) << " owner: " << owner
                                                                       << " token: " << token);
    // The echo is published to the waiter only after the mode has been recorded above. When
    // setAutoEqMode returns, a following isPeerAllowedToControlSystem in this worker can therefore
    // already see the new state.
    bool collected = false;
    {
        boost::lock_guard<boost::mutex> lock(cacheMux);
        if (autoEqModeWaiters > 0) {
            // emplace keeps the first echo if a second one arrives with the same token.
            receivedMessages.emplace(token, msg);
            collected = true;
        }
    }
    LOG4CXX_DEBUG(webSvcLogger, (collected ? " -- adding to receivedMessages." : " -- ignoring."));
}

void StateManager::handleThreadStartedMessage(boost::shared_ptr<const ipc::ThreadStartedMessage_10> msg)
{
    if (!msg)
        return;
    // A restarted engine announces itself like any member: the run that reported the mode has
    // then ended.
    WorkerControlState::Process engine;
    {
        // The record is copied so that the process lookup below runs without the lock.
        boost::lock_guard<boost::mutex> lock(cacheMux);
        engine = autoEqModeEngine;
    }
    bool ended = false;
    // A pid of 0 means that no echo is on record. Otherwise the process is looked up afresh, and
    // the mode is kept if the result equals the recorded run.
    if (engine.pid != 0 && !(WorkerControlState::processRun(engine.pid) == engine)) {
        boost::lock_guard<boost::mutex> lock(cacheMux);
        // The lock was released during the lookup, so the record is compared again; a newer
        // engine's mode must not be cleared on the strength of an old check.
        if (autoEqModeEngine == engine) {
            autoEqModeOwnerIpAddress.clear();
            autoEqModeEngine = WorkerControlState::Process();
            autoEqModeEngineEnded = true;
            ended = true;
        }
    }
    // The shared record is examined whatever this worker's own one says, since a worker started
    // after the last echo has none of its own.
    if (controlState && controlState->forgetAutoEqModeOfEndedEngine())
        ended = true;
    if (ended)
        LOG4CXX_INFO(webSvcLogger, "the engine that reported the AutoEQ mode has ended: AutoEQ mode taken as off");
}

bool StateManager::forcePcmControl(bool force)
{
    if (onBusThread()) {
        LOG4CXX_WARN(webSvcLogger, "forcePcmControl should NOT be called from the StateManager/IO thread! It is "
                                   "impossible to determine if the operation succeeded or failed. Aborting.");
        return false;
    }
    boost::shared_ptr<ipc::ForcePcmControlMessage_10> request = boost::make_shared<ipc::ForcePcmControlMessage_10>();
    std::memset(static_cast<void*>(request.get()), 0, sizeof(*request));
    request->forcePCM = force;
    messageManager.send(request, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    // No answer is awaited: true means the request was handed over, not that the processor has
    // acted on it.
    return true;
}

// ---------------------------------------------------------------- ways and filters

namespace {

// Clears padding and unused fields too, so no leftover memory goes onto the bus and unfilled text
// is zero-terminated. T must be a plain record, because the memset would destroy virtual tables or
// owning members.
template <typename T>
boost::shared_ptr<T> zeroedRecord()
{
    boost::shared_ptr<T> record = boost::make_shared<T>();
    std::memset(static_cast<void*>(record.get()), 0, sizeof(T));
    return record;
}

}  // namespace

// Blocks the calling thread until the cell has its answer or the timeout passes. A
// std::runtime_error is logged and becomes a null pointer, which callers must test before reading
// the answer; other exceptions pass through to them.
template <typename Cell, typename Request>
typename Cell::ResponsePtr StateManager::ask(Cell& cell, boost::shared_ptr<Request> request)
{
    try {
        return cell.requestAndWaitResponse(request, kRequestTimeoutMs);
    } catch (const std::runtime_error& e) {
        LOG4CXX_ERROR(logger, e.what());
        return typename Cell::ResponsePtr();
    }
}

int StateManager::getWayCount(int channel)
{
    boost::shared_ptr<ipc::GetWayCountRequestMessage_10> request = zeroedRecord<ipc::GetWayCountRequestMessage_10>();
    request->channel = channel;
    const auto answer = ask(getWayCountRequestCell, request);
    // A result of 0 can mean either that the processor reported no ways or that no answer came.
    return answer ? answer->wayCount : 0;
}

StateManager::WayParams StateManager::getWayParams(int channel, int way)
{
    boost::shared_ptr<ipc::GetWayParamsRequestMessage_10> request = zeroedRecord<ipc::GetWayParamsRequestMessage_10>();
    request->channel = channel;
    request->way = way;
    WayParams params;
    const auto answer = ask(getWayParamsRequestCell, request);
    // The defaults are returned untouched, so a caller cannot tell a timeout from a way with zero
    // gain, zero delay and normal polarity.
    if (!answer)
        return params;
    params.gainDB = answer->gainDB;
    params.delayMs = answer->delayMs;
    // Translates the bus enumeration into the one used by the callers. With an unknown value the
    // polarity stays normal, while the gain and delay already taken are still returned.
    switch (answer->polarity) {
    case ipc::POLARITY_NORMAL:
        break;
    case ipc::POLARITY_INVERTED:
        params.polarity = POLARITY_INVERTED;
        break;
    default:
        LOG4CXX_ERROR(logger, "unknown polarity ... doing nothing");
        break;
    }
    return params;
}

void StateManager::setWayParams(int channel, int way, float gainDB, float delayMs, adb_polarity_enum_t polarity)
{
    ipc::Polarity busPolarity;
    // Translated before the request is built, so that an unknown polarity leaves without anything
    // having been sent.
    switch (polarity) {
    case POLARITY_NORMAL:
        busPolarity = ipc::POLARITY_NORMAL;
        break;
    case POLARITY_INVERTED:
        busPolarity = ipc::POLARITY_INVERTED;
        break;
    default:
        LOG4CXX_ERROR(logger, "received unknown polarity ... doing nothing");
        return;
    }
    boost::shared_ptr<ipc::SetWayParamsMessage_10> request = zeroedRecord<ipc::SetWayParamsMessage_10>();
    request->channel = channel;
    request->way = way;
    request->gainDB = gainDB;
    request->delayMs = delayMs;
    request->polarity = busPolarity;
    // The answer is not looked at: the caller learns nothing of a timeout, which shows only in the
    // log.
    ask(setWayParamsRequestCell, request);
}

std::list<ipc::LimiterFilter_10> StateManager::getWayFilters(int channel, int way)
{
    boost::shared_ptr<ipc::GetWayFiltersRequestMessage_10> request = zeroedRecord<ipc::GetWayFiltersRequestMessage_10>();
    request->channel = channel;
    request->way = way;
    // Returned empty after a timeout, the same result as for a way without filters. With slots
    // holding A, empty, B, the list is A, B.
    std::list<ipc::LimiterFilter_10> filters;
    const auto answer = ask(getWayFiltersRequestCell, request);
    if (!answer)
        return filters;
    // An empty slot between filled ones is skipped, not taken as the end.
    for (const ipc::LimiterFilter_10& filter : answer->filters)
        if (filter.filterType != ipc::LIMITERFILTERTYPE_NULL)
            filters.push_back(filter);
    return filters;
}

void StateManager::setWayFilter(int channel, int way, const ipc::LimiterFilter_10& filter)
{
    boost::shared_ptr<ipc::SetWayFilterRequestMessage_10> request = zeroedRecord<ipc::SetWayFilterRequestMessage_10>();
    request->channel = channel;
    request->way = way;
    // The whole record is copied into the request, so the caller's filter need not outlive the
    // call.
    request->filter = filter;
    ask(setWayFilterRequestCell, request);
}

// The length is counted in bytes: 40 are accepted, 41 refused. An empty identifier passes as well.
bool StateManager::isFilterIdAcceptable(const std::string& filterID)
{
    if (filterID.size() <= ipc::UUID_LENGTH)
        return true;
    LOG4CXX_ERROR(logger, "filterID too long ... doing nothing");
    return false;
}

void StateManager::deleteWayFilter(int channel, int way, const std::string& filterID)
{
    if (!isFilterIdAcceptable(filterID))
        return;
    boost::shared_ptr<ipc::DeleteWayFilterRequestMessage_10> request =
        zeroedRecord<ipc::DeleteWayFilterRequestMessage_10>();
    request->channel = channel;
    request->way = way;
    // Ties the field's size to the limit tested by isFilterIdAcceptable; if the two differed, the
    // copy below could overrun the field. A shorter identifier leaves the rest of the field zero
    // from zeroedRecord.
    static_assert(sizeof(request->filterID) == ipc::UUID_LENGTH, "the filter id field");
    // An identifier of exactly 40 characters fills the field without a terminating zero.
    std::memcpy(request->filterID, filterID.data(), filterID.size());
    ask(deleteWayFilterRequestCell, request);
}
