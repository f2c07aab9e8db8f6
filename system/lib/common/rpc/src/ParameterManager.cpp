/*
 * Keeps a mutex-guarded copy of device settings taken from bus messages, and sends messages that
 * ask for those settings to change. Handlers registered in the constructor update the copy, and
 * many of them then fire the listener waiting on that parameter. Setters check their input, store
 * the caller's listener, then send a record. Apart from the gain, the copy changes only when a
 * message comes in, so getters show the old value until then. Listeners fire once and run with the
 * mutex released, and storing one before its record is sent keeps a quick answer from being
 * missed.
 */
#include "rpc/ParameterManager.h"

#include <cstring>
#include <sstream>

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include "ipc/FieldText.h"

namespace rpc {

namespace {

// boost::mutex is not recursive, so code holding a Lock must not call a method that takes one
// itself, such as storeListener, notifyAndClearParameterListeners or a getter. This is why many
// methods below confine the Lock to an inner block.
typedef boost::lock_guard<boost::mutex> Lock;

using ipc::fieldText;

// The four bytes of an address as stored, first byte first.
std::string dotted(uint32_t address)
{
    unsigned char b[4];
    std::memcpy(b, &address, 4);
    std::ostringstream out;
    // The unsigned conversion makes the stream print numbers; an unsigned char would be written as
    // a raw character.
    out << unsigned(b[0]) << '.' << unsigned(b[1]) << '.' << unsigned(b[2]) << '.' << unsigned(b[3]);
    return out.str();
}

// Guards each use of a caller's or a selection message's number as an index into macros. The
// 64-bit parameter holds both int and uint32_t values unchanged, so 4294967295 stays large and
// fails the upper bound, and -1 fails the lower one.
bool isMacroNumber(int64_t index)
{
    return index >= 0 && index < ParameterManager::MACRO_COUNT;
}

}  // namespace

// ------------------------------------------------------------------------ handlers

template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::PostBChainGainMessage_10> msg)
{
    // Logged before the mutex is taken, which keeps the locked block down to the assignment.
    LOG4CXX_INFO(logger, "Message received: PostBChainGainMessage -- gain: " << msg->uigain);
    {
        Lock lock(mutex);
        globalGain = static_cast<int>(msg->uigain);
    }
    // Must come after the locked block: the call takes the same mutex, and a listener that reads
    // the gain has to find the new value already stored.
    notifyAndClearParameterListeners(RPC_PARAMETER_GLOBAL_GAIN);
}

// This is where the cached mute state changes; setGlobalMute only sends a request and leaves
// globalMute as it was.
template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::GlobalMuteMessage_10> msg)
{
    LOG4CXX_INFO(logger, "Message received: GlobalMuteMessage -- mute: " << (msg->mute ? 1 : 0));
    {
        Lock lock(mutex);
        globalMute = msg->mute;
    }
    notifyAndClearParameterListeners(RPC_PARAMETER_GLOBAL_MUTE);
}

// Replaces the initial -1 with the index received. The value is stored as it comes, since the 0 to
// 63 check is made in setEQSpeakerFeed for outgoing requests only.
template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::EQSpeakerFeedMessage_10> msg)
{
    {
        Lock lock(mutex);
        speakerIndex = static_cast<int>(msg->speakerIndex);
    }
    notifyAndClearParameterListeners(RPC_PARAMETER_EQ_SPEAKER_FEED);
}

// Replaces the whole test signal routing under one lock, so that no single getter call sees a
// half-built speaker set. Two getter calls in a row can still fall on either side of an update.
template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::TestSignalOutputMessage_10> msg)
{
    LOG4CXX_INFO(logger, "Message received: TestSignalOutputMessage -- outputMode: "
                             << static_cast<int>(msg->outputMode) << " array: " << static_cast<int>(msg->arrayIds[0])
                             << " objectPath: " << static_cast<int>(msg->objectPath));
    {
        Lock lock(mutex);
        // Cleared for each message, because the set describes only the latest one. In array or
        // object mode it therefore stays empty, even if speakers were chosen before.
        speakersReceivingTestSignal.clear();
        testSignalOutputMode = msg->outputMode;
        // Only the first array slot is kept, the same slot that setTestSignalOutputToArray fills.
        speakerArrayReceivingTestSignal = msg->arrayIds[0];
        objectPath = msg->objectPath;
        // Turns the 64 per-speaker flags into a set of indices: with flags 2 and 5 nonzero and the
        // rest zero, the set becomes {2, 5}. The flags are ignored in the other modes.
        if (msg->outputMode == ipc::TESTSIGNALOUTPUTMODE_SPEAKER)
            for (unsigned int i = 0; i < 64; ++i)
                if (msg->isEnabledForSpeakerIndex[i] != 0)
                    speakersReceivingTestSignal.insert(i);
    }
    notifyAndClearParameterListeners(RPC_PARAMETER_TEST_SIGNAL_OUTPUT);
}

// The on/off state and the signal type travel in one message and are stored together, so one
// listener parameter covers both.
template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::TestSignalModeMessage_10> msg)
{
    LOG4CXX_INFO(logger, "Message received: TestSignalModeMessage -- enableTestSignal: "
                             << (msg->enableTestSignal ? 1 : 0) << " type: " << static_cast<int>(msg->testSignal));
    {
        Lock lock(mutex);
        isTestSignalEnabled = msg->enableTestSignal;
        testSignalType = msg->testSignal;
    }
    notifyAndClearParameterListeners(RPC_PARAMETER_TEST_SIGNAL_MODE);
}

// Overwrites the initial value of true, which getters report until the first such message arrives.
template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::BassManagementSettingsMessage_10> msg)
{
    LOG4CXX_INFO(logger, "Message received: BassManagementSettingsMessage -- enable: " << (msg->enable ? 1 : 0));
    {
        Lock lock(mutex);
        _isBassManagementEnabled = msg->enable;
    }
    notifyAndClearParameterListeners(RPC_PARAMETER_ENABLE_BASS_MANAGEMENT);
}

template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::GlobalEqSettingsMessage_10> msg)
{
    LOG4CXX_INFO(logger, "Message received: GlobalEqSettingsMessage -- enable: " << (msg->enable ? 1 : 0));
    {
        Lock lock(mutex);
        _isGlobalEqEnabled = msg->enable;
    }
    notifyAndClearParameterListeners(RPC_PARAMETER_ENABLE_GLOBAL_EQ);
}

// Stores one interface's settings. The listener key is shared by both interfaces, so a message for
// either one releases a listener that setIPSettings stored for the other.
template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::NetworkSettingsMessage_20> msg)
{
    const int index = msg->interfaceIndex;
    // Only 0 and 1 are used as slots in ipSettings. Any other index is dropped here, before it can
    // reach the array, and no listener is notified.
    if (index != 0 && index != 1)
        return;
    {
        Lock lock(mutex);
        ipSettings[index] = msg->interfaceData;
    }
    LOG4CXX_INFO(logger, "NetworkSettingsMessage received:" << interfaceText(index, msg->interfaceData));
    notifyAndClearParameterListeners(RPC_PARAMETER_IPSETTINGS);
}

// Fills the table that name and preset lookups search. No listener is notified, and neither
// globalMacro nor macroPresetIndex is recomputed, even when the configuration belongs to the
// selected macro.
template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::MacroConfigurationMessage_50> msg)
{
    LOG4CXX_DEBUG(logger, "Message received: MacroConfigurationMessage -- macro index: "
                              << msg->macroIndex << " name: " << fieldText(msg->name));
    // MACRO_COUNT is converted to unsigned to match the message field, so this single comparison
    // covers every bad index.
    if (msg->macroIndex >= static_cast<uint32_t>(MACRO_COUNT))
        return;
    Lock lock(mutex);
    // Keeps a reference to the received record instead of copying it. A later configuration
    // replaces the pointer and not the contents, so a pointer already handed out by getMacro goes
    // on showing the record it was given.
    macros[msg->macroIndex] = msg;
}

// Records the selection, and reports it to a listener only if that macro's configuration is
// already known. Otherwise the listener stays pending until a later selection message names a
// known macro, or until another macro request replaces it.
template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::MacroSelectionMessage_10> msg)
{
    LOG4CXX_INFO(logger, "Message received: MacroSelectionMessage -- macro index: " << msg->macroIndex);
    bool complete = false;
    {
        Lock lock(mutex);
        // Stored without a range check, so globalMacro can name a macro with no configuration.
        // Code that indexes macros with it has to test both the range and the pointer, as
        // getGlobalMacroName does.
        globalMacro = msg->macroIndex;
        if (isMacroNumber(msg->macroIndex) && macros[msg->macroIndex]) {
            // The preset is derived from the selected macro's button assignment. If no
            // configuration is known, the preset of the previous selection remains.
            macroPresetIndex = static_cast<int>(macros[msg->macroIndex]->buttonAssignment);
            complete = true;
        }
    }
    // The decision is carried out of the block in a local, because the notification can only be
    // made once the mutex is released.
    if (complete)
        notifyAndClearParameterListeners(RPC_PARAMETER_GLOBAL_MACRO);
}

// Like the other handlers below that end with a Lock and assignments, this one only refreshes the
// copy for the getters; there is no listener to notify. The lock can then simply last until the
// function returns.
template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::AcmodMessage_20> msg)
{
    LOG4CXX_DEBUG(logger, "Message received: AcmodMessage -- acmod: " << static_cast<int>(msg->acmod));
    Lock lock(mutex);
    acmod = static_cast<unsigned char>(msg->acmod);
}

template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::AudioTypeMessage_10> msg)
{
    LOG4CXX_DEBUG(logger, "Message received: AudioTypeMessage -- audioType: " << static_cast<int>(msg->audioType));
    Lock lock(mutex);
    audioType = static_cast<unsigned int>(msg->audioType);
}

// Both channel counts and the flag come from one message and change under one lock.
template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::ChanConfigMessage_10> msg)
{
    LOG4CXX_DEBUG(logger, "Message received: ChanConfigMessage -- nonLfeChanCount: "
                              << msg->nonLfeChanCount << " lfeChanCount: " << msg->lfeChanCount
                              << " isVelto: " << (msg->isVelto ? 1 : 0));
    Lock lock(mutex);
    nonLfeChannelCount = static_cast<unsigned int>(msg->nonLfeChanCount);
    lfeChannelCount = static_cast<unsigned int>(msg->lfeChanCount);
    isConsumerVelto = msg->isVelto;
}

template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::VeltoContentMessage_10> msg)
{
    LOG4CXX_DEBUG(logger, "Message received: VeltoContentMessage -- status: " << static_cast<int>(msg->status));
    Lock lock(mutex);
    veltoContentStatus = msg->status;
}

template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::VeltoConfigInfoMessage_10> msg)
{
    // The text fields are converted to strings before locking, so the conversions and the logging
    // do not hold up other threads. The lock then covers only the three assignments.
    const std::string uuid = fieldText(msg->uuid);
    const std::string name = fieldText(msg->name);
    const std::string modified = fieldText(msg->lastModifiedDateTime);
    LOG4CXX_DEBUG(logger, "Message received: VeltoConfigInfoMessage -- uuid: " << uuid << " name: " << name
                                                                               << " lastModifiedDateTime: " << modified);
    Lock lock(mutex);
    configUuid = uuid;
    configName = name;
    configLastModifiedDateTime = modified;
}

template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::HostnameMessage_10> msg)
{
    const std::string name = fieldText(msg->hostname);
    LOG4CXX_INFO(logger, "Message received: HostnameMessage -- hostname: " << name);
    Lock lock(mutex);
    hostname = name;
}

// Replaces the three kUnknownValue placeholders together, so version and dates from different
// messages are not mixed within the stored state.
template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::SoftwareStatusMessage_10> msg)
{
    const std::string version = fieldText(msg->version);
    const std::string issueDate = fieldText(msg->issueDate);
    const std::string installDate = fieldText(msg->installDate);
    LOG4CXX_INFO(logger, "Message received: SoftwareStatusMessage -- version: "
                             << version << " issueDate: " << issueDate << " installDate: " << installDate);
    Lock lock(mutex);
    softwareVersion = version;
    softwareIssueDate = issueDate;
    softwareInstallDate = installDate;
}

template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::AutoEqModeMessage_10> msg)
{
    // Messages in any other direction, such as requests, do not describe the resulting state and
    // must not change the stored flag.
    if (msg->direction != ipc::MESSAGEDIRECTION_RESPONSE)
        return;
    Lock lock(mutex);
    // The comparison needs the old flag, so it has to come before the assignment and under the
    // same lock. A change is logged at info level, a repeat of the known state only at debug
    // level.
    if (msg->enable != _isAutoEqModeEnabled)
        LOG4CXX_INFO(logger, "Message received: AutoEqModeMessage - response -- enable: " << (msg->enable ? 1 : 0));
    else
        LOG4CXX_DEBUG(logger, "Message received: AutoEqModeMessage - response -- enable: " << (msg->enable ? 1 : 0));
    _isAutoEqModeEnabled = msg->enable;
}

template <>
void ParameterManager::handleMessage(boost::shared_ptr<const ipc::ForcePcmControlMessage_10> msg)
{
    LOG4CXX_INFO(logger, "Message received: ForcePcmControlMessage - response -- forcePCM: " << (msg->forcePCM ? 1 : 0));
    Lock lock(mutex);
    _isForcePcmControlEnabled = msg->forcePCM;
}

// ------------------------------------------------------------------------ life

ParameterManager::ParameterManager(ipc::MessageManager* messageManager)
    : messageManager(messageManager),
      globalMute(false),
      globalGain(70),
      globalMacro(1),
      macroPresetIndex(ipc::FPBUTTONASSIGNMENT_NONE),
      speakerIndex(-1),
      testSignalType(ipc::TESTSIGNALTYPE_PINK_NOISE),
      objectPath(ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSCONTINUOUS),
      isTestSignalEnabled(false),
      _isBassManagementEnabled(true),
      _isGlobalEqEnabled(true),
      acmod(0),
      audioType(0),
      nonLfeChannelCount(0),
      lfeChannelCount(0),
      isConsumerVelto(false),
      testSignalOutputMode(ipc::TESTSIGNALOUTPUTMODE_SPEAKER),
      speakerArrayReceivingTestSignal(ipc::SPEAKERARRAYID_NOT_USED),
      veltoContentStatus(ipc::VELTOCONTENTSTATUS_PCM),
      hostname(kUnknownValue),
      softwareVersion(kUnknownValue),
      softwareIssueDate(kUnknownValue),
      softwareInstallDate(kUnknownValue),
      _isAutoEqModeEnabled(false),
      _isForcePcmControlEnabled(false),
      logger(log4cxx::Logger::getLogger("rpc.ParameterManager"))
{
    // With all bytes zero, getIPSettings called before any network message describes a static
    // interface whose address, netmask and gateway are all 0.0.0.0.
    std::memset(static_cast<void*>(ipSettings), 0, sizeof(ipSettings));

    // The pointer is dereferenced without a check, so it must not be null. The setters go on using
    // it through sendRecord, so the manager also has to remain usable for as long as they are
    // called.
    ipc::MessageManager& m = *messageManager;
    // Registration comes last in the constructor because it hands out this: a message delivered
    // right afterwards already finds the fields and ipSettings initialised. A new message type
    // needs both a handleMessage specialisation, declared before this use, and a line here.
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::PostBChainGainMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::GlobalMuteMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::EQSpeakerFeedMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::TestSignalOutputMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::TestSignalModeMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::BassManagementSettingsMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::GlobalEqSettingsMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::NetworkSettingsMessage_20>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::MacroConfigurationMessage_50>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::MacroSelectionMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::AcmodMessage_20>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::AudioTypeMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::ChanConfigMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::VeltoContentMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::VeltoConfigInfoMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::HostnameMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::SoftwareStatusMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::AutoEqModeMessage_10>, true);
    m.registerMessageCallback(this, &ParameterManager::handleMessage<ipc::ForcePcmControlMessage_10>, true);
}

ParameterManager::~ParameterManager() = default;

// Takes the parameter's listener out of the map and calls it, so each stored listener runs at most
// once. With nothing pending it returns silently, which is the usual case for changes that did not
// start from a setter here.
void ParameterManager::notifyAndClearParameterListeners(const std::string& parameter)
{
    Listener listener;
    {
        Lock lock(mutex);
        ParameterToNotifiersMap::iterator found = parameterToNotifiersMap.find(parameter);
        if (found == parameterToNotifiersMap.end())
            return;
        // The listener is moved out and its entry erased before the call. A listener that calls a
        // setter for the same parameter therefore registers a fresh entry, which is not erased
        // afterwards.
        listener.swap(found->second);
        parameterToNotifiersMap.erase(found);
    }
    // Runs with the mutex released, on the thread that delivered the message. Called under the
    // lock, a listener using any getter would deadlock.
    if (listener)
        listener();
}

// ------------------------------------------------------------------------ getters

bool ParameterManager::getGlobalMute() const { Lock lock(mutex); return globalMute; }
// The one value here that setters also write: after setGlobalGain or setFaderDelta has returned,
// it can show the requested gain before any message confirms it.
int ParameterManager::getGlobalGain() const { Lock lock(mutex); return globalGain; }
// Returns the last number received, or the initial 1, whether or not that macro's configuration is
// known.
int ParameterManager::getGlobalMacro() const { Lock lock(mutex); return globalMacro; }
// Computed only when a selection message arrives, so it stays at its previous value while the
// selected macro has no known configuration.
int ParameterManager::getMacroPreset() const { Lock lock(mutex); return macroPresetIndex; }

// Returns an empty string when the selected number is out of range or its configuration has not
// arrived.
std::string ParameterManager::getGlobalMacroName() const
{
    Lock lock(mutex);
    if (!isMacroNumber(globalMacro) || !macros[globalMacro])
        return std::string();
    return fieldText(macros[globalMacro]->name);
}

// Gives a null pointer both for a number out of range and for a macro without a configuration, so
// callers must test the result before using it.
ParameterManager::MacroPtr ParameterManager::getMacro(int macroIndex) const
{
    Lock lock(mutex);
    return isMacroNumber(macroIndex) ? macros[macroIndex] : MacroPtr();
}

int ParameterManager::getEQSpeakerFeed() const { Lock lock(mutex); return speakerIndex; }
ipc::TestSignalOutputMode ParameterManager::getTestSignalOutputMode() const { Lock lock(mutex); return testSignalOutputMode; }
ParameterManager::SpeakerIndexSet ParameterManager::getTestSignalOutputSpeakers() const { Lock lock(mutex); return speakersReceivingTestSignal; }
ipc::SpeakerArrayId ParameterManager::getTestSignalOutputArray() const { Lock lock(mutex); return speakerArrayReceivingTestSignal; }
ipc::TestSignalObjectPath ParameterManager::getTestSignalObjectPath() const { Lock lock(mutex); return objectPath; }
ipc::TestSignalType ParameterManager::getTestSignalType() const { Lock lock(mutex); return testSignalType; }
bool ParameterManager::getTestSignalEnabled() const { Lock lock(mutex); return isTestSignalEnabled; }
bool ParameterManager::isBassManagementEnabled() const { Lock lock(mutex); return _isBassManagementEnabled; }
bool ParameterManager::isGlobalEqEnabled() const { Lock lock(mutex); return _isGlobalEqEnabled; }

// Returns an empty string for an index other than 0 or 1. The settings are copied under the lock
// and formatted after it is released.
std::string ParameterManager::getIPSettings(int ethIndex) const
{
    if (ethIndex != 0 && ethIndex != 1)
        return std::string();
    ipc::NetworkInterface_10 interface;
    {
        Lock lock(mutex);
        interface = ipSettings[ethIndex];
    }
    return interfaceText(ethIndex, interface);
}

unsigned char ParameterManager::getAcmod() const { Lock lock(mutex); return acmod; }
unsigned int ParameterManager::getNonLfeChannelCount() const { Lock lock(mutex); return nonLfeChannelCount; }
unsigned int ParameterManager::getLfeChannelCount() const { Lock lock(mutex); return lfeChannelCount; }
bool ParameterManager::getIsConsumerVelto() const { Lock lock(mutex); return isConsumerVelto; }
unsigned int ParameterManager::getAudioType() const { Lock lock(mutex); return audioType; }
ipc::VeltoContentStatus ParameterManager::getVeltoContentStatus() const { Lock lock(mutex); return veltoContentStatus; }
// The three configuration strings are empty until the first VeltoConfigInfoMessage arrives, unlike
// the hostname and software values, which start as kUnknownValue.
std::string ParameterManager::getVeltoConfigUuid() const { Lock lock(mutex); return configUuid; }
std::string ParameterManager::getVeltoConfigName() const { Lock lock(mutex); return configName; }
std::string ParameterManager::getVeltoConfigLastModifiedDateTime() const { Lock lock(mutex); return configLastModifiedDateTime; }
std::string ParameterManager::getHostname() const { Lock lock(mutex); return hostname; }
std::string ParameterManager::getSoftwareVersion() const { Lock lock(mutex); return softwareVersion; }
std::string ParameterManager::getSoftwareIssueDate() const { Lock lock(mutex); return softwareIssueDate; }
std::string ParameterManager::getSoftwareInstallDate() const { Lock lock(mutex); return softwareInstallDate; }
bool ParameterManager::isAutoEqModeEnabled() const { Lock lock(mutex); return _isAutoEqModeEnabled; }
bool ParameterManager::isForcePcmControlEnabled() const { Lock lock(mutex); return _isForcePcmControlEnabled; }

// Uses no object state, so it needs no lock, and serves both the log line and getIPSettings. Index
// 0 selects the first label and anything else the second, which relies on callers having checked
// the index.
std::string ParameterManager::interfaceText(int ethIndex, const ipc::NetworkInterface_10& interface)
{
    std::string text = ethIndex == 0 ? "Command Port " : "Tavix Velto Input Port ";
    // With DHCP on, the stored addresses are left out of the text.
    if (interface.dhcp)
        return text + "dhcp";
    return text + "static" + " ip address: " + dotted(interface.ipaddress) + " netmask: " + dotted(interface.netmask) +
           " gateway: " + dotted(interface.gateway);
}

// ------------------------------------------------------------------------ setters

void ParameterManager::storeListener(const char* parameter, const Listener& listener, ListenerRule rule)
{
    // An empty listener means the caller wants no notification. Returning here also keeps a
    // listener already waiting, even under REPLACE_PENDING.
    if (!listener)
        return;
    Lock lock(mutex);
    // The map holds one listener per parameter. Assignment lets the newest caller win, while
    // insert leaves an existing entry alone: if setGlobalMute is called twice before a mute
    // message arrives, the first listener is kept and the second is not stored.
    if (rule == REPLACE_PENDING)
        parameterToNotifiersMap[parameter] = listener;
    else
        parameterToNotifiersMap.insert(ParameterToNotifiersMap::value_type(parameter, listener));
}

template <typename T>
void ParameterManager::sendRecord(const boost::shared_ptr<T>& record)
{
    // Every setter sends through this call, with the same throttle behaviour and without holding
    // the mutex.
    messageManager->send(record, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
}

void ParameterManager::setGlobalGain(int newGain, Listener notifyOnUpdate)
{
    // A gain outside 0 to 100 is not sent. The listener is called at once, on the caller's thread,
    // so that a caller waiting for it is not left hanging; 101 therefore notifies immediately and
    // leaves the gain unchanged.
    if (newGain < 0 || newGain > 100) {
        if (notifyOnUpdate)
            notifyOnUpdate();
        return;
    }
    storeListener(RPC_PARAMETER_GLOBAL_GAIN, notifyOnUpdate, KEEP_PENDING);
    LOG4CXX_INFO(logger, "setGlobalGain: " << newGain);
    boost::shared_ptr<ipc::PostBChainGainMessage_10> record = boost::make_shared<ipc::PostBChainGainMessage_10>();
    record->uigain = static_cast<uint32_t>(newGain);
    sendRecord(record);
    // The gain is stored without waiting for a message, so that setFaderDelta can build on it.
    // From 70, two steps of +5 in a row request 75 and then 80, even if nothing has come back in
    // between.
    Lock lock(mutex);
    globalGain = newGain;
}

// Turns a relative step into an absolute gain, since the message carries only absolute values.
void ParameterManager::setFaderDelta(int delta, Listener notifyOnUpdate)
{
    int newGain;
    {
        Lock lock(mutex);
        newGain = globalGain + delta;
    }
    // Results beyond the ends are clamped, where setGlobalGain would refuse them: 95 with a delta
    // of +10 gives 105 and is sent as 100. A message goes out even if the clamped gain equals the
    // current one.
    if (newGain < 0)
        newGain = 0;
    if (newGain > 100)
        newGain = 100;
    storeListener(RPC_PARAMETER_GLOBAL_GAIN, notifyOnUpdate, KEEP_PENDING);
    LOG4CXX_INFO(logger, "setFaderDelta: delta=" << delta << "; new gain = " << newGain);
    boost::shared_ptr<ipc::PostBChainGainMessage_10> record = boost::make_shared<ipc::PostBChainGainMessage_10>();
    record->uigain = static_cast<uint32_t>(newGain);
    sendRecord(record);
    Lock lock(mutex);
    globalGain = newGain;
}

// Selects by number. An unknown macro is no error here: the request is sent, but the listener then
// waits as described at the MacroSelectionMessage handler.
void ParameterManager::setGlobalMacro(int newMacro, Listener notifyOnUpdate)
{
    if (newMacro < 0 || newMacro > 99) {
        if (notifyOnUpdate)
            notifyOnUpdate();
        return;
    }
    // A newer macro request takes over the pending slot, so the listener of the earlier one is
    // dropped without being called.
    storeListener(RPC_PARAMETER_GLOBAL_MACRO, notifyOnUpdate, REPLACE_PENDING);
    LOG4CXX_INFO(logger, "setGlobalMacro: " << newMacro);
    boost::shared_ptr<ipc::MacroSelectionMessage_10> record = boost::make_shared<ipc::MacroSelectionMessage_10>();
    record->macroIndex = newMacro;
    sendRecord(record);
}

// The caller must hold the mutex, because macros is read without locking here. Returns -1 if
// nothing matches; if several macros share a name, the lowest index wins.
int ParameterManager::findMacroByName(const std::string& name) const
{
    for (int i = 0; i < MACRO_COUNT; ++i)
        if (macros[i] && fieldText(macros[i]->name) == name)
            return i;
    return -1;
}

// Needs the mutex held by the caller, like findMacroByName, and returns the lowest matching index
// or -1. Slots without a configuration are skipped.
int ParameterManager::findMacroByPreset(int presetIndex) const
{
    for (int i = 0; i < MACRO_COUNT; ++i)
        if (macros[i] && static_cast<int>(macros[i]->buttonAssignment) == presetIndex)
            return i;
    return -1;
}

void ParameterManager::setGlobalMacro(const std::string& newMacroName, Listener notifyOnUpdate)
{
    int macro;
    {
        // The lock covers just the search, as storeListener below takes the same mutex.
        Lock lock(mutex);
        macro = findMacroByName(newMacroName);
    }
    if (macro < 0) {
        LOG4CXX_INFO(logger, "setGlobalMacro received unknown macro name: " << newMacroName);
        // Thrown before storeListener, so an unknown name sends nothing, neither stores nor calls
        // the listener, and leaves a pending one in place.
        throw UnknownMacroException();
    }
    storeListener(RPC_PARAMETER_GLOBAL_MACRO, notifyOnUpdate, REPLACE_PENDING);
    LOG4CXX_INFO(logger, "setGlobalMacro: " << macro);
    boost::shared_ptr<ipc::MacroSelectionMessage_10> record = boost::make_shared<ipc::MacroSelectionMessage_10>();
    record->macroIndex = macro;
    sendRecord(record);
}

// Selects the macro assigned to a front-panel button. A preset outside 1 to
// kProgrammableMacroCount just calls the listener, while one in range that no known macro uses
// throws UnknownMacroException.
void ParameterManager::setMacroPreset(int newPresetIndex, Listener notifyOnUpdate)
{
    LOG4CXX_INFO(logger, "setMacroPreset: " << newPresetIndex);
    if (newPresetIndex < 1 || newPresetIndex > kProgrammableMacroCount) {
        if (notifyOnUpdate)
            notifyOnUpdate();
        return;
    }
    int macro;
    {
        Lock lock(mutex);
        macro = findMacroByPreset(newPresetIndex);
    }
    if (macro < 0) {
        LOG4CXX_INFO(logger, "setMacroPreset received preset index not associated with any macro");
        throw UnknownMacroException();
    }
    // Uses the macro parameter, because the request goes out as an ordinary macro selection and
    // the answering message updates macro number and preset together.
    storeListener(RPC_PARAMETER_GLOBAL_MACRO, notifyOnUpdate, REPLACE_PENDING);
    LOG4CXX_INFO(logger, "setMacroPreset to macro index: " << macro);
    boost::shared_ptr<ipc::MacroSelectionMessage_10> record = boost::make_shared<ipc::MacroSelectionMessage_10>();
    record->macroIndex = macro;
    sendRecord(record);
}

void ParameterManager::setGlobalMute(bool doMute, Listener notifyOnUpdate)
{
    storeListener(RPC_PARAMETER_GLOBAL_MUTE, notifyOnUpdate, KEEP_PENDING);
    LOG4CXX_INFO(logger, "setGlobalMute: " << (doMute ? 1 : 0));
    boost::shared_ptr<ipc::GlobalMuteMessage_10> record = boost::make_shared<ipc::GlobalMuteMessage_10>();
    record->mute = doMute;
    sendRecord(record);
}

// Accepts 0 to 63; any other index calls the listener immediately and sends nothing.
void ParameterManager::setEQSpeakerFeed(int newIndex, Listener notifyOnUpdate)
{
    if (newIndex < 0 || newIndex > 63) {
        if (notifyOnUpdate)
            notifyOnUpdate();
        return;
    }
    storeListener(RPC_PARAMETER_EQ_SPEAKER_FEED, notifyOnUpdate, KEEP_PENDING);
    boost::shared_ptr<ipc::EQSpeakerFeedMessage_10> record = boost::make_shared<ipc::EQSpeakerFeedMessage_10>();
    record->speakerIndex = static_cast<uint32_t>(newIndex);
    sendRecord(record);
}

namespace {

// A test signal output record in the given mode, no array and no speaker chosen.
boost::shared_ptr<ipc::TestSignalOutputMessage_10> testSignalOutput(ipc::TestSignalOutputMode mode)
{
    // Shared start of the three output setters, each of which then fills in only the part that
    // belongs to its mode.
    boost::shared_ptr<ipc::TestSignalOutputMessage_10> record = boost::make_shared<ipc::TestSignalOutputMessage_10>();
    record->outputMode = mode;
    // The record is packed: its fields are written by index, never through references.
    for (size_t i = 0; i < sizeof(record->arrayIds) / sizeof(record->arrayIds[0]); ++i)
        record->arrayIds[i] = ipc::SPEAKERARRAYID_NOT_USED;
    return record;
}

}  // namespace

void ParameterManager::setTestSignalOutputToSpeakers(const SpeakerIndexSet& speakers, Listener notifyOnUpdate)
{
    boost::shared_ptr<ipc::TestSignalOutputMessage_10> record = testSignalOutput(ipc::TESTSIGNALOUTPUTMODE_SPEAKER);
    std::ostringstream accepted;
    for (unsigned int index : speakers) {
        // The index is used directly in the record's 64-entry flag array, so larger values must be
        // skipped. From {3, 64} only 3 is enabled, and the request still goes out. The set holds
        // unsigned values, so no lower bound is needed.
        if (index > 63) {
            LOG4CXX_WARN(logger, "setTestSignalOutputToSpeakers received out-of-range speaker index: " << index
                                                                                                      << " Ignoring...");
            continue;
        }
        record->isEnabledForSpeakerIndex[index] = 1;
        accepted << index << ' ';
    }
    // An empty set, or one with only rejected indices, still gets this far and sends a record that
    // enables no speaker.
    storeListener(RPC_PARAMETER_TEST_SIGNAL_OUTPUT, notifyOnUpdate, KEEP_PENDING);
    LOG4CXX_INFO(logger, "setTestSignalOutputToSpeakers: " << accepted.str());
    sendRecord(record);
}

void ParameterManager::setTestSignalOutputToArray(ipc::SpeakerArrayId newArray, Listener notifyOnUpdate)
{
    boost::shared_ptr<ipc::TestSignalOutputMessage_10> record = testSignalOutput(ipc::TESTSIGNALOUTPUTMODE_ARRAY);
    // Overwrites the first of the slots that testSignalOutput marked as not used; the others keep
    // that mark.
    record->arrayIds[0] = newArray;
    storeListener(RPC_PARAMETER_TEST_SIGNAL_OUTPUT, notifyOnUpdate, KEEP_PENDING);
    LOG4CXX_INFO(logger, "setTestSignalOutputToArray: " << static_cast<int>(newArray));
    sendRecord(record);
}

void ParameterManager::setTestSignalOutputToObject(ipc::TestSignalObjectPath newPath, Listener notifyOnUpdate)
{
    boost::shared_ptr<ipc::TestSignalOutputMessage_10> record = testSignalOutput(ipc::TESTSIGNALOUTPUTMODE_OBJECT);
    record->objectPath = newPath;
    storeListener(RPC_PARAMETER_TEST_SIGNAL_OUTPUT, notifyOnUpdate, KEEP_PENDING);
    LOG4CXX_INFO(logger, "setTestSignalOutputToObject");
    sendRecord(record);
}

// Sets state and type in one request, so a caller changing just one of them has to pass the
// current value of the other.
void ParameterManager::setTestSignalMode(bool shouldBeEnabled, ipc::TestSignalType newSignalType,
                                         Listener notifyOnUpdate)
{
    storeListener(RPC_PARAMETER_TEST_SIGNAL_MODE, notifyOnUpdate, KEEP_PENDING);
    LOG4CXX_INFO(logger, "setTestSignalMode:  enable: " << (shouldBeEnabled ? 1 : 0)
                                                        << " newSignalType: " << static_cast<int>(newSignalType));
    boost::shared_ptr<ipc::TestSignalModeMessage_10> record = boost::make_shared<ipc::TestSignalModeMessage_10>();
    record->enableTestSignal = shouldBeEnabled;
    record->testSignal = newSignalType;
    // Not exposed to callers: each request from here carries false.
    record->enablePhantomPower = false;
    sendRecord(record);
}

void ParameterManager::enableBassManagement(bool shouldEnable, Listener notifyOnUpdate)
{
    storeListener(RPC_PARAMETER_ENABLE_BASS_MANAGEMENT, notifyOnUpdate, KEEP_PENDING);
    LOG4CXX_INFO(logger, "enableBassManagement: " << (shouldEnable ? 1 : 0));
    boost::shared_ptr<ipc::BassManagementSettingsMessage_10> record =
        boost::make_shared<ipc::BassManagementSettingsMessage_10>();
    record->enable = shouldEnable;
    sendRecord(record);
}

void ParameterManager::enableGlobalEq(bool shouldEnable, Listener notifyOnUpdate)
{
    storeListener(RPC_PARAMETER_ENABLE_GLOBAL_EQ, notifyOnUpdate, KEEP_PENDING);
    LOG4CXX_INFO(logger, "enableGlobalEq: " << (shouldEnable ? 1 : 0));
    boost::shared_ptr<ipc::GlobalEqSettingsMessage_10> record = boost::make_shared<ipc::GlobalEqSettingsMessage_10>();
    record->enable = shouldEnable;
    sendRecord(record);
}

// Sends new settings for one interface; ipSettings itself changes only when a
// NetworkSettingsMessage comes in. The addresses are logged here as plain integers, whereas
// interfaceText prints them dotted.
void ParameterManager::setIPSettings(int ethIndex, ipc::NetworkInterface_10 newInterface, Listener notifyOnUpdate)
{
    storeListener(RPC_PARAMETER_IPSETTINGS, notifyOnUpdate, KEEP_PENDING);
    LOG4CXX_INFO(logger, "setIPSettings: interface: " << ethIndex << "dhcp: " << (newInterface.dhcp ? 1 : 0)
                                                      << " ipaddress: " << newInterface.ipaddress
                                                      << " netmask: " << newInterface.netmask
                                                      << " gateway: " << newInterface.gateway);
    boost::shared_ptr<ipc::NetworkSettingsMessage_20> record = boost::make_shared<ipc::NetworkSettingsMessage_20>();
    record->interfaceIndex = ethIndex;
    // The addresses are copied unchanged, so the caller must supply them in the byte order that
    // dotted expects, first byte first in memory.
    record->interfaceData.dhcp = newInterface.dhcp;
    record->interfaceData.ipaddress = newInterface.ipaddress;
    record->interfaceData.netmask = newInterface.netmask;
    record->interfaceData.gateway = newInterface.gateway;
    sendRecord(record);
}

}  // namespace rpc
