// Settings backup, restore and reset: one request record each, answered by the parameter
// store server with a status record; a restore also waits for the validator's verdict on
// the room configuration it brought back. Each kind runs its own deadline timer on the
// library's event loop, and a time-out reports only the request it was armed for.
#include <algorithm>
#include <cstring>

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "KQCompatImpl.h"
#include "KQRecords.h"
#include "KQText.h"

namespace kq {

using namespace boost::placeholders;

namespace {

// Restore progress flags (restoreSettingsStatus); the host's result is flags 2 and 8.
enum : int {
    // Flags 1 and 4 record which of the two answers has come, in either order; 2 and 8 collect the
    // outcome. Masking with 2 and 8 gives the host 0 for success, 8 for a rejected configuration
    // and 10 for a failed restore, so these values are part of the host interface.
    RESTORE_STATUS_ARRIVED = 1,
    RESTORE_STATUS_FAILED = 2,
    RESTORE_VALIDATION_ARRIVED = 4,
    RESTORE_NOT_VALID = 8,
};

// Translates the host's choices into the bit mask shared by restore and reset. With no choice set
// the mask is 0, and the callers send the request all the same.
uint32_t settingsBits(bool all, bool auditorium, bool eq, bool arrayDelays, bool preferences,
                      bool operationalState)
{
    // Choosing everything overrides the single flags and also covers the network and macro
    // settings, which have no flag of their own.
    if (all)
        return ipc::SYSTEMSETTINGS_NETWORK_CONFIG | ipc::SYSTEMSETTINGS_MACROS_CONFIG | ipc::SYSTEMSETTINGS_LOCAL_EQ |
               ipc::SYSTEMSETTINGS_PREFERENCES | ipc::SYSTEMSETTINGS_LIVE_SETTINGS |
               ipc::SYSTEMSETTINGS_TAVIX_VELTO_CONFIG | ipc::SYSTEMSETTINGS_ARRAY_DELAYS;
    uint32_t bits = 0;
    if (auditorium)
        bits |= ipc::SYSTEMSETTINGS_TAVIX_VELTO_CONFIG;
    if (eq)
        bits |= ipc::SYSTEMSETTINGS_LOCAL_EQ;
    if (arrayDelays)
        bits |= ipc::SYSTEMSETTINGS_ARRAY_DELAYS;
    if (preferences)
        bits |= ipc::SYSTEMSETTINGS_PREFERENCES;
    if (operationalState)
        bits |= ipc::SYSTEMSETTINGS_LIVE_SETTINGS;
    return bits;
}

// Converts a std::chrono limit to the Boost.Date_Time duration passed to the timers; the
// millisecond count carries over unchanged.
boost::posix_time::milliseconds timerDuration(std::chrono::milliseconds limit)
{
    return boost::posix_time::milliseconds(limit.count());
}

}  // namespace

// The text form has 36 characters, so a msgUUID field needs 37 bytes with the NUL. In a shorter
// field copyText would cut the id, and the answer could not be matched to the stored one.
std::string KQCompatImpl::newRequestUUID()
{
    return boost::uuids::to_string(uuidGenerator());
}

// Unlike restore and reset, a backup request carries no id. A running number stands in for it, and
// is known only to this object and its timer handler.
void KQCompatImpl::fireBackupKQSettings()
{
    ApiLock lock(apiMutex);
    LOG4CXX_INFO(logger, "KQCompat fireBackupKQSettings");
    sendRecord(zeroedRecord<ipc::BackupSystemSettingsMessage_10>());
    // Numbering each request lets a late time-out of request 1 be told from the pending request 2.
    const uint64_t request = ++backupRequests;
    // Setting a new expiry cancels the wait of an earlier backup, whose handler then gets
    // operation_aborted and stays silent. It must precede async_wait, which waits for the expiry
    // in force.
    backupSettingsTimer.expires_from_now(timerDuration(timing.backupTimeout));
    backupSettingsTimer.async_wait(boost::bind(&KQCompatImpl::handleBackupSettingsTimeout, this, _1, request));
}

// Starts a restore that ends in one of three ways: both answers arrive, the timer runs out, or the
// path is refused at once. A request that is replaced while pending gets no callback of its own.
void KQCompatImpl::fireRestoreKQSettingsFromFile(std::string path, bool all, bool auditorium, bool eq,
                                                 bool arrayDelays, bool preferences, bool operationalState)
{
    ApiLock lock(apiMutex);
    LOG4CXX_INFO(logger, "KQCompat fireRestoreKQSettingsFromFile: " << path);
    boost::shared_ptr<ipc::RestoreSystemSettingsMessage_10> record =
        zeroedRecord<ipc::RestoreSystemSettingsMessage_10>();
    // A new request replaces a pending one in every case, also when it is refused.
    restoreSettingsStatus = 0;
    // Without this, getVeltoConfigValidationResultReason would still give the reason of an earlier
    // restore.
    restoreSettingsVeltoValidationReason.clear();
    restoreSettingsRequestUUID.clear();
    // A path as long as the field is refused too, because the NUL needs one byte: a 256-byte field
    // takes 255 characters. copyText would otherwise shorten the path silently and name a
    // different file.
    if (path.size() >= sizeof(record->fileName)) {
        LOG4CXX_ERROR(logger, "KQCompat fireRestoreKQSettingsFromFile: the path has "
                                  << path.size() << " characters, more than the " << sizeof(record->fileName) - 1
                                  << " a restore request carries; nothing is restored");
        // No new wait is started on this way out, so the timer of the replaced request has to be
        // stopped explicitly.
        restoreSettingsTimer.cancel();
        // Posted to the event loop, so the host does not get its callback from inside its own
        // call. The task holds a plain this pointer, so the object must still exist when the loop
        // runs it.
        boost::asio::post(ioService, [this] {
            // The task runs apart from the call that posted it and cannot rely on that call's
            // lock.
            ApiLock reportLock(apiMutex);
            if (restoreFinishedCallback) {
                LOG4CXX_DEBUG(logger, "Calling restore finished callback - result: " << RESTORE_FAILED);
                restoreFinishedCallback(RESTORE_FAILED);
            }
        });
        return;
    }
    const std::string id = newRequestUUID();
    copyText(record->msgUUID, id);
    copyText(record->fileName, path);
    record->settings = settingsBits(all, auditorium, eq, arrayDelays, preferences, operationalState);
    sendRecord(record);
    // Stored after sending but under the lock the answer handlers also take, so an answer handled
    // on another thread waits and then finds the id in place.
    restoreSettingsRequestUUID = id;
    restoreSettingsTimer.expires_from_now(timerDuration(timing.restoreTimeout));
    // The id is bound by value: the handler compares the request it was armed for with the one
    // pending when it runs.
    restoreSettingsTimer.async_wait(boost::bind(&KQCompatImpl::handleRestoreSettingsTimeout, this, _1, id));
}

// A second reset overwrites the pending id and restarts the timer, so answers to the first are
// ignored and only the second is reported.
void KQCompatImpl::fireResetKQSettings(kq_audio_output_type defaultType, bool all, bool auditorium, bool eq,
                                       bool arrayDelays, bool preferences, bool operationalState)
{
    ApiLock lock(apiMutex);
    LOG4CXX_INFO(logger, "KQCompat fireResetKQSettings");
    const std::string id = newRequestUUID();
    boost::shared_ptr<ipc::ResetSystemSettingsMessage_10> record = zeroedRecord<ipc::ResetSystemSettingsMessage_10>();
    copyText(record->msgUUID, id);
    record->settings = settingsBits(all, auditorium, eq, arrayDelays, preferences, operationalState);
    // Output types other than AES3 are requested as digital.
    record->defaultOutputType = defaultType == AUDIO_OUTPUT_TYPE_AES3 ? ipc::OUTPUTTYPE_AES3 : ipc::OUTPUTTYPE_DIGITAL;
    sendRecord(record);
    resetSettingsRequestUUID = id;
    resetSettingsTimer.expires_from_now(timerDuration(timing.resetTimeout));
    resetSettingsTimer.async_wait(boost::bind(&KQCompatImpl::handleResetSettingsTimeout, this, _1, id));
}

// No id is compared: a backup status record counts as the answer to the newest request, and the
// host is told even if none is pending.
void KQCompatImpl::handleBackupSystemSettingsStatusMessage(
    boost::shared_ptr<const ipc::BackupSystemSettingsStatusMessage_10> msg)
{
    ApiLock lock(apiMutex);
    const std::string fileName = fieldText(msg->fileName);
    const int status = msg->status;
    LOG4CXX_DEBUG(logger, "Received BackupSystemSettingsStatusMessage status: " << status << ", " << fileName);
    backupSettingsTimer.cancel();
    // Marks the newest request as answered in case its time-out is already queued. After request 3
    // is answered the value is 3, and the handler for 3 returns.
    backupRequestsAnswered = backupRequests;
    if (backupFinishedCallback) {
        LOG4CXX_DEBUG(logger, "Calling backup finished callback - status: " << status << ", filename: " << fileName);
        // The host sees only 0 or -1; the exact status code stays in the log. The file name is
        // passed as the last argument and is valid only during the call.
        callWithText(backupFinishedCallback, fileName, status == ipc::BACKUPSYSTEMSETTINGSSTATUSCODE_OK ? 0 : -1);
    }
}

void KQCompatImpl::handleRestoreSystemSettingsStatusMessage(
    boost::shared_ptr<const ipc::RestoreSystemSettingsStatusMessage_10> msg)
{
    ApiLock lock(apiMutex);
    const int status = msg->status;
    LOG4CXX_DEBUG(logger, "Received RestoreSystemSettingsStatusMessage status: " << status);
    // The empty test matters: with no request pending the stored id is empty, and a record with a
    // blank id would otherwise match it.
    if (restoreSettingsRequestUUID.empty() || fieldText(msg->msgUUID) != restoreSettingsRequestUUID)
        return;
    restoreSettingsStatus |= RESTORE_STATUS_ARRIVED;
    if (status != ipc::RESTORESYSTEMSETTINGSSTATUSCODE_OK) {
        // A failed restore also counts as not valid, giving 1 + 2 + 8 = 11. Flag 4 is still
        // absent, so the host is told only when the validator's verdict or the time-out comes.
        restoreSettingsStatus |= RESTORE_STATUS_FAILED | RESTORE_NOT_VALID;
        LOG4CXX_DEBUG(logger, "Restore settings failed with status: " << status);
    } else {
        LOG4CXX_DEBUG(logger, "Restore settings succeeded with status: " << status);
    }
    fireRestoreSettingsDoneIfDone();
}

void KQCompatImpl::handleVeltoConfigValidationMessage(
    boost::shared_ptr<const ipc::VeltoConfigValidationResultMessage_10> msg)
{
    ApiLock lock(apiMutex);
    const int result = msg->result;
    LOG4CXX_DEBUG(logger, "Received VeltoConfigValidationResultMessage; result: " << result);
    if (restoreSettingsRequestUUID.empty() || fieldText(msg->msgUUID) != restoreSettingsRequestUUID)
        return;
    // The verdict may come before or after the restore status; whichever handler runs second
    // completes the request.
    restoreSettingsStatus |= RESTORE_VALIDATION_ARRIVED;
    if (result != ipc::VELTOCONFIGVALIDATIONRESULTCODE_VALID) {
        restoreSettingsStatus |= RESTORE_NOT_VALID;
        // Kept after the request ends, so the host can ask for the reason once its callback has
        // run. The next restore request clears it.
        restoreSettingsVeltoValidationReason = ipc::getVeltoConfigValidationResultCodeString(msg->result);
        LOG4CXX_DEBUG(logger, "VeltoConfigValidation failed for restore.");
    } else {
        LOG4CXX_DEBUG(logger, "VeltoConfigValidation succeeded for restore.");
    }
    fireRestoreSettingsDoneIfDone();
}

// Called after either answer and does nothing until both are in. Status 1 alone waits; 1 + 4 = 5
// reports 0; 1 + 4 + 8 = 13 reports 8; 1 + 2 + 4 + 8 = 15 reports 10.
void KQCompatImpl::fireRestoreSettingsDoneIfDone()
{
    ApiLock lock(apiMutex);
    const int arrived = restoreSettingsStatus & (RESTORE_STATUS_ARRIVED | RESTORE_VALIDATION_ARRIVED);
    LOG4CXX_DEBUG(logger, "fireRestoreSettingsIfDone: " << arrived);
    if (arrived != (RESTORE_STATUS_ARRIVED | RESTORE_VALIDATION_ARRIVED))
        return;
    // Taken before the flags are cleared below.
    const int result = restoreSettingsStatus & (RESTORE_STATUS_FAILED | RESTORE_NOT_VALID);
    // The request is closed before the callback runs, so a new restore started from within the
    // callback is not wiped out afterwards.
    restoreSettingsRequestUUID.clear();
    restoreSettingsTimer.cancel();
    restoreSettingsStatus = 0;
    if (restoreFinishedCallback) {
        LOG4CXX_DEBUG(logger, "Calling restore finished callback - result: " << result);
        restoreFinishedCallback(static_cast<kq_restore_settings_result>(result));
    }
}

void KQCompatImpl::handleResetSystemSettingsStatusMessage(
    boost::shared_ptr<const ipc::ResetSystemSettingsStatusMessage_10> msg)
{
    ApiLock lock(apiMutex);
    const int status = msg->status;
    LOG4CXX_DEBUG(logger, "Received ResetSystemSettingsStatusMessage status: " << status);
    if (resetSettingsRequestUUID.empty() || fieldText(msg->msgUUID) != resetSettingsRequestUUID)
        return;
    // Clearing the id first makes a time-out that is already queued return without a second
    // report.
    resetSettingsRequestUUID.clear();
    resetSettingsTimer.cancel();
    if (resetFinishedCallback) {
        LOG4CXX_DEBUG(logger, "Calling reset finished callback - status: " << status);
        resetFinishedCallback(status == ipc::RESETSYSTEMSETTINGSSTATUSCODE_OK ? 0 : -1);
    }
}

// A time-out already due when its request's answer was handled can no longer be
// cancelled: each handler therefore reports only while its own request is still pending.
void KQCompatImpl::handleBackupSettingsTimeout(const boost::system::error_code& error, uint64_t request)
{
    // Cancelling or re-arming the timer completes the old wait with this error. No shared state is
    // touched, so the lock is not needed yet.
    if (error == boost::asio::error::operation_aborted)
        return;
    ApiLock lock(apiMutex);
    // Two cases end here: a newer backup has replaced this one, or its answer has already been
    // handled.
    if (request != backupRequests || backupRequestsAnswered >= request)
        return;
    backupRequestsAnswered = request;
    LOG4CXX_WARN(logger, "BackupSystemSettings timed out.");
    if (backupFinishedCallback) {
        LOG4CXX_DEBUG(logger, "Calling backup finished callback - status: -1");
        // A time-out gives the host the same -1 as a failed backup, told apart only by the empty
        // file name if the failure record names one.
        callWithText(backupFinishedCallback, std::string(), -1);
    }
}

void KQCompatImpl::handleRestoreSettingsTimeout(const boost::system::error_code& error,
                                                const std::string& requestUUID)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    ApiLock lock(apiMutex);
    if (restoreSettingsRequestUUID.empty() || requestUUID != restoreSettingsRequestUUID)
        return;
    LOG4CXX_WARN(logger, "RestoreSystemSettings timed out.");
    // From here on a late answer to this request no longer matches and is dropped.
    restoreSettingsRequestUUID.clear();
    // Drops a half-finished state, such as a status that arrived without its verdict.
    restoreSettingsStatus = 0;
    if (restoreFinishedCallback) {
        LOG4CXX_DEBUG(logger, "Calling restore finished callback - result: " << RESTORE_TIMEOUT);
        // A time-out has its own result code here, whereas backup and reset report it as -1, like
        // a failure.
        restoreFinishedCallback(RESTORE_TIMEOUT);
    }
}

void KQCompatImpl::handleResetSettingsTimeout(const boost::system::error_code& error, const std::string& requestUUID)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    ApiLock lock(apiMutex);
    if (resetSettingsRequestUUID.empty() || requestUUID != resetSettingsRequestUUID)
        return;
    LOG4CXX_WARN(logger, "ResetSystemSettings timed out.");
    resetSettingsRequestUUID.clear();
    if (resetFinishedCallback) {
        LOG4CXX_DEBUG(logger, "Calling reset finished callback - status: -1");
        resetFinishedCallback(-1);
    }
}

}  // namespace kq
