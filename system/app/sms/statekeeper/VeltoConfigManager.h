// persistence::VeltoConfigManager, the room-configuration thread of the parameter store.
//
// At start it proposes the stored room configuration to the renderer, follows its
// validation and application with a timer and a bounded number of retries, and then
// calls the initialised callback once, whether the configuration was applied, refused,
// missing or never answered. For as long as the server runs it copies every
// configuration that the renderer reports as applied for another proposer onto the
// stored file. It has its own event loop, connection and message manager; its handlers
// and timer run on its own thread.
#pragma once

#include <string>

#include <boost/asio.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "ipc/MessageManager.h"
#include "ipc/NetlinkConnection.h"
#include "ipc/Thread.h"
#include "messages.h"

namespace persistence {

typedef boost::function<void()> VeltoInitializedCallback;

class VeltoConfigManager : public ipc::Thread, public boost::enable_shared_from_this<VeltoConfigManager> {
public:
    // The stored room configuration.
    static const std::string VELTO_CONFIG_FILE;
    // Timer periods allowed for proposals without an answer, and for the application.
    static constexpr int PROPOSAL_TRIES = 10;
    static constexpr int APPLY_TRIES = 5;

    // timerPeriod: the wait for an answer before each retry. Always owned by a shared pointer.
    explicit VeltoConfigManager(boost::posix_time::time_duration timerPeriod = boost::posix_time::seconds(8));
    ~VeltoConfigManager() override;

    // Stores the callback. When the configuration is settled already it is called at once
    // on the caller's thread; otherwise once, later, on this manager's thread. Any thread.
    void setVeltoInitializedCallback(VeltoInitializedCallback callback);

    // Stops the event loop, then interrupts and joins the thread. Owner's thread.
    ipc::IpcResult stop() override;

protected:
    void run() override;

private:
    enum State {
        VELTO_CONFIG_STATE_UNKNOWN = 0,
        VELTO_CONFIG_STATE_PROPOSED = 1,
        VELTO_CONFIG_STATE_ACCEPTED = 2,
        VELTO_CONFIG_STATE_INITIALIZED = 3,
    };

    void setVeltoConfig();
    void startTimer();
    void handleTimeout(unsigned int generation, const boost::system::error_code& error);
    void initializationComplete();
    void copyChangedConfiguration(const std::string& path);
    void setState(State state);
    State state() const;

    template <typename T>
    void handleMessage(boost::shared_ptr<const T> msg);

    // The loop outlives the manager: the manager's send callback holds the connection,
    // whose descriptor belongs to the loop.
    boost::asio::io_service mIOService;              // this thread's event loop
    ipc::MessageManager mMessenger;                  // this thread's own manager
    std::string mProposedUUID;                       // UUID of the outstanding proposal
    boost::asio::deadline_timer mTimer;              // the answer timer
    State mState;                                    // guarded by mMutex
    int mTries;                                      // timer periods still allowed
    VeltoInitializedCallback mVeltoInitializedCallback;  // guarded by mMutex
    boost::shared_ptr<ipc::NetlinkConnection> mConn; // created in run
    boost::posix_time::time_duration mTimerPeriod;   // wait before each retry
    unsigned int mTimerGeneration;                   // tells a current expiry from a stale one
    mutable boost::mutex mMutex;                     // guards mState and the callback
};

template <>
void VeltoConfigManager::handleMessage<ipc::RoomConfigMessage_10>(boost::shared_ptr<const ipc::RoomConfigMessage_10> msg);
template <>
void VeltoConfigManager::handleMessage<ipc::VeltoConfigurationChangedMessage_10>(
    boost::shared_ptr<const ipc::VeltoConfigurationChangedMessage_10> msg);
template <>
void VeltoConfigManager::handleMessage<ipc::VeltoConfigValidationResultMessage_10>(
    boost::shared_ptr<const ipc::VeltoConfigValidationResultMessage_10> msg);

}  // namespace persistence
