#pragma once
// The parameter client: the bus-side model of the audio processor's user-facing parameters.
//
// A bus member that lets people read or change gain, mute, macros, test signals and the like
// builds one on its message manager. The client keeps the latest value of 19 record kinds in
// a cache that the getters answer from at once, and a map of one-shot completion listeners:
// a setter sends a change request and may leave a listener under the parameter's name, which
// fires (on the bus thread) when the record that confirms the parameter arrives.
//
// Threads: the handlers run on the owning manager's bus thread; getters and setters run on
// any other thread. One mutex guards the cache, the macro table and the listener map; it is
// released while a listener runs, so a listener may call the getters. The setters send from
// their caller's thread, which the message manager allows once the registrations are done and
// as long as it owns no value; the owner serialises its transport's send function.
//
// The client is created after its manager and before the manager's bus thread delivers
// messages; its subscriptions stay for good, so it is destroyed only after that thread ended.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>

#include <boost/exception/exception.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <log4cxx/logger.h>

#include "ipc/MessageManager.h"

namespace rpc {

// Parameter names of the listener map; the text control protocol uses the same names.
constexpr const char* RPC_PARAMETER_GLOBAL_GAIN = "sys.fader";
constexpr const char* RPC_PARAMETER_GLOBAL_MUTE = "sys.mute";
constexpr const char* RPC_PARAMETER_GLOBAL_MACRO = "sys.macro";
constexpr const char* RPC_PARAMETER_GLOBAL_MACRO_NAME = "sys.macro_name";
constexpr const char* RPC_PARAMETER_MACRO_PRESET = "sys.macro_preset";
constexpr const char* RPC_PARAMETER_EQ_SPEAKER_FEED = "sys.speaker_feed";
constexpr const char* RPC_PARAMETER_TEST_SIGNAL_OUTPUT = "sys.test_signal_output";
constexpr const char* RPC_PARAMETER_TEST_SIGNAL_MODE = "sys.test_signal_mode";
constexpr const char* RPC_PARAMETER_IPSETTINGS = "sys.ip_settings";
constexpr const char* RPC_PARAMETER_ENABLE_BASS_MANAGEMENT = "sys.enable_bass_mgmt";
constexpr const char* RPC_PARAMETER_ENABLE_GLOBAL_EQ = "sys.enable_global_eq";
constexpr const char* RPC_PARAMETER_FADER_DELTA = "ctrl.fader_delta";

// Initial text of the host name and the software status fields.
constexpr const char* kUnknownValue = "unknown";
// The highest front-panel preset number; presets are numbered 1 to 8.
constexpr int kProgrammableMacroCount = 8;

// A macro name or preset number that no cached macro record bears.
struct UnknownMacroException : virtual boost::exception {
};

class ParameterManager {
public:
    typedef boost::shared_ptr<ParameterManager> Ptr;
    typedef std::unordered_set<unsigned int> SpeakerIndexSet;
    typedef boost::shared_ptr<const ipc::MacroConfigurationMessage_50> MacroPtr;
    typedef boost::function<void()> Listener;
    typedef std::map<std::string, Listener> ParameterToNotifiersMap;

    static constexpr int MACRO_COUNT = 99;  // macros 0-98

    // Sets the initial values and subscribes to the 19 record kinds, duplicate suppression on.
    explicit ParameterManager(ipc::MessageManager* messageManager);
    // Pending listeners are dropped without being called.
    ~ParameterManager();

    ParameterManager(const ParameterManager&) = delete;
    ParameterManager& operator=(const ParameterManager&) = delete;

    // One handler per subscribed record kind, on the bus thread: updates the cache, then
    // completes the listener that the record confirms.
    template <typename T>
    void handleMessage(boost::shared_ptr<const T> msg);

    // Takes the listener stored under parameter out of the map and calls it, the mutex
    // released; nothing when none is pending.
    void notifyAndClearParameterListeners(const std::string& parameter);

    // Getters: answered from the cache.
    bool getGlobalMute() const;
    int getGlobalGain() const;
    int getGlobalMacro() const;
    int getMacroPreset() const;
    // The selected macro's name; empty while the selection lies outside 0-98 or its record
    // has not arrived.
    std::string getGlobalMacroName() const;
    // Empty outside 0-98 or before the macro's record arrived.
    MacroPtr getMacro(int macroIndex) const;
    int getEQSpeakerFeed() const;
    ipc::TestSignalOutputMode getTestSignalOutputMode() const;
    SpeakerIndexSet getTestSignalOutputSpeakers() const;
    ipc::SpeakerArrayId getTestSignalOutputArray() const;
    ipc::TestSignalObjectPath getTestSignalObjectPath() const;
    ipc::TestSignalType getTestSignalType() const;
    bool getTestSignalEnabled() const;
    bool isBassManagementEnabled() const;
    bool isGlobalEqEnabled() const;
    // "Command Port " (0) or "Tavix Velto Input Port " (1), then "dhcp" or "static" with the
    // addresses; empty for any other index.
    std::string getIPSettings(int ethIndex) const;
    unsigned char getAcmod() const;
    unsigned int getNonLfeChannelCount() const;
    unsigned int getLfeChannelCount() const;
    bool getIsConsumerVelto() const;
    unsigned int getAudioType() const;
    ipc::VeltoContentStatus getVeltoContentStatus() const;
    std::string getVeltoConfigUuid() const;
    std::string getVeltoConfigName() const;
    std::string getVeltoConfigLastModifiedDateTime() const;
    std::string getHostname() const;
    std::string getSoftwareVersion() const;
    std::string getSoftwareIssueDate() const;
    std::string getSoftwareInstallDate() const;
    bool isAutoEqModeEnabled() const;
    bool isForcePcmControlEnabled() const;

    // Setters: check the argument (a refused value calls the listener at once and sends
    // nothing), leave the listener under the parameter's name, send one record. An empty
    // function object stands for no listener.
    void setGlobalGain(int newGain, Listener notifyOnUpdate);
    void setFaderDelta(int delta, Listener notifyOnUpdate);
    void setGlobalMacro(int newMacro, Listener notifyOnUpdate);
    // Throws UnknownMacroException when no cached macro bears the name.
    void setGlobalMacro(const std::string& newMacroName, Listener notifyOnUpdate);
    // Throws UnknownMacroException when no cached macro is assigned to the preset.
    void setMacroPreset(int newPresetIndex, Listener notifyOnUpdate);
    void setGlobalMute(bool doMute, Listener notifyOnUpdate);
    void setEQSpeakerFeed(int newIndex, Listener notifyOnUpdate);
    void setTestSignalOutputToSpeakers(const SpeakerIndexSet& speakers, Listener notifyOnUpdate);
    void setTestSignalOutputToArray(ipc::SpeakerArrayId newArray, Listener notifyOnUpdate);
    void setTestSignalOutputToObject(ipc::TestSignalObjectPath newPath, Listener notifyOnUpdate);
    void setTestSignalMode(bool shouldBeEnabled, ipc::TestSignalType newSignalType, Listener notifyOnUpdate);
    void enableBassManagement(bool shouldEnable, Listener notifyOnUpdate);
    void enableGlobalEq(bool shouldEnable, Listener notifyOnUpdate);
    void setIPSettings(int ethIndex, ipc::NetworkInterface_10 newInterface, Listener notifyOnUpdate);

private:
    enum ListenerRule { KEEP_PENDING, REPLACE_PENDING };

    void storeListener(const char* parameter, const Listener& listener, ListenerRule rule);
    template <typename T>
    void sendRecord(const boost::shared_ptr<T>& record);
    // Number of the first cached macro that matches, or -1. Under the mutex.
    int findMacroByName(const std::string& name) const;
    int findMacroByPreset(int presetIndex) const;
    static std::string interfaceText(int ethIndex, const ipc::NetworkInterface_10& interface);

    ipc::MessageManager* messageManager;
    bool globalMute;
    int globalGain;
    int globalMacro;
    int macroPresetIndex;
    int speakerIndex;
    ipc::TestSignalType testSignalType;
    ipc::TestSignalObjectPath objectPath;
    bool isTestSignalEnabled;
    bool _isBassManagementEnabled;
    bool _isGlobalEqEnabled;
    ipc::NetworkInterface_10 ipSettings[2];
    MacroPtr macros[MACRO_COUNT];
    unsigned char acmod;
    unsigned int audioType;
    unsigned int nonLfeChannelCount;
    unsigned int lfeChannelCount;
    bool isConsumerVelto;
    ipc::TestSignalOutputMode testSignalOutputMode;
    SpeakerIndexSet speakersReceivingTestSignal;
    ipc::SpeakerArrayId speakerArrayReceivingTestSignal;
    ipc::VeltoContentStatus veltoContentStatus;
    std::string configUuid;
    std::string configName;
    std::string configLastModifiedDateTime;
    std::string hostname;
    std::string softwareVersion;
    std::string softwareIssueDate;
    std::string softwareInstallDate;
    bool _isAutoEqModeEnabled;
    bool _isForcePcmControlEnabled;
    ParameterToNotifiersMap parameterToNotifiersMap;
    log4cxx::LoggerPtr logger;
    mutable boost::mutex mutex;  // guards everything above but messageManager and logger
};

}  // namespace rpc
