// The plain status records (mute, fader, monitor source, AutoEQ mode, version texts,
// readiness) and the simple getters and setters.
#include <cstring>

#include <boost/make_shared.hpp>

#include "KQCompatImpl.h"
#include "KQPlaybackStatus.h"
#include "KQRecords.h"
#include "KQText.h"

namespace kq {

// Answers from the cache without asking the bus; -1 means no macro is selected.
int KQCompatImpl::getMacro()
{
    ApiLock lock(apiMutex);
    LOG4CXX_INFO(logger, "KQCompatImpl::getMacro: " << kqStatusControl.macroSelection);
    return kqStatusControl.macroSelection;
}

// Kept for callers of the interface: the number is logged, nothing is sent and the selection stays
// as it was.
void KQCompatImpl::setMacro(unsigned int macroId)
{
    ApiLock lock(apiMutex);
    LOG4CXX_WARN(logger, "Ignoring KQCompatImpl::setMacro: " << macroId << ". Use is deprecated.");
}

// The input is not stored separately but derived from the selected macro at each call, including
// the -1 for no macro.
kq_selected_input KQCompatImpl::getAudioInput()
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "KQCompatImpl::getAudioInput " << kqStatusControl.macroSelection);
    return getSelectedInput(kqStatusControl.macroSelection);
}

// True until the bus reports otherwise, because the cache starts muted.
bool KQCompatImpl::getMute()
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "KQCompatImpl::getMute: " << (kqStatusControl.mute ? 1 : 0));
    return kqStatusControl.mute;
}

// Only sends the request. getMute keeps its former answer until handleGlobalMuteMessage receives a
// record, so the cache shows what the bus reported and not what was asked for.
void KQCompatImpl::setMute(bool mute)
{
    ApiLock lock(apiMutex);
    LOG4CXX_INFO(logger, "KQCompatImpl::setMute: " << (mute ? 1 : 0));
    boost::shared_ptr<ipc::GlobalMuteMessage_10> record = zeroedRecord<ipc::GlobalMuteMessage_10>();
    record->mute = mute;
    sendRecord(record);
}

unsigned int KQCompatImpl::getFader()
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "KQCompatImpl::getFader: " << kqStatusControl.fader);
    return kqStatusControl.fader;
}

// Like setMute, this leaves the cache to the incoming record.
void KQCompatImpl::setFader(unsigned int fader)
{
    ApiLock lock(apiMutex);
    LOG4CXX_INFO(logger, "KQCompatImpl::setFader: " << fader);
    boost::shared_ptr<ipc::PostBChainGainMessage_10> record = zeroedRecord<ipc::PostBChainGainMessage_10>();
    record->gain = 0.0f;
    // The level travels in uigain, in tenths: 70 stands for 7.0. This is also the field that
    // handlePostBChainGainMessage reads back, while gain is sent as 0.
    record->uigain = fader;
    sendRecord(record);
}

unsigned int KQCompatImpl::getAudioDelay()
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "KQCompatImpl::getAudioDelay: " << kqStatusControl.audioDelay);
    return kqStatusControl.audioDelay;
}

void KQCompatImpl::setAudioContentType(kq_audio_content_type type)
{
    ApiLock lock(apiMutex);
    // Only the 5.1 type selects 5.1; other values, unknown ones included, select 7.1.
    const bool sevenOne = type != AUDIOCONTENTTYPE_51;
    LOG4CXX_INFO(logger, "KQCompatImpl::setAudioContentType: " << (sevenOne ? "7.1" : "5.1"));
    boost::shared_ptr<ipc::SetOutputChannelFormatMessage_10> record =
        zeroedRecord<ipc::SetOutputChannelFormatMessage_10>();
    record->inputFormat = sevenOne ? ipc::AES16INPUTFORMAT_7_1 : ipc::AES16INPUTFORMAT_5_1;
    sendRecord(record);
}

std::string KQCompatImpl::getMonitor()
{
    ApiLock lock(apiMutex);
    // Read through fieldText because a text that fills the whole field has no NUL at its end.
    const std::string text = fieldText(kqStatusControl.monitorSource.displayText);
    LOG4CXX_DEBUG(logger, "KQCompatImpl::getMonitor: " << text);
    return text;
}

// The host's QEL mode is the AutoEQ mode reported on the bus.
bool KQCompatImpl::getIsQELMode()
{
    ApiLock lock(apiMutex);
    LOG4CXX_INFO(logger, "KQCompatImpl::getIsQELMode: " << (kqStatusControl.autoEqMode ? 1 : 0));
    return kqStatusControl.autoEqMode;
}

// Returns the text last stored by handleVersionInfoSMSMessage; there is no callback for it, so the
// host has to ask.
std::string KQCompatImpl::getKQVersionForSMS()
{
    ApiLock lock(apiMutex);
    LOG4CXX_INFO(logger, "KQCompatImpl::getKQVersionForSMS: " << versionInfoSMS);
    return versionInfoSMS;
}

std::string KQCompatImpl::getKQVersionForSM()
{
    ApiLock lock(apiMutex);
    LOG4CXX_INFO(logger, "KQCompatImpl::getKQVersionForSM: " << versionInfoSM);
    return versionInfoSM;
}

// Needs both the room configuration and the initialised parameters, which arrive in separate
// records and in either order. The handlers for those records set the flags and do not clear them.
// setQvsAudioConfig calls this with the lock already held.
bool KQCompatImpl::isKQReady()
{
    ApiLock lock(apiMutex);
    const bool ready = kqStatusControl.isAEReady && kqStatusControl.isParamsReady;
    LOG4CXX_INFO(logger, "KQCompatImpl::isKQReady: " << (ready ? "ready" : "not ready"));
    LOG4CXX_DEBUG(logger, "KQCompatImpl::isKQReady - isAEReady: " << (kqStatusControl.isAEReady ? 1 : 0)
                                                                  << " isParamsReady: "
                                                                  << (kqStatusControl.isParamsReady ? 1 : 0));
    return ready;
}

// Stays empty unless the validator rejected the configuration of the latest restore request.
std::string KQCompatImpl::getVeltoConfigValidationResultReason()
{
    ApiLock lock(apiMutex);
    return restoreSettingsVeltoValidationReason;
}

// Stores the state before calling the host, so getMute called from within the callback already
// gives the new value. The callback runs for each record, also when nothing changed.
void KQCompatImpl::handleGlobalMuteMessage(boost::shared_ptr<const ipc::GlobalMuteMessage_10> msg)
{
    ApiLock lock(apiMutex);
    const unsigned int mute = msg->mute ? 1 : 0;
    LOG4CXX_DEBUG(logger, "Received Global Mute message: " << mute);
    kqStatusControl.mute = msg->mute;
    if (muteStatusCallback) {
        LOG4CXX_DEBUG(logger, "Calling mute status callback " << mute);
        muteStatusCallback(mute);
    }
}

void KQCompatImpl::handlePostBChainGainMessage(boost::shared_ptr<const ipc::PostBChainGainMessage_10> msg)
{
    ApiLock lock(apiMutex);
    // Divided by 10 for the log only: a uigain of 65 is logged as 6.5, while the cache and the
    // callback get 65.
    LOG4CXX_DEBUG(logger, "Received Global Fader message: " << msg->uigain / 10.0);
    kqStatusControl.fader = msg->uigain;
    if (faderStatusCallback) {
        LOG4CXX_DEBUG(logger, "Calling fader status callback " << msg->uigain / 10.0);
        faderStatusCallback(msg->uigain);
    }
}

void KQCompatImpl::handleMonitorSourceSelectionMessage(
    boost::shared_ptr<const ipc::MonitorSourceSelectionMessage_30> msg)
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "Received Monitor Source Selection Message. Using source: "
                              << static_cast<int>(msg->sourceType) << " loudspeaker index: " << msg->sourceIndex);
    // The whole record is copied, so getMonitor can take the text from it later.
    kqStatusControl.monitorSource = *msg;
    if (monitorStatusCallback) {
        LOG4CXX_DEBUG(logger, "Calling monitorStatusCallback");
        // The host receives a temporary copy that is freed when the callback returns; it must copy
        // the text to keep it.
        callWithText(monitorStatusCallback, fieldText(msg->displayText));
    }
}

// Follows the same pattern as mute: cache first, then a callback with 0 or 1 for each record
// received.
void KQCompatImpl::handleAutoEqModeMessage(boost::shared_ptr<const ipc::AutoEqModeMessage_10> msg)
{
    ApiLock lock(apiMutex);
    const unsigned int enable = msg->enable ? 1 : 0;
    LOG4CXX_DEBUG(logger, "Received Auto Eq Mode Message enable: " << enable);
    kqStatusControl.autoEqMode = msg->enable;
    if (qelModeStatusCallback) {
        LOG4CXX_DEBUG(logger, "Calling QEL mode status callback " << enable);
        qelModeStatusCallback(enable);
    }
}

void KQCompatImpl::handleVersionInfoSMSMessage(boost::shared_ptr<const ipc::VersionInfoSMSMessage_10> msg)
{
    ApiLock lock(apiMutex);
    versionInfoSMS = fieldText(msg->version);
    LOG4CXX_DEBUG(logger, "Received VersionInfoSMSMessage version: " << versionInfoSMS);
}

void KQCompatImpl::handleVersionInfoSMMessage(boost::shared_ptr<const ipc::VersionInfoSMMessage_10> msg)
{
    ApiLock lock(apiMutex);
    versionInfoSM = fieldText(msg->version);
    LOG4CXX_DEBUG(logger, "Received VersionInfoSMMessage version: " << versionInfoSM);
}

// The engine is ready once its room configuration has been seen; the content is not read.
void KQCompatImpl::handleRoomConfigMessage(boost::shared_ptr<const ipc::RoomConfigMessage_10>)
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "Received RoomConfigMessage");
    // Later room configurations stop here, so they cannot announce readiness a second time.
    if (kqStatusControl.isAEReady)
        return;
    LOG4CXX_DEBUG(logger, "KQStatuscontrol.isAEReady becomes true");
    kqStatusControl.isAEReady = true;
    // Whichever of the two conditions is met last makes the announcement. If the parameters are
    // not ready yet, handleSystemParametersMessage makes it.
    if (kqStatusControl.isParamsReady) {
        LOG4CXX_DEBUG(logger, "KQ is ready based on RoomConfigMessage");
        if (kqReadyCallback)
            kqReadyCallback(1);
    }
}

void KQCompatImpl::handleSystemParametersMessage(boost::shared_ptr<const ipc::SystemParametersMessage_10> msg)
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "Received SystemParametersMessage: " << ipc::getName<ipc::SystemParametersMessage_10>(msg)
                                                               << " status: " << static_cast<int>(msg->status));
    // Records with another status are ignored, and they do not take back a readiness already
    // reached. A repeated initialised record also ends here.
    if (msg->status != ipc::SYSTEMPARAMETERSSTATUSCODE_INITIALIZED || kqStatusControl.isParamsReady)
        return;
    LOG4CXX_DEBUG(logger, "KQStatuscontrol.isParamsReady becomes true");
    kqStatusControl.isParamsReady = true;
    // Counterpart of the check in handleRoomConfigMessage. As both handlers return early once
    // their own flag is set, the host gets the ready callback once at most.
    if (kqStatusControl.isAEReady) {
        LOG4CXX_DEBUG(logger, "KQ is ready based on SystemParametersMessage");
        if (kqReadyCallback)
            kqReadyCallback(1);
    }
}

}  // namespace kq
