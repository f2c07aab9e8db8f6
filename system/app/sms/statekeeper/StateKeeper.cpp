/*
 * Runs the server that keeps system parameters across restarts. The constructor wires the message
 * handlers; run() then lists the store, registers the defaults, reads back the base, ping and pong
 * directories in that order, and only afterwards opens the bus connections and enters the event
 * loop. A stored record is handed to a restore function or to the live manager's callbacks, while
 * shared members note which file it came from and whether storing it failed. Readiness is
 * announced once the room configuration has settled and either a start-up announcement has arrived
 * or a timer has run out.
 */
#include "StateKeeper.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/bind/bind.hpp>
#include <boost/filesystem.hpp>

#include "DefaultMessages.h"
#include "ParameterStore.h"

namespace persistence {

namespace fs = boost::filesystem;
using namespace boost::placeholders;

namespace {

// The surround arrays whose equalisation presets are stored, in registration order.
const ipc::SpeakerArrayId PRESET_ARRAYS[] = {
    ipc::SPEAKERARRAYID_LSS, ipc::SPEAKERARRAYID_RSS, ipc::SPEAKERARRAYID_LB, ipc::SPEAKERARRAYID_RB,
    ipc::SPEAKERARRAYID_LC,  ipc::SPEAKERARRAYID_RC,  ipc::SPEAKERARRAYID_LS, ipc::SPEAKERARRAYID_RS,
};

// Indices start at 0, so 64 speakers are numbered 0 to 63. Changing a count changes which records
// registerParameters() makes known.
constexpr int SPEAKER_COUNT = 64;
constexpr int ARRAY_COUNT = 23;
constexpr int PRESET_COUNT = 16;
constexpr int MACRO_COUNT = 99;
constexpr int NETWORK_INTERFACE_COUNT = 2;

// A file name as the warning shows it: in double quotes, '"' and '&' escaped by '&'.
std::string quotedLeaf(const std::string& path)
{
    // For the leaf a&b"c the result is "a&&b&"c", so a quote inside the name can be told from the
    // closing one.
    const std::string leaf = fs::path(path).filename().string();
    std::string quoted = "\"";
    for (char c : leaf) {
        if (c == '"' || c == '&')
            quoted += '&';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

// No bus connection is opened here; run() does that after the store has been restored, so the
// handlers registered below see no bus traffic before then.
StateKeeper::StateKeeper(const PersistenceConfig& persistenceConfig)
    : ipc::Thread("StateKeeper"),
      ipc::ParameterVersionMigrator(),
      myState(STATE_KEEPER_STATE_INIT),
      config(persistenceConfig),
      data(DATA_SIZE, 0),
      restoreGroups(0),
      readyTimer(ioService),
      startupAnnouncementSeen(false),
      readyPending(false),
      storingMigratedRecord(false),
      writeFailedDuringDispatch(false)
{
    messageManager.registerMessageCallback(this, &StateKeeper::processMessage<ipc::BackupSystemSettingsMessage_10>, true);
    messageManager.registerMessageCallback(this, &StateKeeper::processMessage<ipc::RestoreSystemSettingsMessage_10>, true);
    messageManager.registerMessageCallback(this, &StateKeeper::processMessage<ipc::ResetSystemSettingsMessage_10>, true);

    // Both managers need the conversions: the live one receives old records from the store at
    // start-up, the restore one receives those from an archive.
    registerMigratorCallbacks(messageManager);
    registerMigratorCallbacks(restoreMessageManager);

    alertsManager.reset(new AlertsManager(messageManager, ioService));
    messageManager.registerMessageCallback(alertsManager.get(), &AlertsManager::handleAlertsMessage, true);
    messageManager.registerMessageCallback(alertsManager.get(), &AlertsManager::handleSendAlertRequestMessage, true);
    messageManager.registerMessageCallback(alertsManager.get(), &AlertsManager::handleClearAlertRequestMessage, true);
    messageManager.registerMessageCallback(alertsManager.get(), &AlertsManager::handleSuppressAlertRequestMessage, true);

    veltoConfigManager.reset(new VeltoConfigManager());
}

StateKeeper::~StateKeeper()
{
    veltoConfigManager->stop();
}

void StateKeeper::run()
{
    LOG4CXX_INFO(logger, "--- StateKeeper started ---");
    LOG4CXX_INFO(logger, "Persistence directory - " << PERSISTENCE_DIRECTORY);

    veltoConfigManager->start();

    // Held in the ownership cache only until the store is restored; cleared in place below.
    boost::shared_ptr<ipc::DisableAudioProcessingMessage_10> disableAudio(new ipc::DisableAudioProcessingMessage_10());
    std::memset(static_cast<void*>(disableAudio.get()), 0, sizeof(*disableAudio));
    disableAudio->disable = true;
    messageManager.assumeOwnership(disableAudio);

    // A directory that cannot be created is logged and start-up goes on. Ping, pong and text lie
    // inside the base directory, which is therefore created along with them; restoreState() passes
    // over them there because they are not regular files.
    for (const std::string& directory : {PARAMETER_PING_DIRECTORY, PARAMETER_PONG_DIRECTORY, PARAMETER_TEXT_DIRECTORY,
                                         TEMPORARY_DIRECTORY}) {
        boost::system::error_code ec;
        fs::create_directories(directory, ec);
        if (ec)
            LOG4CXX_ERROR(logger, "Could not create the directory " << directory << ": " << ec.message());
    }

    LOG4CXX_INFO(logger, "manage Network Settings: " << (config.manageNetworkSettingsFlag ? "yes" : "no"));
    LOG4CXX_INFO(logger, "manage User Access: " << (config.manageUserAccessFlag ? "yes" : "no"));

    // The listing must come first, since removeCopy() consults it until the server has started.
    // The defaults are registered before the restore so that stored values, arriving later,
    // replace them and not the other way round.
    listStore();
    registerParameters();

    // Until the state is STARTED, removeCopy() skips files that are not in the listing and
    // sendParameterStatusMessage() sends nothing.
    myState = STATE_KEEPER_STATE_RESTORING_PARAM_DIR;
    LOG4CXX_DEBUG(logger, "Restoring parameters from old directory...");
    restoreState(PARAMETER_DIRECTORY);
    myState = STATE_KEEPER_STATE_RESTORING_PARAM_PING_DIR;
    LOG4CXX_DEBUG(logger, "Restoring parameters from ping directory...");
    restoreState(PARAMETER_PING_DIRECTORY);
    myState = STATE_KEEPER_STATE_RESTORING_PARAM_PONG_DIR;
    LOG4CXX_DEBUG(logger, "Restoring parameters from pong directory...");
    restoreState(PARAMETER_PONG_DIRECTORY);
    LOG4CXX_DEBUG(logger, "Parameters restored. Broadcasting... ");

    myState = STATE_KEEPER_STATE_STARTED;

    disableAudio->disable = false;
    messageManager.send(disableAudio, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);

    // Registered before either connection is opened, so the first announcement cannot be missed.
    messageManager.registerMessageCallback(this, &StateKeeper::handleStartupAnnouncement, true);

    boost::shared_ptr<ipc::NetlinkConnection> live(new ipc::NetlinkConnection(ioService));
    conn.push_back(live);
    live->initialize();
    live->registerCallback(boost::bind(&ipc::MessageManager::invokeMessageCallbacks, &messageManager, _1, _2, _3, _4));
    // The bound callback holds its own shared pointer, so the connection lives as long as the
    // manager can send through it.
    messageManager.registerSendMessageCallback(boost::bind(&ipc::NetlinkConnection::send, live, _1, _2, _3, _4));

    // No receive callback is registered for this connection: it only carries what the restore
    // manager sends, while incoming messages reach the live manager through the first one.
    boost::shared_ptr<ipc::NetlinkConnection> sendOnly(new ipc::NetlinkConnection(ioService));
    conn.push_back(sendOnly);
    sendOnly->initialize();
    restoreMessageManager.registerSendMessageCallback(boost::bind(&ipc::NetlinkConnection::send, sendOnly, _1, _2, _3, _4));

    // The room-configuration thread may call this at any time; the announcement itself
    // always runs on this thread's loop, once.
    boost::asio::io_service& loop = ioService;
    // The flags and the timer that roomConfigurationSettled() uses have no lock, which is why the
    // call is posted to the loop and not made directly.
    veltoConfigManager->setVeltoInitializedCallback(
        [this, &loop]() { loop.post(boost::bind(&StateKeeper::roomConfigurationSettled, this)); });

    LOG4CXX_INFO(logger, "Thread started");
    ioService.run();

    // The thread's callback captures this object, so run() waits for the thread before it returns.
    veltoConfigManager->join();
}

void StateKeeper::roomConfigurationSettled()
{
    // If the announcement came first, nothing is left to wait for. Otherwise readyPending records
    // that the room configuration is done, and either handleStartupAnnouncement() or the timer
    // completes the step, whichever comes first.
    if (startupAnnouncementSeen) {
        announceReady();
        return;
    }
    readyPending = true;
    readyTimer.expires_from_now(boost::posix_time::seconds(READY_FALLBACK_SECONDS));
    readyTimer.async_wait([this](const boost::system::error_code& error) {
        // A cancelled wait arrives with an error. A wait that had already expired when cancel was
        // called arrives without one, and then the lowered readyPending prevents a second
        // announcement.
        if (!error && readyPending)
            announceReady();
    });
}

// Subscribed after the live manager's own re-broadcast: the first announcement that reaches
// the live connection is that of our send-only connection, answered by then.
void StateKeeper::handleStartupAnnouncement(boost::shared_ptr<const ipc::ThreadStartedMessage_10> /*msg*/)
{
    // Only the first announcement counts. If the room configuration has not settled by then, it is
    // merely remembered and roomConfigurationSettled() announces readiness later.
    if (startupAnnouncementSeen)
        return;
    startupAnnouncementSeen = true;
    if (readyPending)
        announceReady();
}

void StateKeeper::announceReady()
{
    readyPending = false;
    boost::system::error_code ec;
    // When the timer itself led here, there is no wait left to cancel and the call has no effect.
    readyTimer.cancel(ec);
    sendParameterStatusMessage();
}

void StateKeeper::sendParameterStatusMessage()
{
    LOG4CXX_DEBUG(logger, "Sending parameter started");
    if (myState != STATE_KEEPER_STATE_STARTED)
        return;
    boost::shared_ptr<ipc::SystemParametersMessage_10> status(new ipc::SystemParametersMessage_10());
    std::memset(static_cast<void*>(status.get()), 0, sizeof(*status));
    status->status = ipc::SYSTEMPARAMETERSSTATUSCODE_INITIALIZED;
    // The status is put into the ownership cache, not just sent once, so the live manager goes on
    // holding it.
    messageManager.assumeOwnership(status);
    LOG4CXX_INFO(logger, "Persistence is ready");
}

void StateKeeper::listStore()
{
    // The order fixes the indices that presentInStore() and listingOf() use: 0 for base, 1 for
    // ping, 2 for pong.
    const std::string* const directories[] = {&PARAMETER_DIRECTORY, &PARAMETER_PING_DIRECTORY, &PARAMETER_PONG_DIRECTORY};
    for (int i = 0; i < 3; ++i) {
        DIR* d = opendir(directories[i]->c_str());
        // A directory that cannot be opened keeps an empty listing, which reads as holding no
        // files.
        if (!d)
            continue;
        StoreListing& listing = storeListings[i];
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                listing.entries.emplace_back(e->d_name, e->d_type);
        }
        closedir(d);
        // The names are not touched again: the set refers to them.
        listing.present.reserve(listing.entries.size());
        // The set is filled in a second pass because growing entries can move its strings, and the
        // characters of a short string move with it.
        for (const auto& entry : listing.entries)
            listing.present.insert(entry.first);
    }
}

// The second argument is true for the first record of each type and false for its further records.
// A new loop over indices must keep to this, passing true exactly once per type.
void StateKeeper::registerParameters()
{
    using namespace ipc;
    addPersistenceParameter(createDefaultMessage<VLConnectPreferencesMessage_10>(), true);

    if (config.manageNetworkSettingsFlag) {
        for (int i = 0; i < NETWORK_INTERFACE_COUNT; ++i) {
            addPersistenceParameter(createDefaultMessage<NetworkSettingsMessage_20>(i), i == 0);
            addPersistenceParameter(createDefaultMessage<AdditionalNetworkSettingsMessage_20>(i), i == 0);
        }
        addPersistenceParameter(createDefaultMessage<HostnameMessage_10>(), true);
        addPersistenceParameter(createDefaultMessage<NtpHostnameMessage_10>(), true);
    }

    addPersistenceParameter(createDefaultMessage<AES67ConfigMessage_30>(), true);
    addPersistenceParameter(createDefaultMessage<GPIOSettingsMessage_10>(), true);
    addPersistenceParameter(createDefaultMessage<HeadroomOptimizationMessage_10>(), true);
    addPersistenceParameter(createDefaultMessage<AlertsMessage_10>(), true);
    addPersistenceParameter(createDefaultMessage<PostBChainGainMessage_10>(), true);
    addPersistenceParameter(createDefaultMessage<GlobalMuteMessage_10>(), true);

    for (int speaker = 0; speaker < SPEAKER_COUNT; ++speaker)
        addPersistenceParameter(createDefaultMessage<LocalEQConfigMessage_30>(speaker), speaker == 0);

    for (int array = 0; array < ARRAY_COUNT; ++array)
        addPersistenceParameter(createDefaultMessage<LocalArrayEQConfigMessage_20>(array), array == 0);

    // This makes 16 times 64, or 1024, equalisation records and 16 names; of the former only
    // preset 0 with speaker 0 is marked as first.
    for (int preset = 0; preset < PRESET_COUNT; ++preset) {
        for (int speaker = 0; speaker < SPEAKER_COUNT; ++speaker)
            addPersistenceParameter(createDefaultMessage<LocalEQConfigPresetMessage_40>(preset, speaker),
                                    preset == 0 && speaker == 0);
        addPersistenceParameter(createDefaultMessage<LocalEQPresetNameMessage_10>(preset), preset == 0);
    }

    for (int preset = 0; preset < PRESET_COUNT; ++preset) {
        // The mark starts out true only for preset 0 and is dropped after its first array, so one
        // of the 16 times 8, or 128, registrations carries it.
        bool first = preset == 0;
        for (SpeakerArrayId array : PRESET_ARRAYS) {
            addPersistenceParameter(createDefaultMessage<LocalArrayEQConfigPresetMessage_30>(preset, array), first);
            first = false;
        }
    }

    addPersistenceParameter(createDefaultMessage<SurroundDelaySettingsMessage_10>(), true);
    addPersistenceParameter(createDefaultMessage<SurroundArraysDelaySettingsMessage_10>(), true);
    addPersistenceParameter(createDefaultMessage<EQSpeakerFeedMessage_10>(), true);
    addPersistenceParameter(createDefaultMessage<EQArrayFeedMessage_10>(), true);
    addPersistenceParameter(createDefaultMessage<EQPresetIndexMessage_10>(), true);

    for (int macro = 0; macro < MACRO_COUNT; ++macro)
        addPersistenceParameter(createDefaultMessage<MacroConfigurationMessage_50>(macro), macro == 0);

    addPersistenceParameter(createDefaultMessage<MacroSelectionMessage_10>(), true);
    addPersistenceParameter(createDefaultMessage<MonitorSourceSelectionMessage_30>(), true);
    addPersistenceParameter(createDefaultMessage<FadeDurationMessage_10>(), true);
    addPersistenceParameter(createDefaultMessage<CenterChannelBypassMessage_10>(), true);
    addPersistenceParameter(createDefaultMessage<Set2chAES3OutputMessage_10>(), true);
}

// Checks each regular file of one directory and hands its record on. A base file is accepted
// without a CRC check and removed once its value is stored. A ping or pong copy needs a matching
// CRC, and this method itself does not remove it.
void StateKeeper::restoreState(const std::string& directory)
{
    const bool baseDirectory = (directory == PARAMETER_DIRECTORY);
    // A base-directory file needs its head; a copy needs its head and its CRC.
    const size_t minimumSize = baseDirectory ? PARAMETER_HEADER_SIZE : PARAMETER_HEADER_SIZE + PARAMETER_CRC_SIZE;

    // The directory as it is now: another writer may have added or removed a copy since the
    // start. The type of an entry comes with the listing; only an entry of unknown type and a
    // symbolic link (which counts as what it points to) cost a stat.
    std::vector<std::string> files;
    if (DIR* d = opendir(directory.c_str())) {
        while (const dirent* e = readdir(d)) {
            bool regular = e->d_type == DT_REG;
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat st;
                regular = ::stat(storePath(directory, e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
            }
            if (regular)
                files.push_back(e->d_name);
        }
        closedir(d);
    } else {
        LOG4CXX_ERROR(logger, "Could not list the directory " << directory << ": " << std::strerror(errno));
    }

    // All names are collected before the first file is handled, because this loop removes files
    // from the base directory and a dispatch may write or remove others.
    for (const std::string& name : files) {
        // The directory already ends in a slash, so this path has two, and
        // currentlyRestoringFilename carries that form. The keys of brokenCopies are built with a
        // single slash, the form of the names that removeCopy() and holdsStoredValue() look up.
        const std::string path = directory + "/" + name;

        // The spare byte of the buffer tells a file longer than the largest parameter file.
        // Another writer may have changed the entry since the listing: one that is gone is
        // passed over, and one that is no longer a regular file (a FIFO would make open or read
        // wait) is passed over with a warning; neither is a bad copy.
        size_t n = 0;
        // O_NONBLOCK keeps open from waiting on a FIFO. A failure other than ENOENT leaves n at 0,
        // so the file is rejected below like one that is too short.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            LOG4CXX_DEBUG(logger, "File " << path << " is gone since the listing");
            continue;
        }
        if (fd >= 0) {
            struct stat opened;
            // Asking the open descriptor, not the name, checks the very file that is about to be
            // read.
            if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                ::close(fd);
                LOG4CXX_WARN(logger, "File " << quotedLeaf(path) << " is not a regular file. Skipping...");
                continue;
            }
            // The limit is 32768 + 8 + 4 = 32780 bytes, so reading 32781 proves the file too long.
            // The buffer must have room for that extra byte. A read error ends the loop just as
            // the end of the file does, and the checks below judge what was read.
            while (n < MAX_PARAMETER_FILE_SIZE + 1) {
                const ssize_t got = ::read(fd, data.data() + n, MAX_PARAMETER_FILE_SIZE + 1 - n);
                if (got > 0)
                    n += static_cast<size_t>(got);
                else if (got < 0 && errno == EINTR)
                    continue;
                else
                    break;
            }
            ::close(fd);
        }
        const bool oversize = n > MAX_PARAMETER_FILE_SIZE;
        // A base file that is too long is still used, cut to 32780 bytes; a copy is refused, since
        // the last bytes read would not be its CRC.
        if (oversize)
            n = MAX_PARAMETER_FILE_SIZE;

        bool accepted = n >= minimumSize && (baseDirectory || !oversize);
        // The size check must come first: with fewer than four bytes, n - PARAMETER_CRC_SIZE would
        // wrap around to a huge length.
        if (accepted && !baseDirectory)
            accepted = parameterCrc(data.data(), n - PARAMETER_CRC_SIZE) ==
                       readLittleEndian32(data.data() + n - PARAMETER_CRC_SIZE);
        if (!accepted) {
            LOG4CXX_WARN(logger, "File " << quotedLeaf(path) << " contains a bad checksum. Skipping...");
            // While a copy is noted here, holdsStoredValue() answers false for it even if the
            // remembered value matches.
            if (!baseDirectory)
                brokenCopies.insert(directory + name);
            continue;
        }

        const uint32_t type = readLittleEndian32(data.data());
        const uint32_t version = readLittleEndian32(data.data() + 4);
        currentlyRestoringFilename = path;
        writeFailedDuringDispatch = false;
        pingWritesDuringDispatch.clear();
        LOG4CXX_DEBUG(logger, "Restoring from file " << path);
        // The key holds the type in the upper 32 bits and the version in the lower: type 5 with
        // version 20 gives 0x0000000500000014. The length handed on is all that follows the head,
        // so for a copy it includes the CRC: a 100-byte record makes a 112-byte file and a length
        // of 104.
        const auto restore = restoreFunctions.find((uint64_t(type) << 32) | version);
        if (restore != restoreFunctions.end())
            (this->*restore->second)(data.data() + PARAMETER_HEADER_SIZE, static_cast<uint32_t>(n - PARAMETER_HEADER_SIZE));
        else
            messageManager.invokeMessageCallbacks(static_cast<int>(type), version, data.data() + PARAMETER_HEADER_SIZE,
                                                  static_cast<unsigned int>(n - PARAMETER_HEADER_SIZE));
        currentlyRestoringFilename.clear();

        if (baseDirectory) {
            // The base file may be the only holder of the value, so it goes only if the dispatch
            // reported no failed write; a file that is kept is read again at the next start.
            if (writeFailedDuringDispatch) {
                LOG4CXX_ERROR(logger, "Keeping " << path << ": its value could not be stored");
                continue;
            }
            boost::system::error_code removeError;
            // remove returns false without an error if finalizeMigration() has already deleted the
            // file; the directory is then not flushed here.
            if (fs::remove(path, removeError))
                syncDirectory(directory);
            if (removeError)
                LOG4CXX_ERROR(logger, "Could not remove " << path << ": " << removeError.message());
        }
    }
    currentlyRestoringFilename.clear();
}

// Serves start-up files and archived ones alike, since both set currentlyRestoringFilename; the
// conversion of a live record finds it empty and returns.
void StateKeeper::finalizeMigration()
{
    // Only the outermost step of a conversion chain removes the file, once every record
    // of the chain has been handed on.
    if (currentlyRestoringFilename.empty() || storingMigratedRecord)
        return;
    // The converted record must be stored before its only file goes; and a file that the
    // conversion has just rewritten under the same name is the converted value itself.
    if (writeFailedDuringDispatch) {
        LOG4CXX_ERROR(logger, "Keeping " << currentlyRestoringFilename << ": its converted value could not be stored");
        return;
    }
    boost::system::error_code ec;
    for (const std::string& written : pingWritesDuringDispatch) {
        // The files themselves are compared, not the path texts, because the restored path may
        // contain a doubled slash.
        if (fs::equivalent(written, currentlyRestoringFilename, ec))
            return;
    }
    fs::remove(currentlyRestoringFilename, ec);
}

void StateKeeper::removeCopy(const std::string& fileName, bool syncDirectoryAfter)
{
    // Before the server has started no pong file is created: one not listed at start is absent.
    size_t leaf = 0;
    StoreListing* listing = listingOf(fileName, leaf);
    const std::string_view name = std::string_view(fileName).substr(leaf);
    // A path outside the three directories has no listing and is also left alone before the start.
    // Once the server has started, removal is attempted whatever the listing says.
    if (myState != STATE_KEEPER_STATE_STARTED &&
        (!listing || listing->present.empty() || listing->present.count(name) == 0))
        return;
    boost::system::error_code ec;
    const bool removed = fs::remove(fileName, ec);
    if (removed && listing) {
        listing->present.erase(name);
    }
    if (ec) {
        LOG4CXX_ERROR(logger, "Could not remove " << fileName << ": " << ec.message());
        return;
    }
    // This is also reached when the file was already absent, as there is then no broken copy left
    // to remember. A failed removal returns above and keeps the note.
    brokenCopies.erase(fileName);
    // Without the flush, a power loss could bring the removed name back.
    if (removed && syncDirectoryAfter) {
        const std::string directory = fileName.substr(0, fileName.rfind('/') + 1);
        if (!syncDirectory(directory))
            LOG4CXX_ERROR(logger, "Could not flush the directory " << directory);
    }
}

bool StateKeeper::isValidParameter(const std::string& key) const
{
    return validParameterSet.count(key) != 0;
}

bool StateKeeper::presentInStore(const std::string& directory, const std::string& name) const
{
    // Any directory other than base or ping counts as pong, so callers must pass one of the three
    // constants exactly. The answer comes from the listing, not from the disk.
    const size_t index = directory == PARAMETER_DIRECTORY ? 0 : directory == PARAMETER_PING_DIRECTORY ? 1 : 2;
    const StoreListing& listing = storeListings[index];
    return !listing.present.empty() && listing.present.count(name) != 0;
}

StateKeeper::StoreListing* StateKeeper::listingOf(const std::string& path, size_t& leaf)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return nullptr;
    leaf = slash + 1;
    // The directory part, with its "/" (a restored file's path has two), compared without
    // building it.
    size_t end = slash;
    // For the base directory followed by a second slash and a name, the last slash is at index 27
    // and end moves back to 26. Then end + 1 equals 27, the length of PARAMETER_DIRECTORY with its
    // own slash, and the comparison succeeds.
    while (end > 0 && path[end - 1] == '/')
        --end;
    const auto in = [&](const std::string& directory) {
        return end + 1 == directory.size() && path.compare(0, directory.size(), directory) == 0;
    };
    if (in(PARAMETER_DIRECTORY))
        return &storeListings[0];
    if (in(PARAMETER_PING_DIRECTORY))
        return &storeListings[1];
    if (in(PARAMETER_PONG_DIRECTORY))
        return &storeListings[2];
    return nullptr;
}

bool StateKeeper::holdsStoredValue(const std::string& ping, const void* record, size_t size) const
{
    // A copy that failed its check does not hold the remembered value, whatever storedValues says.
    if (brokenCopies.count(ping) != 0)
        return false;
    const auto stored = storedValues.find(ping);
    // The comparison covers raw bytes, padding included, so equal values match only if their
    // padding is equal too. The stored record must be at least size bytes long.
    return stored != storedValues.end() && std::memcmp(stored->second.get(), record, size) == 0;
}

}  // namespace persistence
