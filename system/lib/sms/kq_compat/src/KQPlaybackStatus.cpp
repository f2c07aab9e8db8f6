// Bitstream format, decode mode and immersive playback status.
#include "KQPlaybackStatus.h"

#include "KQCompatImpl.h"
#include "KQText.h"

namespace kq {

namespace {

// The mutex is recursive, so a callback that runs while a handler holds the lock can call a getter
// such as getBitstreamFormat on the same thread without deadlocking.
typedef boost::lock_guard<boost::recursive_mutex> ApiLock;

}  // namespace

// The tests run in order of precedence: immersive content first, then the fallback to PCM, and the
// audio type only when neither applies.
kq_bitstream_format calculateBitstreamFormat(int veltoStatus, bool streamIsVelto, int audioType)
{
    // The stream flag alone is enough. With the flag set and a status of PCM_WHEN_VELTO_EXPECTED
    // the result is BITSTREAM_TAVIX_VELTO, because this test comes before the reverted one.
    if (veltoStatus == ipc::VELTOCONTENTSTATUS_TAVIX_VELTO || streamIsVelto)
        return BITSTREAM_TAVIX_VELTO;
    if (veltoStatus == ipc::VELTOCONTENTSTATUS_PCM_WHEN_VELTO_EXPECTED)
        return BITSTREAM_TAVIX_VELTO_REVERTED_TO_PCM;
    switch (audioType) {
    case ipc::AUDIOTYPECODE_PCM: return BITSTREAM_PCM;
    case ipc::AUDIOTYPECODE_TAVIX_DIGITAL: return BITSTREAM_TAVIX_DIGITAL;
    case ipc::AUDIOTYPECODE_TAVIX_DIGITAL_PLUS: return BITSTREAM_TAVIX_DIGITAL_PLUS;
    case ipc::AUDIOTYPECODE_TAVIX_E: return BITSTREAM_TAVIX_E;
    case ipc::AUDIOTYPECODE_TAVIX_KORVEX: return BITSTREAM_TAVIX_KORVEX;
    case ipc::AUDIOTYPECODE_TAVIX_ZQT: return BITSTREAM_TAVIX_ZQT;
    default: return BITSTREAM_NA;
    }
}

std::string calculateDecodeMode(int veltoStatus, bool streamIsVelto, int fullRangeChannels, int lfeChannels)
{
    // Channel counts are ignored for immersive content and also for its PCM fallback, so 5 and 1
    // give "n/a" here rather than "5.1".
    if (veltoStatus == ipc::VELTOCONTENTSTATUS_TAVIX_VELTO ||
        veltoStatus == ipc::VELTOCONTENTSTATUS_PCM_WHEN_VELTO_EXPECTED || streamIsVelto)
        return "n/a";
    // Both counts must be zero. With 0 full range channels and 1 LFE channel the text is still
    // built, as "0.1".
    if (fullRangeChannels == 0 && lfeChannels == 0)
        return "n/a";
    return std::to_string(fullRangeChannels) + "." + std::to_string(lfeChannels);
}

std::string getPCMReversionString(int reason)
{
    switch (reason) {
    case ipc::PCMREVERSIONREASON_NO_VELTO_FRAMES: return "Tavix Velto audio not available";
    case ipc::PCMREVERSIONREASON_DECRYPTION_FAILED: return "Decryption failed";
    case ipc::PCMREVERSIONREASON_CORRUPT_CONTENT: return "Corrupt content";
    case ipc::PCMREVERSIONREASON_71_RENDERING_DISABLED:
        return "Tavix Velto rendering to 7.1 is not available for this DCP";
    // An unlisted reason gives an empty text, which the playing status callback still receives
    // along with its status.
    default: return std::string();
    }
}

// Only the status counts here, not the stream flag. With the flag set and any status other than
// the two listed, this gives PCM while calculateBitstreamFormat gives BITSTREAM_TAVIX_VELTO.
kq_tavix_velto_playback_status getTavixVeltoPlaybackStatus(int veltoStatus)
{
    switch (veltoStatus) {
    case ipc::VELTOCONTENTSTATUS_TAVIX_VELTO: return TAVIX_VELTO;
    case ipc::VELTOCONTENTSTATUS_PCM_WHEN_VELTO_EXPECTED: return PCM_WHEN_TAVIX_VELTO_EXPECTED;
    default: return PCM;
    }
}

kq_selected_input getSelectedInput(int macroIndex)
{
    // The macro index doubles as the enum value, so the cast is valid only inside this range. A
    // negative index or one above SELECTED_INPUT_MIC selects no input.
    if (macroIndex >= SELECTED_INPUT_DCP && macroIndex <= SELECTED_INPUT_MIC)
        return static_cast<kq_selected_input>(macroIndex);
    return SELECTED_INPUT_NONE;
}

kq_bitstream_format KQCompatImpl::getBitstreamFormat()
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "KQCompatImpl::getBitstreamFormat");
    // The format is worked out from the stored messages at each call and not cached, so it agrees
    // with what the callback reports for the same state.
    return calculateBitstreamFormat(kqStatusControl.vlPlayingStatus.status, kqStatusControl.chanConfigStatus.isVelto,
                                    kqStatusControl.audioTypeStatus.audioType);
}

std::string KQCompatImpl::getDecodeMode()
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "KQCompatImpl::getDecodeMode");
    const ipc::ChanConfigMessage_10& chan = kqStatusControl.chanConfigStatus;
    return calculateDecodeMode(kqStatusControl.vlPlayingStatus.status, chan.isVelto, chan.nonLfeChanCount,
                               chan.lfeChanCount);
}

kq_tavix_velto_playback_status KQCompatImpl::getTavixVeltoPlayingStatus()
{
    ApiLock lock(apiMutex);
    const int status = kqStatusControl.vlPlayingStatus.status;
    LOG4CXX_INFO(logger, "KQCompatImpl::getTavixVeltoPlayingStatus status: " << status);
    return getTavixVeltoPlaybackStatus(status);
}

std::string KQCompatImpl::getPCMReversionReason()
{
    ApiLock lock(apiMutex);
    const int reason = kqStatusControl.vlPlayingStatus.reversionReason;
    LOG4CXX_INFO(logger, "KQCompatImpl::getPCMReversionReason: " << reason);
    return getPCMReversionString(reason);
}

// Takes no lock itself: the caller must hold apiMutex and have stored the new message first.
// Nothing is compared with the previous result, so callbacks that are set run even when their
// value has not changed.
void KQCompatImpl::invokeBitstreamAndDecodeModeCallbacks()
{
    if (bitstreamFormatStatusCallback) {
        LOG4CXX_DEBUG(logger, "Calling bitstreamFormatStatusCallback");
        bitstreamFormatStatusCallback(calculateBitstreamFormat(kqStatusControl.vlPlayingStatus.status,
                                                               kqStatusControl.chanConfigStatus.isVelto,
                                                               kqStatusControl.audioTypeStatus.audioType));
    }
    if (decodeModeStatusCallback) {
        LOG4CXX_DEBUG(logger, "Calling decodeModeStatusCallback");
        const ipc::ChanConfigMessage_10& chan = kqStatusControl.chanConfigStatus;
        callWithText(decodeModeStatusCallback, calculateDecodeMode(kqStatusControl.vlPlayingStatus.status,
                                                                   chan.isVelto, chan.nonLfeChanCount,
                                                                   chan.lfeChanCount));
    }
}

void KQCompatImpl::handleVeltoContentMessage(boost::shared_ptr<const ipc::VeltoContentMessage_10> msg)
{
    ApiLock lock(apiMutex);
    const int status = msg->status;
    const int reason = msg->reversionReason;
    LOG4CXX_DEBUG(logger, "Received Velto Content Message status: " << status);
    // Stored before any callback runs, so a getter called from inside a callback already sees the
    // new status.
    kqStatusControl.vlPlayingStatus = *msg;
    if (tavixVeltoPlayingStatusCallback) {
        LOG4CXX_DEBUG(logger, "Calling Tavix Velto playing status callback - status: "
                                  << status << ", reversion reason: " << reason);
        callWithText(tavixVeltoPlayingStatusCallback, getPCMReversionString(reason),
                     getTavixVeltoPlaybackStatus(status));
    }
    // The status feeds both the format and the decode mode, so these callbacks follow the playing
    // status one.
    invokeBitstreamAndDecodeModeCallbacks();
}

void KQCompatImpl::handleAudioTypeMessage(boost::shared_ptr<const ipc::AudioTypeMessage_10> msg)
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "Received Audio Type message: " << static_cast<int>(msg->audioType));
    kqStatusControl.audioTypeStatus.audioType = msg->audioType;
    // The decode mode does not depend on the audio type, so its callback repeats the same text
    // here.
    invokeBitstreamAndDecodeModeCallbacks();
}

void KQCompatImpl::handleChanConfigMessage(boost::shared_ptr<const ipc::ChanConfigMessage_10> msg)
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "Received chan config status: isVelto: " << (msg->isVelto ? 1 : 0) << ", decode mode: "
                                                                   << msg->nonLfeChanCount << "."
                                                                   << msg->lfeChanCount);
    // All three fields are set before the callbacks. Counts 6 and 1 without the flag can report
    // "6.1", while the flag turns the text into "n/a" and the format into BITSTREAM_TAVIX_VELTO.
    kqStatusControl.chanConfigStatus.nonLfeChanCount = msg->nonLfeChanCount;
    kqStatusControl.chanConfigStatus.lfeChanCount = msg->lfeChanCount;
    kqStatusControl.chanConfigStatus.isVelto = msg->isVelto;
    invokeBitstreamAndDecodeModeCallbacks();
}

}  // namespace kq
