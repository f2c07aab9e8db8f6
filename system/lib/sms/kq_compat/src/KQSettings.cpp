// Settings backup, restore and reset. The status records are received and the requests
// accepted; nothing is sent or awaited yet.
#include "KQCompatImpl.h"

namespace kq {

void KQCompatImpl::fireBackupKQSettings() {}

void KQCompatImpl::fireRestoreKQSettingsFromFile(std::string, bool, bool, bool, bool, bool, bool) {}

void KQCompatImpl::fireResetKQSettings(kq_audio_output_type, bool, bool, bool, bool, bool, bool) {}

void KQCompatImpl::handleBackupSystemSettingsStatusMessage(
    boost::shared_ptr<const ipc::BackupSystemSettingsStatusMessage_10>)
{
}

void KQCompatImpl::handleRestoreSystemSettingsStatusMessage(
    boost::shared_ptr<const ipc::RestoreSystemSettingsStatusMessage_10>)
{
}

void KQCompatImpl::handleResetSystemSettingsStatusMessage(
    boost::shared_ptr<const ipc::ResetSystemSettingsStatusMessage_10>)
{
}

void KQCompatImpl::handleVeltoConfigValidationMessage(
    boost::shared_ptr<const ipc::VeltoConfigValidationResultMessage_10>)
{
}

}  // namespace kq
