#include "VeltoConfigManager.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/bind/bind.hpp>
#include <boost/filesystem.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "archive_members.h"
#include "file_operations.h"

namespace persistence {

namespace fs = boost::filesystem;
using namespace boost::placeholders;

const std::string VeltoConfigManager::VELTO_CONFIG_FILE = "/quorin/kq/data/velto_config.xml";

namespace {

// A received text field: up to its terminator, never past the field.
template <size_t N>
std::string text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

}  // namespace

VeltoConfigManager::VeltoConfigManager(boost::posix_time::time_duration timerPeriod)
    : ipc::Thread("VeltoConfigManager"),
      mTimer(mIOService),
      mState(VELTO_CONFIG_STATE_UNKNOWN),
      mTries(PROPOSAL_TRIES),
      mTimerPeriod(timerPeriod),
      mTimerGeneration(0)
{
    mMessenger.registerMessageCallback(this, &VeltoConfigManager::handleMessage<ipc::RoomConfigMessage_10>, false);
    mMessenger.registerMessageCallback(this, &VeltoConfigManager::handleMessage<ipc::VeltoConfigurationChangedMessage_10>, true);
    mMessenger.registerMessageCallback(this, &VeltoConfigManager::handleMessage<ipc::VeltoConfigValidationResultMessage_10>, true);
}

VeltoConfigManager::~VeltoConfigManager()
{
    boost::system::error_code ec;
    mTimer.cancel(ec);
    mIOService.stop();
    mConn.reset();
}

ipc::IpcResult VeltoConfigManager::stop()
{
    // The pending read keeps the loop running for ever; end it so that the thread returns.
    mIOService.stop();
    return ipc::Thread::stop();
}

void VeltoConfigManager::setState(State state)
{
    boost::mutex::scoped_lock lock(mMutex);
    mState = state;
}

VeltoConfigManager::State VeltoConfigManager::state() const
{
    boost::mutex::scoped_lock lock(mMutex);
    return mState;
}

void VeltoConfigManager::run()
{
    LOG4CXX_INFO(logger, "--- VeltoConfigManager starting ---");
    mIOService.post(boost::bind(&VeltoConfigManager::setVeltoConfig, shared_from_this()));

    mConn.reset(new ipc::NetlinkConnection(mIOService));
    mConn->initialize();
    // Every kind this thread handles is subscribed in the constructor: the kernel keeps the
    // others (the whole start-up re-broadcast of the store among them) from waking it.
    mConn->acceptOnly(mMessenger.subscribedTypeIds());
    mConn->registerCallback(boost::bind(&ipc::MessageManager::invokeMessageCallbacks, &mMessenger, _1, _2, _3, _4));
    mMessenger.registerSendMessageCallback(boost::bind(&ipc::NetlinkConnection::send, mConn, _1, _2, _3, _4));

    mIOService.run();
}

void VeltoConfigManager::setVeltoConfig()
{
    boost::system::error_code ec;
    if (!fs::exists(VELTO_CONFIG_FILE, ec)) {
        LOG4CXX_WARN(logger, "Velto config file: " << VELTO_CONFIG_FILE << " does not exist.");
        initializationComplete();
        return;
    }

    mProposedUUID = boost::uuids::to_string(boost::uuids::random_generator()());

    boost::shared_ptr<ipc::ProposedVeltoConfigMessage_10> proposal(new ipc::ProposedVeltoConfigMessage_10());
    std::memset(static_cast<void*>(proposal.get()), 0, sizeof(*proposal));
    std::memcpy(proposal->msgUUID, mProposedUUID.data(), std::min(mProposedUUID.size(), sizeof(proposal->msgUUID) - 1));
    if (VELTO_CONFIG_FILE.size() < sizeof(proposal->path))
        std::memcpy(proposal->path, VELTO_CONFIG_FILE.data(), VELTO_CONFIG_FILE.size());
    mMessenger.send(proposal, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);

    setState(VELTO_CONFIG_STATE_PROPOSED);
    startTimer();
    LOG4CXX_DEBUG(logger, "Proposed Velto Config Message sent for " << mProposedUUID);
    LOG4CXX_INFO(logger, "Proposed Velto Config: " << VELTO_CONFIG_FILE);
}

void VeltoConfigManager::startTimer()
{
    // A restarted timer makes an expiry that is already queued a stale one.
    const unsigned int generation = ++mTimerGeneration;
    mTimer.expires_from_now(mTimerPeriod);
    mTimer.async_wait(boost::bind(&VeltoConfigManager::handleTimeout, shared_from_this(), generation,
                                  boost::asio::placeholders::error));
}

void VeltoConfigManager::handleTimeout(unsigned int generation, const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted || generation != mTimerGeneration) {
        LOG4CXX_DEBUG(logger, "Cancelled timer");
        return;
    }
    if (error)
        LOG4CXX_ERROR(logger, "Error whiles waiting for proposed velto config response: " << error.message());

    const State current = state();
    if (current == VELTO_CONFIG_STATE_PROPOSED && mTries > 0) {
        --mTries;
        LOG4CXX_WARN(logger, "Retry proposing velto configuration attempt #" << (PROPOSAL_TRIES - mTries));
        setVeltoConfig();
    } else if (current == VELTO_CONFIG_STATE_PROPOSED) {
        LOG4CXX_WARN(logger, "Proposing Velto configuration timed out - Using default configuration");
        initializationComplete();
    } else if (current == VELTO_CONFIG_STATE_ACCEPTED && mTries > 0) {
        --mTries;
        LOG4CXX_WARN(logger, "Waiting for velto configuration to be applied - attempt #" << (APPLY_TRIES - mTries));
        startTimer();
    } else if (current == VELTO_CONFIG_STATE_ACCEPTED) {
        LOG4CXX_ERROR(logger, "Applying velto configuration timed out.");
        initializationComplete();
    } else {
        LOG4CXX_ERROR(logger, "Nothing to do for timer expired with mState = " << static_cast<int>(current)
                                                                               << " and mTries = " << mTries);
    }
}

void VeltoConfigManager::initializationComplete()
{
    VeltoInitializedCallback callback;
    {
        boost::mutex::scoped_lock lock(mMutex);
        mState = VELTO_CONFIG_STATE_INITIALIZED;
        callback.swap(mVeltoInitializedCallback);
    }
    ++mTimerGeneration;
    boost::system::error_code ec;
    mTimer.cancel(ec);
    if (callback) {
        LOG4CXX_DEBUG(logger, "Calling velto initialized callback ");
        callback();
    }
}

void VeltoConfigManager::setVeltoInitializedCallback(VeltoInitializedCallback callback)
{
    VeltoInitializedCallback settled;
    {
        boost::mutex::scoped_lock lock(mMutex);
        mVeltoInitializedCallback = callback;
        if (mState == VELTO_CONFIG_STATE_INITIALIZED)
            settled.swap(mVeltoInitializedCallback);
    }
    // Settled already: the timer is cancelled and belongs to the manager's thread, so
    // completing again here only means calling the callback.
    if (settled) {
        LOG4CXX_DEBUG(logger, "Calling velto initialized callback ");
        settled();
    }
}

template <>
void VeltoConfigManager::handleMessage<ipc::VeltoConfigValidationResultMessage_10>(
    boost::shared_ptr<const ipc::VeltoConfigValidationResultMessage_10> msg)
{
    if (state() != VELTO_CONFIG_STATE_PROPOSED || text(msg->msgUUID) != mProposedUUID ||
        msg->result == ipc::VELTOCONFIGVALIDATIONRESULTCODE_VALID)
        return;
    mTries = 0;
    LOG4CXX_ERROR(logger, "Velto Config is invalid. Reason: " << ipc::getVeltoConfigValidationResultCodeString(msg->result));
    LOG4CXX_WARN(logger, "Using default configuration due to invalid velto config");
    initializationComplete();
}

template <>
void VeltoConfigManager::handleMessage<ipc::VeltoConfigurationChangedMessage_10>(
    boost::shared_ptr<const ipc::VeltoConfigurationChangedMessage_10> msg)
{
    const std::string uuid = text(msg->msgUUID);
    if (uuid != mProposedUUID) {
        const std::string path = text(msg->path);
        LOG4CXX_INFO(logger, "Copying " << path << " to " << VELTO_CONFIG_FILE);
        copyChangedConfiguration(path);
    }
    if (state() == VELTO_CONFIG_STATE_PROPOSED && uuid == mProposedUUID) {
        LOG4CXX_INFO(logger, "Velto Config has been validated.");
        setState(VELTO_CONFIG_STATE_ACCEPTED);
        mProposedUUID.clear();
        mTries = APPLY_TRIES;
        startTimer();
    }
}

template <>
void VeltoConfigManager::handleMessage<ipc::RoomConfigMessage_10>(boost::shared_ptr<const ipc::RoomConfigMessage_10>)
{
    if (state() != VELTO_CONFIG_STATE_ACCEPTED)
        return;
    mTries = 0;
    LOG4CXX_INFO(logger, "Velto Config has been applied.");
    initializationComplete();
}

// Replaces the stored configuration by a copy of path without ever leaving it missing or
// half written: the copy goes to a temporary file beside it and is renamed over it.
void VeltoConfigManager::copyChangedConfiguration(const std::string& path)
{
    boost::system::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) {
        LOG4CXX_WARN(logger, "Not copying " << path << ": no such file");
        return;
    }
    if (fs::exists(VELTO_CONFIG_FILE, ec) && fs::equivalent(path, VELTO_CONFIG_FILE, ec))
        return;

    const fs::path stored(VELTO_CONFIG_FILE);
    const fs::path temporary = stored.parent_path() / fs::unique_path(stored.filename().string() + ".%%%%%%%%");
    // Copied by reading and writing: the library's copy_file fails between two file systems
    // (the web server's uploads are on another one) with "Invalid cross-device link".
    // The path comes from a bus peer: it is read through one descriptor opened without
    // blocking (a FIFO put in its place is refused, not waited on), and only a regular
    // file that a backup could hold is taken, so a content file never fills the data
    // directory.
    ec.clear();
    {
        settings::FileDescriptor in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) > settings::MAX_BACKUP_BYTES) {
            LOG4CXX_WARN(logger, "Not copying " << path << ": no regular file of at most "
                                                << settings::MAX_BACKUP_BYTES << " bytes");
            return;
        }
        std::ofstream out(temporary.string(), std::ios::binary | std::ios::trunc);
        char buffer[65536];
        uint64_t copied = 0;
        bool readFailed = false;
        while (out) {
            const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                readFailed = n < 0;
                break;
            }
            copied += static_cast<uint64_t>(n);
            if (copied > settings::MAX_BACKUP_BYTES) {
                readFailed = true;  // grew while it was copied
                break;
            }
            out.write(buffer, n);
        }
        out.close();
        if (readFailed || !out)
            ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
    }
    if (!ec)
        fs::rename(temporary, stored, ec);
    if (ec) {
        LOG4CXX_ERROR(logger, "Could not copy " << path << " to " << VELTO_CONFIG_FILE << ": " << ec.message());
        boost::system::error_code ignored;
        fs::remove(temporary, ignored);
    }
}

}  // namespace persistence
