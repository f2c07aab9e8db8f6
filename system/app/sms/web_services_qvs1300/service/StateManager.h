#pragma once
// The bus side of one web server worker process: a process-wide singleton that owns the
// worker's bus connection, message manager and bus thread "WebSvc.StateMgr", its parameter
// client, request cells and room-configuration proposal client, the caches of the information
// operations, and the AutoEQ control lock.
//
// Threads: the SOAP handlers run on the engine's request threads and reach everything
// through instance(); the bus thread runs the event loop and every bus handler. sendMux
// serialises every send through the connection; cacheMux guards the caches and the AutoEQ
// members; the two are never held together, and neither while sleeping, sending or logging.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_service.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <log4cxx/logger.h>

#include "ConfigValidationClient.h"
#include "WorkerControlState.h"
#include "adb_polarity.h"
#include "ipc/MessageManager.h"
#include "ipc/NetlinkConnection.h"
#include "ipc/RequestCell.h"
#include "ipc/Thread.h"
#include "rpc/ParameterManager.h"

class StateManager : public ipc::Thread {
public:
    typedef std::map<std::string, boost::shared_ptr<const ipc::AutoEqModeMessage_10>> TokenToMessageMap;
    typedef std::map<ipc::VersionInfoType, std::string> VersionInfoMap;

    static constexpr const char* kLogConfigFilePath = "/quorin/kq/etc/log4cxx_web_services.xml";
    static constexpr int kMeterSlots = 10;
    static constexpr uint32_t kRequestTimeoutMs = 5000;  // every way and filter request

    // The answer of getWayParams; a new one is the answer after a timeout.
    struct WayParams {
        float gainDB = 0.0f;
        float delayMs = 0.0f;
        adb_polarity_enum_t polarity = POLARITY_NORMAL;
    };

    // The clock and pauses of the restart policy and the echo wait of an AutoEQ request.
    // instance() builds the worker's state manager with standard().
    struct Timing {
        std::function<int64_t()> clockMs;             // milliseconds of a steady clock
        std::function<void(unsigned)> sleepSeconds;   // empty: a pause that shutdown ends early
        // The echo wait: polled every millisecond until autoEqModeWaitMs after the request was
        // sent, by echoClockMs (empty: the steady clock); echoPause is the pause between two
        // polls (empty: 1 ms).
        int64_t autoEqModeWaitMs = 30000;
        std::function<int64_t()> echoClockMs;
        std::function<void()> echoPause;
        static Timing standard();
    };

    // The worker's one instance, built (with the logging set-up) on the first call. Safe from
    // any thread. A construction that throws leaves no instance, so the next call tries again.
    static StateManager* instance();

    // Builds and starts a state manager with the given timing (the worker uses instance()).
    explicit StateManager(const Timing& timing);
    // shutdown, then waits for the bus thread.
    ~StateManager() override;

    rpc::ParameterManager::Ptr getParameterManager() const { return parameterManager; }
    ipc::MessageManager* getMessageManager() { return &messageManager; }

    std::string getExhibitor() const;
    std::string getTheaterName() const;
    std::string getAuditorium() const;
    std::string getCity() const;
    std::string getState() const;
    std::string getCountry() const;
    std::string getRef4400SerialNumber() const;
    VersionInfoMap getVersionInfoCache() const;
    // The largest rmsLevel of the ten meter slots, never below 0.
    int getMeterIndicatorValue() const;

    // Whether the client at peerAddress may change the system now: not while AutoEQ mode is on
    // and held by another address (compared as text). The mode and its holder are the ones
    // every worker shares (WorkerControlState); without that object, this worker's own.
    bool isPeerAllowedToControlSystem(const std::string& peerAddress);
    // Whether AutoEQ mode is on, as every worker answers it.
    bool isAutoEqModeEnabled() const;
    // Announces AutoEQ mode on or off for the client and waits for the processor's echo of this
    // request: true when it came within the wait and reports the requested state.
    bool setAutoEqMode(const std::string& peerAddress, bool enable);
    // Hands the forced PCM request to the bus; true unless called on the bus thread.
    bool forcePcmControl(bool force);

    // Room configuration, through the proposal client.
    void proposeConfiguration(const std::string& path) { configValidationClient.propose(path); }
    ProposedVeltoConfigResult getProposedVeltoConfigResult() const
    {
        return configValidationClient.getProposedVeltoConfigResult();
    }
    std::string getCurrentVeltoConfigUUID() const { return configValidationClient.getCurrentVeltoConfigUUID(); }
    std::string getCurrentVeltoConfigName() const { return configValidationClient.getCurrentVeltoConfigName(); }
    std::string getCurrentVeltoConfigLastModifiedDateTime() const
    {
        return configValidationClient.getCurrentVeltoConfigLastModifiedDateTime();
    }
    ConfigValidationClient& getConfigValidationClient() { return configValidationClient; }

    // Way and filter requests to the processor: each waits up to kRequestTimeoutMs on the
    // calling request thread; after a timeout (logged on the bus thread's logger) the reads
    // answer their defaults and the changes are lost. Never call them on the bus thread.
    int getWayCount(int channel);
    WayParams getWayParams(int channel, int way);
    // A polarity other than normal or inverted sends nothing.
    void setWayParams(int channel, int way, float gainDB, float delayMs, adb_polarity_enum_t polarity);
    // The filters of the answer that are not empty slots, in the answer's order.
    std::list<ipc::LimiterFilter_10> getWayFilters(int channel, int way);
    void setWayFilter(int channel, int way, const ipc::LimiterFilter_10& filter);
    // An identifier refused by isFilterIdAcceptable sends nothing.
    void deleteWayFilter(int channel, int way, const std::string& filterID);
    // Whether a filter identifier fits the 40 characters of the bus field; logs the refusal.
    bool isFilterIdAcceptable(const std::string& filterID);

    // Ends the event loop (from any thread).
    void shutdown();

    // The bus thread's event loop (tests post work onto it).
    boost::asio::io_service& getIoService() { return ioService; }

    void handleAutoEqModeMessage(boost::shared_ptr<const ipc::AutoEqModeMessage_10> msg);
    void handleVersionInfoMessage(boost::shared_ptr<const ipc::VersionInfoMessage_10> msg);
    void handleRef4400SerialNumberMessage(boost::shared_ptr<const ipc::Ref4400SerialNumberMessage_10> msg);
    void handleSpeakerMeterStateMessage(boost::shared_ptr<const ipc::SpeakerMeterStateMessage_10> msg);
    void handleRoomInfoMessage(boost::shared_ptr<const ipc::RoomInfoMessage_10> msg);
    // A bus member announced that it started: an AutoEQ mode reported by an engine run that
    // has ended since is forgotten.
    void handleThreadStartedMessage(boost::shared_ptr<const ipc::ThreadStartedMessage_10> msg);

protected:
    void run() override;

private:
    static void configureLogging();
    static void stopInstanceAtExit();
    // The shared result block, or null (logged) when it cannot be had.
    static std::unique_ptr<WebServicesInterProcessData> openSharedResult();
    // The state shared with the other workers, or null (logged) when it cannot be had.
    static std::unique_ptr<WorkerControlState> openControlState();
    // The AutoEQ mode of every worker, else this worker's own.
    WorkerControlState::AutoEqMode autoEqMode() const;
    template <typename Cell, typename Request>
    typename Cell::ResponsePtr ask(Cell& cell, boost::shared_ptr<Request> request);
    bool onBusThread() const;
    int64_t echoClockMs() const;
    void receive(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length);
    ipc::IpcResult serialisedSend(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length);
    void pause(unsigned seconds);

    static boost::mutex mux;
    static StateManager* pInstance;

    std::atomic<bool> shutdownWasRequested;
    boost::asio::io_service ioService;
    std::unique_ptr<boost::asio::io_service::work> keepRunning;  // the loop waits for work
    std::list<boost::shared_ptr<ipc::NetlinkConnection>> conn;
    ipc::MessageManager messageManager;
    rpc::ParameterManager::Ptr parameterManager;
    // Requests of this worker waiting for their AutoEQ echo (several request threads may wait
    // at once, each for its own token).
    int autoEqModeWaiters;
    std::string autoEqModeOwnerIpAddress;
    WorkerControlState::Process autoEqModeEngine;  // the engine run of the last echo
    bool autoEqModeEngineEnded = false;             // it ended: AutoEQ mode off until the next echo
    pid_t busSender = 0;                            // sender of the frame in dispatch (bus thread)
    TokenToMessageMap receivedMessages;
    std::unique_ptr<WorkerControlState> controlState;  // before the client, which uses it
    ConfigValidationClient configValidationClient;
    VersionInfoMap versionInfoCache;
    std::string ref4400SerialNumber;
    std::string exhibitor, theaterName, auditorium, city, state, country;
    std::array<boost::shared_ptr<const ipc::SpeakerMeterStateMessage_10>, kMeterSlots> meterValuesCache;
    ipc::RequestCell<ipc::SetWayParamsMessage_10, ipc::ResponseMessage_10> setWayParamsRequestCell;
    ipc::RequestCell<ipc::GetWayParamsRequestMessage_10, ipc::GetWayParamsResponseMessage_10> getWayParamsRequestCell;
    ipc::RequestCell<ipc::GetWayFiltersRequestMessage_10, ipc::GetWayFiltersResponseMessage_10> getWayFiltersRequestCell;
    ipc::RequestCell<ipc::SetWayFilterRequestMessage_10, ipc::ResponseMessage_10> setWayFilterRequestCell;
    ipc::RequestCell<ipc::DeleteWayFilterRequestMessage_10, ipc::ResponseMessage_10> deleteWayFilterRequestCell;
    ipc::RequestCell<ipc::GetWayCountRequestMessage_10, ipc::GetWayCountResponseMessage_10> getWayCountRequestCell;
    boost::mutex sendMux;
    mutable boost::mutex cacheMux;
    boost::mutex connMux;                 // guards conn between the bus thread and shutdown
    boost::mutex pauseMux;                // goes with pauseEnd
    boost::condition_variable pauseEnd;   // shutdown ends a restart pause early
    Timing timing;
    log4cxx::LoggerPtr webSvcLogger;      // "WebSvc"
};

// The skeleton's way to the state manager: StateManager::instance().
extern "C" StateManager* StateManagerCreateInstance();
