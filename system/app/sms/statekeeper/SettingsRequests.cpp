// Settings backup, restore and reset requests of persistence::StateKeeper.
//
// The work itself lies in settings/ (archive building, checked unpacking, reading back
// parameter files, factory files); StateKeeperSettingsHost gives it what it needs of the
// server: the live manager for the disable flag, proposals and status records, the
// restore manager and the read buffer for archived parameters, and the reset handlers.
// Everything here runs on the server thread and holds its event loop while it runs.
#include "StateKeeperTemplates.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "file_operations.h"
#include "parameter_files.h"
#include "settings_backup.h"
#include "settings_reset.h"
#include "settings_restore.h"

namespace persistence {

// The request's group bits and output type are passed to the settings code as plain numbers, so
// the two sets of constants must agree; a mismatch stops the build here.
static_assert(settings::GROUP_PREFERENCES == ipc::SYSTEMSETTINGS_PREFERENCES, "settings group bits");
static_assert(settings::GROUP_ROOM_CONFIG == ipc::SYSTEMSETTINGS_TAVIX_VELTO_CONFIG, "settings group bits");
static_assert(settings::GROUP_USER_ACCESS == ipc::SYSTEMSETTINGS_USER_ACCESS, "settings group bits");
static_assert(settings::OUTPUT_TYPE_AES3 == ipc::OUTPUTTYPE_AES3, "output type");

namespace {

// Copies text into a fixed-width record field, NUL-padded; cut at the field's width.
template <size_t N>
void setField(char (&field)[N], const std::string& text)
{
    // A text of N or more characters fills the field and leaves no terminating NUL, so a reader
    // must limit itself to the field's width.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The memset also clears padding and whatever a constructor of T has set, so callers fill in only
// the fields they need. T must be a plain record that may be overwritten byte by byte.
template <typename T>
boost::shared_ptr<T> zeroFilled()
{
    boost::shared_ptr<T> msg(new T());
    std::memset(static_cast<void*>(msg.get()), 0, sizeof(T));
    return msg;
}

// The parts of the server that the settings operations reach, handed over by the request
// handlers.
struct SettingsServerParts {
    ipc::MessageManager& live;                        // disable flag, proposals, status records
    ipc::MessageManager& restore;                     // dispatch of archived parameters
    std::vector<unsigned char>& data;                 // the parameter read buffer
    uint32_t& restoreGroups;
    const ResetHandlerList& resetHandlers;
    // Path of the archived file being dispatched; finalizeMigration() reads it and does nothing
    // while it is empty.
    std::string& currentlyRestoringFilename;
    // Lowered before a dispatch and read after it: true means that a value could not be stored.
    bool& writeFailedDuringDispatch;
    // Files written during one dispatch; finalizeMigration() compares them with the file being
    // restored before it removes that file.
    std::vector<std::string>& pingWritesDuringDispatch;
};

// The server as the settings operations see it.
class StateKeeperSettingsHost : public settings::BackupHost,
                                public settings::RestoreHost,
                                public settings::ResetHost {
public:
    // Copying the struct copies only its references, so the temporary built by a request handler
    // may go, while the server members behind it must outlive the host.
    explicit StateKeeperSettingsHost(const SettingsServerParts& server) : server(server) {}

    void sendAudioProcessingDisabled(bool disable) override
    {
        boost::shared_ptr<ipc::DisableAudioProcessingMessage_10> msg =
            zeroFilled<ipc::DisableAudioProcessingMessage_10>();
        msg->disable = disable;
        server.live.send(msg, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    }

    // This only sends the proposal; nothing here waits for an answer or learns whether the
    // configuration was accepted.
    void proposeRoomConfiguration(const std::string& msgUuid, const std::string& path) override
    {
        boost::shared_ptr<ipc::ProposedVeltoConfigMessage_10> msg = zeroFilled<ipc::ProposedVeltoConfigMessage_10>();
        setField(msg->msgUUID, msgUuid);
        setField(msg->path, path);
        server.live.send(msg, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    }

    void pause(unsigned seconds) override { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

    void sendBackupStatus(const std::string& archivePath) override
    {
        boost::shared_ptr<ipc::BackupSystemSettingsStatusMessage_10> msg =
            zeroFilled<ipc::BackupSystemSettingsStatusMessage_10>();
        setField(msg->fileName, archivePath);
        // An empty path is how the caller reports a failed backup; fileName then stays all zero
        // and the status is the error code.
        msg->status = archivePath.empty() ? ipc::BACKUPSYSTEMSETTINGSSTATUSCODE_ERROR
                                          : ipc::BACKUPSYSTEMSETTINGSSTATUSCODE_OK;
        server.live.send(msg, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    }

    void setRestoreGroups(uint32_t groups) override { server.restoreGroups = groups; }

    unsigned char* parameterBuffer() override
    {
        // The buffer is the one restoreState() reads into, and it only ever grows here. Because
        // resize may move the storage, the pointer is taken afterwards, and one obtained earlier
        // must not be kept across this call.
        if (server.data.size() < settings::PARAMETER_BUFFER_SIZE)
            server.data.resize(settings::PARAMETER_BUFFER_SIZE);
        return server.data.data();
    }

    // As the start-up restore hands on a stored file.
    bool dispatchRestoredParameter(const std::string& path, uint32_t type, uint32_t version,
                                   const unsigned char* record, size_t length) override
    {
        // The path and both results must be set before the callbacks run, because a version
        // conversion may end in finalizeMigration(), which reads all three.
        server.currentlyRestoringFilename = path;
        server.writeFailedDuringDispatch = false;
        server.pingWritesDuringDispatch.clear();
        server.restore.invokeMessageCallbacks(static_cast<int32_t>(type), version, record,
                                              static_cast<uint32_t>(length));
        // With the path empty again, a later conversion of a live record finds no file to remove.
        server.currentlyRestoringFilename.clear();
        return !server.writeFailedDuringDispatch;
    }

    void sendRestoreStatus(const std::string& msgUuid, bool succeeded) override
    {
        boost::shared_ptr<ipc::RestoreSystemSettingsStatusMessage_10> msg =
            zeroFilled<ipc::RestoreSystemSettingsStatusMessage_10>();
        setField(msg->msgUUID, msgUuid);
        msg->status = succeeded ? ipc::RESTORESYSTEMSETTINGSSTATUSCODE_OK : ipc::RESTORESYSTEMSETTINGSSTATUSCODE_ERROR;
        server.live.send(msg, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    }

    bool resetParameters(uint32_t groups) override
    {
        // The flag is lowered once for the whole loop, not per handler, so one failed store makes
        // the entire reset return false. Handlers whose group bit is missing return at once; with
        // groups 0 nothing is dispatched and the result is true.
        server.writeFailedDuringDispatch = false;
        for (const boost::shared_ptr<ParameterHandlerInterface>& handler : server.resetHandlers)
            handler->ResetParameter(groups);
        const bool stored = !server.writeFailedDuringDispatch;
        // Lowered again so that a failure of this reset is not taken for one of a later operation.
        server.writeFailedDuringDispatch = false;
        return stored;
    }

    void sendResetStatus(const std::string& msgUuid, bool succeeded) override
    {
        boost::shared_ptr<ipc::ResetSystemSettingsStatusMessage_10> msg =
            zeroFilled<ipc::ResetSystemSettingsStatusMessage_10>();
        setField(msg->msgUUID, msgUuid);
        msg->status = succeeded ? ipc::RESETSYSTEMSETTINGSSTATUSCODE_OK : ipc::RESETSYSTEMSETTINGSSTATUSCODE_ERROR;
        server.live.send(msg, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    }

private:
    SettingsServerParts server;
};

}  // namespace

template <>
void StateKeeper::processMessage<ipc::BackupSystemSettingsMessage_10>(
    boost::shared_ptr<const ipc::BackupSystemSettingsMessage_10> /*msg*/)
{
    // The braces fill SettingsServerParts by position. The live and the restore manager have the
    // same type, so swapping them would still compile and would send archived parameters through
    // the wrong one.
    StateKeeperSettingsHost host({messageManager, restoreMessageManager, data, restoreGroups, resetHandlers,
                                  currentlyRestoringFilename, writeFailedDuringDispatch, pingWritesDuringDispatch});
    settings::performBackup(config.manageUserAccessFlag, host, logger);
}

template <>
void StateKeeper::processMessage<ipc::RestoreSystemSettingsMessage_10>(
    boost::shared_ptr<const ipc::RestoreSystemSettingsMessage_10> msg)
{
    settings::RestoreRequest request;
    // The field's width goes along because a full field need not end in a NUL.
    request.msgUuid = settings::fieldText(msg->msgUUID, sizeof(msg->msgUUID));
    request.fileName = settings::fieldText(msg->fileName, sizeof(msg->fileName));
    request.settings = msg->settings;
    StateKeeperSettingsHost host({messageManager, restoreMessageManager, data, restoreGroups, resetHandlers,
                                  currentlyRestoringFilename, writeFailedDuringDispatch, pingWritesDuringDispatch});
    settings::performRestore(request, config.manageUserAccessFlag, host, logger);
}

template <>
void StateKeeper::processMessage<ipc::ResetSystemSettingsMessage_10>(
    boost::shared_ptr<const ipc::ResetSystemSettingsMessage_10> msg)
{
    settings::ResetRequest request;
    request.msgUuid = settings::fieldText(msg->msgUUID, sizeof(msg->msgUUID));
    request.settings = msg->settings;
    // The output type travels as a plain integer; the assertion on OUTPUT_TYPE_AES3 at the top
    // ties its meaning to the message's enumeration.
    request.defaultOutputType = static_cast<int32_t>(msg->defaultOutputType);
    StateKeeperSettingsHost host({messageManager, restoreMessageManager, data, restoreGroups, resetHandlers,
                                  currentlyRestoringFilename, writeFailedDuringDispatch, pingWritesDuringDispatch});
    // The host lives only for this call, so nothing started by the reset may keep a reference to
    // it.
    settings::performReset(request, config.manageUserAccessFlag, host, logger);
}

}  // namespace persistence
