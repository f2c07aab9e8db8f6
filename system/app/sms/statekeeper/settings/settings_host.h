// What the settings backup, restore and reset need of the parameter store server. The
// server implements these on its own thread; the operations call them synchronously
// on that same thread and never keep a reference beyond the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace persistence {
namespace settings {

// The settings groups these operations act on themselves, bits of ipc::SystemSettings.
constexpr uint32_t GROUP_PREFERENCES = 8;
constexpr uint32_t GROUP_ROOM_CONFIG = 32;
constexpr uint32_t GROUP_USER_ACCESS = 128;

// ipc::OutputType value that selects the AES3 factory room configuration.
constexpr int32_t OUTPUT_TYPE_AES3 = 4;

// The fixed waits, in seconds.
constexpr unsigned WAIT_AFTER_DISABLE = 1;
constexpr unsigned WAIT_AFTER_PROPOSAL = 8;
constexpr unsigned WAIT_BEFORE_STATUS = 3;

// What every operation that holds audio processing needs.
class SettingsHost {
public:
    // Sends DisableAudioProcessingMessage_10 with `disable` on the live manager.
    virtual void sendAudioProcessingDisabled(bool disable) = 0;
    // Sends ProposedVeltoConfigMessage_10 with the request's UUID and the file's path.
    virtual void proposeRoomConfiguration(const std::string& msgUuid,
                                          const std::string& path) = 0;
    // Holds the server thread for the given number of seconds.
    virtual void pause(unsigned seconds) = 0;

protected:
    ~SettingsHost() = default;
};

class BackupHost {
public:
    // Sends BackupSystemSettingsStatusMessage_10: code OK with `archivePath`, or code
    // ERROR with an empty file name when `archivePath` is empty.
    virtual void sendBackupStatus(const std::string& archivePath) = 0;

protected:
    ~BackupHost() = default;
};

class RestoreHost : public SettingsHost {
public:
    // Sets the groups that the restore callbacks take (restoreGroups).
    virtual void setRestoreGroups(uint32_t groups) = 0;
    // The server's parameter read buffer, at least PARAMETER_BUFFER_SIZE bytes.
    virtual unsigned char* parameterBuffer() = 0;
    // Hands one archived parameter file to the restore manager, with `path` recorded
    // as the file being restored for the length of the call. False when a value it
    // carried was to be stored and could not be.
    virtual bool dispatchRestoredParameter(const std::string& path, uint32_t type,
                                           uint32_t version, const unsigned char* record,
                                           size_t length) = 0;
    // Sends RestoreSystemSettingsStatusMessage_10 under the request's UUID.
    virtual void sendRestoreStatus(const std::string& msgUuid, bool succeeded) = 0;

protected:
    ~RestoreHost() = default;
};

class ResetHost : public SettingsHost {
public:
    // Calls ResetParameter with `groups` on every reset handler, in list order. False
    // when a default it handed on was to be stored and could not be.
    virtual bool resetParameters(uint32_t groups) = 0;
    // Sends ResetSystemSettingsStatusMessage_10 under the request's UUID.
    virtual void sendResetStatus(const std::string& msgUuid, bool succeeded) = 0;

protected:
    ~ResetHost() = default;
};

}  // namespace settings
}  // namespace persistence
