// kq::KQCompatImpl: the legacy interface on the bus. It joins the bus with a connection and
// a message manager of its own, served by the library thread, keeps the last processor
// status in kqStatusControl, reports changes to the host's callbacks and turns the host's
// set calls into bus records.
//
// Threads and locks: the host's threads call the operations; the library thread runs
// ioService and with it every bus handler (and the callbacks they call). apiMutex
// (recursive) is held around every operation, every dispatch of a received record, every
// use of messageManager and every slot change, callbacks included. netlinkSendMutex is held
// only around one send on conn, always taken after apiMutex when both are held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/uuid/random_generator.hpp>
#include <log4cxx/logger.h>

#include "KQCompat.h"
#include "KQStatusControl.h"
#include "ipc/MessageManager.h"
#include "ipc/NetlinkConnection.h"
#include "messages.h"

namespace kq {

// The delay before the library thread runs its event loop again after the loop failed: at
// once after a run of at least the current delay plus the margin, otherwise the first delay,
// doubling with every further quick failure up to the limit.
class RetryDelay {
public:
    typedef std::chrono::milliseconds Duration;

    RetryDelay(Duration first, Duration limit, Duration margin);

    // The wait after a failed run that lasted runTime; it becomes the current delay.
    Duration next(Duration runTime);

private:
    Duration first, limit, margin;
    Duration current{0};
};

class KQCompatImpl : public KQCompat {
public:
    // The durations of the library's own waits.
    struct Timing {
        std::chrono::milliseconds joinWait{2000};        // construction waits this long for the bus
        std::chrono::milliseconds firstRetryDelay{1000};  // back-off of the library thread
        std::chrono::milliseconds retryDelayLimit{60000};
        std::chrono::milliseconds quickRunMargin{50};
        std::chrono::milliseconds backupTimeout{30000};   // answer limits of the settings requests
        std::chrono::milliseconds restoreTimeout{45000};
        std::chrono::milliseconds resetTimeout{45000};
        // Called by the constructor once the library thread runs; may throw (tests).
        boost::function<void()> constructionProbe;
    };

    // Registers the handlers, starts the library thread and returns once it has joined the
    // bus (or after joinWait, with a WARN line). Called once, through GetInstance.
    KQCompatImpl();

    // As above with other durations; the C interface never reaches it (tests).
    explicit KQCompatImpl(const Timing& timing);

    // Stops the event loop and joins the library thread.
    ~KQCompatImpl() override;

    KQCompatImpl(const KQCompatImpl&) = delete;
    KQCompatImpl& operator=(const KQCompatImpl&) = delete;

    // Bus core and status reporting
    int getMacro() override;
    void setMacro(unsigned int macroId) override;
    kq_selected_input getAudioInput() override;
    bool getMute() override;
    void setMute(bool mute) override;
    unsigned int getFader() override;
    void setFader(unsigned int fader) override;
    unsigned int getAudioDelay() override;
    void setAudioContentType(kq_audio_content_type type) override;
    std::string getMonitor() override;
    bool getIsQELMode() override;
    std::string getKQVersionForSMS() override;
    std::string getKQVersionForSM() override;
    bool isKQReady() override;
    std::string getVeltoConfigValidationResultReason() override;

    // Bitstream format, decode mode and immersive playback status
    kq_bitstream_format getBitstreamFormat() override;
    std::string getDecodeMode() override;
    kq_tavix_velto_playback_status getTavixVeltoPlayingStatus() override;
    std::string getPCMReversionReason() override;

    // Macro and EQ preset list files
    void maintainMacroListFile(std::string path) override;
    void maintainEQPresetListFile(std::string path) override;

    // Settings backup, restore and reset
    void fireBackupKQSettings() override;
    void fireRestoreKQSettingsFromFile(std::string path, bool all, bool auditorium, bool eq, bool arrayDelays,
                                       bool preferences, bool operationalState) override;
    void fireResetKQSettings(kq_audio_output_type defaultType, bool all, bool auditorium, bool eq,
                             bool arrayDelays, bool preferences, bool operationalState) override;

    // Audio input configuration and AES output routing
    void setQvsAudioConfig(kq_input input, unsigned int delayMs, unsigned int eqPreset, kq_upmix_type upmixType,
                           bool deriveLFE, kq_mic_output_channel micOutput) override;
    void set2chAESConfig(aes_output_config config) override;
    aes_output_config get2chAESConfig() override;
    void setAES67Config(aes67_config config) override;

    // Hands fault to the library thread, which runs it inside its event loop (tests).
    void postToLibraryThread(const boost::function<void()>& fault);

private:
    void registerHandlers();
    void startThread();
    void stopThread();
    void run();                   // body of the library thread
    void openConnection();        // a new conn, initialised, reading into dispatch
    void waitBeforeRetry(std::chrono::milliseconds delay);
    void dispatch(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length);
    ipc::IpcResult netlinkSend(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length);

    // Sends one record through messageManager; the result is not looked at.
    template <typename T>
    void sendRecord(const boost::shared_ptr<T>& record)
    {
        messageManager.send(record, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    }

    void handleMacroConfigurationMessage(boost::shared_ptr<const ipc::MacroConfigurationMessage_50> msg);
    void handleQVSMacroSelectionMessage(boost::shared_ptr<const ipc::QVSMacroSelectionMessage_10> msg);
    void handleGlobalMuteMessage(boost::shared_ptr<const ipc::GlobalMuteMessage_10> msg);
    void handlePostBChainGainMessage(boost::shared_ptr<const ipc::PostBChainGainMessage_10> msg);
    void handleMonitorSourceSelectionMessage(boost::shared_ptr<const ipc::MonitorSourceSelectionMessage_30> msg);
    void handleAutoEqModeMessage(boost::shared_ptr<const ipc::AutoEqModeMessage_10> msg);
    void handleVeltoContentMessage(boost::shared_ptr<const ipc::VeltoContentMessage_10> msg);
    void handleAudioTypeMessage(boost::shared_ptr<const ipc::AudioTypeMessage_10> msg);
    void handleChanConfigMessage(boost::shared_ptr<const ipc::ChanConfigMessage_10> msg);
    void handleBackupSystemSettingsStatusMessage(
        boost::shared_ptr<const ipc::BackupSystemSettingsStatusMessage_10> msg);
    void handleRestoreSystemSettingsStatusMessage(
        boost::shared_ptr<const ipc::RestoreSystemSettingsStatusMessage_10> msg);
    void handleResetSystemSettingsStatusMessage(boost::shared_ptr<const ipc::ResetSystemSettingsStatusMessage_10> msg);
    void handleVersionInfoSMSMessage(boost::shared_ptr<const ipc::VersionInfoSMSMessage_10> msg);
    void handleVersionInfoSMMessage(boost::shared_ptr<const ipc::VersionInfoSMMessage_10> msg);
    void handleLocalEQPresetNameMessage(boost::shared_ptr<const ipc::LocalEQPresetNameMessage_10> msg);
    void handleSet2chAES3OutputMessage(boost::shared_ptr<const ipc::Set2chAES3OutputMessage_10> msg);
    void handleRoomConfigMessage(boost::shared_ptr<const ipc::RoomConfigMessage_10> msg);
    void handleSystemParametersMessage(boost::shared_ptr<const ipc::SystemParametersMessage_10> msg);
    void handleVeltoConfigValidationMessage(boost::shared_ptr<const ipc::VeltoConfigValidationResultMessage_10> msg);

    // List files: whether the directory of path exists; one rewrite of either list.
    bool directoriesExist(const std::string& path);
    void updateMacroListFile();
    void updateEQPresetListFile();
    struct ListFileKind {
        const char* renameErrorText;
        const char* callingText;                       // DEBUG line before the callback
        const MacroListFileUpdatedCallback& callback;  // both lists share the callback type
    };
    // Writes content to path and calls the kind's callback; nothing while path is empty.
    void writeListFile(const std::string& path, const std::string& content, const ListFileKind& kind);

    // Settings requests: the time-outs (each knows the request it was armed for) and the
    // end of a restore once both of its answers are in.
    void handleBackupSettingsTimeout(const boost::system::error_code& error, uint64_t request);
    void handleRestoreSettingsTimeout(const boost::system::error_code& error, const std::string& requestUUID);
    void handleResetSettingsTimeout(const boost::system::error_code& error, const std::string& requestUUID);
    void fireRestoreSettingsDoneIfDone();
    std::string newRequestUUID();

    // The host's view of four cached routes.
    aes_output_config createAESOutputConfig(const ipc::AES2chOutput (&routes)[4]);

    // Recomputes the bitstream format and the decode mode and reports both.
    void invokeBitstreamAndDecodeModeCallbacks();

    boost::asio::io_context ioService;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> ioServiceWork;
    boost::shared_ptr<boost::thread> thread;                   // the library thread; empty until started
    boost::recursive_mutex apiMutex;
    ipc::MessageManager messageManager;
    boost::shared_ptr<ipc::NetlinkConnection> conn;            // written on the library thread
    boost::mutex netlinkSendMutex;                              // around each send on conn
    std::string versionInfoSMS, versionInfoSM;
    KQStatusControl kqStatusControl;
    char definedMacroNames[MACRO_COUNT][129];                   // name of each defined macro
    std::string macroListFilepath, eqPresetListFilepath;
    boost::uuids::random_generator uuidGenerator;
    boost::asio::deadline_timer backupSettingsTimer, restoreSettingsTimer, resetSettingsTimer;
    std::string restoreSettingsRequestUUID, resetSettingsRequestUUID;
    std::string restoreSettingsVeltoValidationReason;
    int restoreSettingsStatus = 0;
    uint64_t backupRequests = 0;           // backups asked for by this process
    uint64_t backupRequestsAnswered = 0;   // of those, answered by a status (or timed out)
    log4cxx::LoggerPtr logger;                                  // "KQCompat"

    const Timing timing;
    std::mutex threadStateMutex;           // guards joined; the back-off waits on it
    std::condition_variable threadStateChanged;
    bool joined = false;                   // the send path is attached
    std::atomic<bool> stopping{false};     // stopThread has begun
};

}  // namespace kq
