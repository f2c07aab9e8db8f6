// persistence::StateKeeper, the heart of the parameter store server.
//
// An event-loop thread that owns, on the bus, every persisted audio-processor parameter:
// it registers each parameter with its default, restores the stored values from the
// parameter store, attaches its bus connections and then serves the bus until the
// process ends. Every change of a registered parameter is written to its parameter file
// (pong copy, ping copy, pong copy removed). Everything but the constructor, start, join
// and stop runs on the server thread; nothing takes a lock.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/shared_ptr.hpp>

#include "AlertsManager.h"
#include "ParameterHandler.h"
#include "ParameterVersionMigrator.h"
#include "PersistenceConfig.h"
#include "VeltoConfigManager.h"
#include "ipc/MessageManager.h"
#include "ipc/NetlinkConnection.h"
#include "ipc/Thread.h"
#include "messages.h"

namespace persistence {

class StateKeeper : public ipc::Thread, public ipc::ParameterVersionMigrator {
public:
    // Builds the server on the options, which must outlive it. Starts nothing, sends nothing.
    explicit StateKeeper(const PersistenceConfig& persistenceConfig);
    ~StateKeeper() override;

    // The ready announcement: takes ownership of SystemParametersMessage_10 with status
    // INITIALIZED once the server runs. Runs on the server thread (the room-configuration
    // thread's callback posts it there).
    void sendParameterStatusMessage();

protected:
    // The start sequence and then the event loop; the body of the server thread.
    void run() override;

    // Migration of older record versions: each converts the record into the next
    // version, hands it on with updateMessage and calls finalizeMigration.
    void migrateNetworkSettingsMessage_10(boost::shared_ptr<const ipc::NetworkSettingsMessage_10> msg) override;
    void migrateAcmodMessage_10(boost::shared_ptr<const ipc::AcmodMessage_10> msg) override;
    void migrateLocalEQConfigMessage_10(boost::shared_ptr<const ipc::LocalEQConfigMessage_10> msg) override;
    void migrateLocalEQConfigMessage_20(boost::shared_ptr<const ipc::LocalEQConfigMessage_20> msg) override;
    void migrateMacroConfigurationMessage_10(boost::shared_ptr<const ipc::MacroConfigurationMessage_10> msg) override;
    void migrateMacroConfigurationMessage_20(boost::shared_ptr<const ipc::MacroConfigurationMessage_20> msg) override;
    void migrateMacroConfigurationMessage_30(boost::shared_ptr<const ipc::MacroConfigurationMessage_30> msg) override;
    void migrateMacroConfigurationMessage_40(boost::shared_ptr<const ipc::MacroConfigurationMessage_40> msg) override;
    void migrateLocalEQConfigPresetMessage_10(boost::shared_ptr<const ipc::LocalEQConfigPresetMessage_10> msg) override;
    void migrateLocalEQConfigPresetMessage_20(boost::shared_ptr<const ipc::LocalEQConfigPresetMessage_20> msg) override;
    void migrateLocalEQConfigPresetMessage_30(boost::shared_ptr<const ipc::LocalEQConfigPresetMessage_30> msg) override;
    void migrateMonitorSourceSelectionMessage_10(boost::shared_ptr<const ipc::MonitorSourceSelectionMessage_10> msg) override;
    void migrateMonitorSourceSelectionMessage_20(boost::shared_ptr<const ipc::MonitorSourceSelectionMessage_20> msg) override;
    void migrateAdditionalNetworkSettingsMessage_10(boost::shared_ptr<const ipc::AdditionalNetworkSettingsMessage_10> msg) override;
    void migrateAES67ConfigMessage_10(boost::shared_ptr<const ipc::AES67ConfigMessage_10> msg) override;
    void migrateAES67ConfigMessage_20(boost::shared_ptr<const ipc::AES67ConfigMessage_20> msg) override;
    void migrateLocalArrayEQConfigPresetMessage_10(boost::shared_ptr<const ipc::LocalArrayEQConfigPresetMessage_10> msg) override;
    void migrateLocalArrayEQConfigPresetMessage_20(boost::shared_ptr<const ipc::LocalArrayEQConfigPresetMessage_20> msg) override;
    void migrateLocalArrayEQConfigMessage_10(boost::shared_ptr<const ipc::LocalArrayEQConfigMessage_10> msg) override;

private:
    enum State {
        STATE_KEEPER_STATE_INIT = 0,
        STATE_KEEPER_STATE_RESTORING_PARAM_DIR = 1,
        STATE_KEEPER_STATE_RESTORING_PARAM_PING_DIR = 2,
        STATE_KEEPER_STATE_RESTORING_PARAM_PONG_DIR = 3,
        STATE_KEEPER_STATE_STARTED = 4,
    };

    // The bytes of the read buffer of parameter files: the largest file and one to spare.
    static constexpr size_t DATA_SIZE = 32781;
    // How long the ready announcement waits for the start-up re-broadcast at most.
    static constexpr int READY_FALLBACK_SECONDS = 1;

    // Restores every parameter file of one store directory (ending in "/") through the
    // live manager, as if each record had come from the bus.
    void restoreState(const std::string& directory);

    // Lists the entries of the base, ping and pong directories into storeListings.
    void listStore();

    // Registers every parameter of the store with its default (start sequence step 6).
    void registerParameters();

    // Registers one parameter: its key, its default file when it has none, its callbacks
    // (registerCallback for the first key of a type), its ownership and its reset handler.
    // Instantiated for each registered record kind in a unit named after its settings group.
    template <typename T>
    void addPersistenceParameter(boost::shared_ptr<T> msg, bool registerCallback);

    // The live manager's callback for every persisted record type: stores a registered
    // value by the rule of the current state.
    template <typename T>
    void persistMessage(boost::shared_ptr<const T> msg);

    // persistMessage for a record whose name key the caller has built.
    template <typename T>
    void persistValue(const boost::shared_ptr<const T>& msg, const std::string& key);

    // Hands one restored payload of a registered kind to the live manager as its dispatch
    // would: the handler's repeat cache takes it (a repeat of the cached value changes
    // nothing), then persistMessage and the manager's ownership callback get the record, in
    // the order they subscribed; the name key is built once for all three. Falls back to
    // the dispatch itself when anything else has subscribed to the kind.
    template <typename T>
    void restoreRecord(const unsigned char* data, uint32_t length);

    // Stores the default msg, whose name key is key, when the parameter has no file in the
    // base, ping or pong directory.
    template <typename T>
    void persistMessageIfNotPresent(const boost::shared_ptr<const T>& msg, const std::string& key);

    // The restore manager's callback: stores and sends a record of a selected group.
    template <typename T>
    void restoreParameter(boost::shared_ptr<const T> msg);

    // Hands a migrated record to the manager that dispatches stored records now.
    template <typename T>
    void updateMessage(boost::shared_ptr<T> updatedMsg);

    // The room configuration has settled: the ready announcement follows once the
    // start-up re-broadcast of the owned values is out (or after a short wait without it).
    void roomConfigurationSettled();
    void handleStartupAnnouncement(boost::shared_ptr<const ipc::ThreadStartedMessage_10> msg);
    void announceReady();

    // Removes the store file whose older record was just converted, if one is being restored.
    void finalizeMigration();

    // Settings backup, restore and reset requests.
    template <typename T>
    void processMessage(boost::shared_ptr<const T> msg);

    // Writes one copy of a parameter, on the medium before it returns with flush; logs an
    // ERROR and counts the copy as broken when the file is incomplete.
    template <typename T>
    bool storeCopy(const std::string& fileName, const boost::shared_ptr<const T>& msg, bool flush,
                   bool textDump = true);

    // Removes a copy; a missing file is no error, any other failure is logged. With
    // syncDirectory a removal that happened is flushed to the medium with its directory.
    void removeCopy(const std::string& fileName, bool syncDirectory);

    bool isValidParameter(const std::string& key) const;

    // Whether the entry name of directory (one of the base, ping and pong directories) was
    // listed at start and has not been removed since.
    bool presentInStore(const std::string& directory, const std::string& name) const;

    // One of the base, ping and pong directories as listed at start.
    struct StoreListing {
        std::vector<std::pair<std::string, unsigned char> > entries;  // name and type, in listing order
        // The names of entries still present: those listed, less those removed since.
        std::unordered_set<std::string_view> present;
    };
    // The listing of the store directory that holds the file path (leaf: where its name
    // starts), or of the directory path itself when it ends in "/"; null outside the store.
    StoreListing* listingOf(const std::string& path, size_t& leaf);

    // Whether the ping copy ping is complete and holds exactly the size bytes at record.
    bool holdsStoredValue(const std::string& ping, const void* record, size_t size) const;

    template <typename T> static std::string parameterFileNameBase(const boost::shared_ptr<const T>& msg);
    template <typename T> static std::string parameterFileName(const boost::shared_ptr<const T>& msg);
    template <typename T> static std::string parameterFileNamePing(const boost::shared_ptr<const T>& msg);
    template <typename T> static std::string parameterFileNamePong(const boost::shared_ptr<const T>& msg);

    State myState;                                        // where the start sequence stands
    const PersistenceConfig& config;                      // the options
    boost::asio::io_service ioService;                    // event loop of the server thread
    std::vector<boost::shared_ptr<ipc::NetlinkConnection> > conn;  // [0] live, [1] send-only
    ipc::MessageManager messageManager;                   // the live manager
    ipc::MessageManager restoreMessageManager;            // the restore manager
    std::vector<unsigned char> data;                      // read buffer of parameter files
    uint32_t restoreGroups;                               // groups of the running settings restore
    ResetHandlerList resetHandlers;                       // one per registered parameter
    std::string currentlyRestoringFilename;               // file whose record is being handed on
    std::vector<std::string> validParameters;             // keys of the registered parameters
    std::unordered_set<std::string> validParameterSet;    // the same keys, for lookup
    boost::shared_ptr<AlertsManager> alertsManager;       // the alert list
    boost::shared_ptr<VeltoConfigManager> veltoConfigManager;  // the room-configuration thread

    boost::asio::deadline_timer readyTimer;  // fallback for a missing start-up announcement
    bool startupAnnouncementSeen;       // our own announcement came back through the live connection
    bool readyPending;                  // the ready announcement waits for it
    bool storingMigratedRecord;         // a converted record is being handed on
    bool writeFailedDuringDispatch;     // a write failed while the current file was handed on
    std::vector<std::string> pingWritesDuringDispatch;  // ping files written meanwhile
    std::unordered_set<std::string> brokenCopies;  // ping and pong files known incomplete
    // The value that the ping copy holds, by ping file, for the record kinds that allow
    // duplicates (the others never see a repeat of their last value).
    std::unordered_map<std::string, boost::shared_ptr<const void> > storedValues;
    // The base, ping and pong directories as listed at start: what is present of them (no
    // pong file is created before the server has started). The restore passes list their
    // directory anew.
    StoreListing storeListings[3];
    // restoreRecord<T> by (type id << 32 | version), for the registered kinds whose first
    // subscriber on the live manager is persistMessage<T>.
    typedef void (StateKeeper::*RestoreFunction)(const unsigned char*, uint32_t);
    std::unordered_map<uint64_t, RestoreFunction> restoreFunctions;
};

// The settings requests handled by processMessage (SettingsRequests.cpp).
template <>
void StateKeeper::processMessage<ipc::BackupSystemSettingsMessage_10>(boost::shared_ptr<const ipc::BackupSystemSettingsMessage_10> msg);
template <>
void StateKeeper::processMessage<ipc::RestoreSystemSettingsMessage_10>(boost::shared_ptr<const ipc::RestoreSystemSettingsMessage_10> msg);
template <>
void StateKeeper::processMessage<ipc::ResetSystemSettingsMessage_10>(boost::shared_ptr<const ipc::ResetSystemSettingsMessage_10> msg);

}  // namespace persistence
