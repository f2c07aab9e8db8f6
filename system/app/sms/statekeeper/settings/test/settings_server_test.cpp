// Backup, restore and reset against the running parameter store server, with the
// renderer stand-in on the bus. One server run carries every check, so that the fixed
// waits of the requests are paid once each.
#include "file_operations.h"
#include "settings_test_support.h"

#include "ipc/NetlinkConnection.h"
#include "messages.h"
#include "test_process.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace persistence {
namespace settings {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

const std::string PING = "/quorin/kq/data/parameters/ping/";
const std::string PONG = "/quorin/kq/data/parameters/pong/";
const std::string ARCHIVE = "/tmp/kq/tavixVeltoConfiguration.tvz";

// A program started with arguments, its output in a log file; ended (SIGTERM) when it goes.
class ChildProgram : public testsupport::ChildProcess {
public:
    ChildProgram(const std::vector<std::string>& command, const std::string& logFile)
        : ChildProcess(command, testsupport::combinedOutputTo(logFile)) {}
    ~ChildProgram() { terminate(SIGTERM, STOP_WAIT_MS); }

private:
    static constexpr int STOP_WAIT_MS = 10000;  // how long it may take to end after SIGTERM
};

// A bus member of the test: records every frame with its arrival time, and sends records.
class BusProbe {
public:
    struct Frame {
        uint32_t type, version;
        std::string bytes;
        Clock::time_point at;
    };

    BusProbe() : connection_(io_) {
        connection_.initialize();
        connection_.registerCallback(
            [this](uint32_t type, uint32_t version, const unsigned char* data, uint32_t length) {
                std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back({type, version,
                                   std::string(reinterpret_cast<const char*>(data), length),
                                   Clock::now()});
                arrived_.notify_all();
            });
        loop_ = std::thread([this] { io_.run(); });
    }
    ~BusProbe() {
        io_.stop();
        loop_.join();
    }

    template <typename T>
    void send(const T& record) {
        connection_.send(T::type(), T::getVersion(), reinterpret_cast<const unsigned char*>(&record),
                         sizeof(T));
    }

    size_t mark() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }

    // Records of T that arrived from index `from` on.
    template <typename T>
    std::vector<std::pair<T, Clock::time_point>> received(size_t from) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return receivedLocked<T>(from);
    }

    // Waits for a record of T from index `from` on that satisfies `accept`. The frames are
    // looked at under the lock that the receiving side notifies under: none is missed.
    template <typename T>
    std::optional<std::pair<T, Clock::time_point>> waitFor(
        size_t from, std::chrono::seconds timeout,
        const std::function<bool(const T&)>& accept = [](const T&) { return true; }) {
        std::optional<std::pair<T, Clock::time_point>> found;
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_until(lock, Clock::now() + timeout, [&] {
            for (const auto& item : receivedLocked<T>(from))
                if (accept(item.first)) {
                    found = item;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    template <typename T>
    std::vector<std::pair<T, Clock::time_point>> receivedLocked(size_t from) const {
        std::vector<std::pair<T, Clock::time_point>> result;
        for (size_t i = from; i < frames_.size(); ++i) {
            const Frame& f = frames_[i];
            if (f.type == T::type() && f.version == T::getVersion() && f.bytes.size() >= sizeof(T)) {
                T record;
                std::memcpy(static_cast<void*>(&record), f.bytes.data(), sizeof(T));
                result.emplace_back(record, f.at);
            }
        }
        return result;
    }

    boost::asio::io_service io_;
    ipc::NetlinkConnection connection_;
    std::thread loop_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Frame> frames_;
};

template <typename T>
T zeroed() {
    T record;
    std::memset(static_cast<void*>(&record), 0, sizeof(T));
    return record;
}

template <size_t N>
void setText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The record stored for `key`, read as the server reads it at start: the ping copy when it
// is complete, else the pong copy, which stays complete while the ping copy is rewritten
// (the server re-stores values it hears on the bus, so a read can meet a rewrite).
template <typename T>
std::optional<T> stored(const std::string& key) {
    const std::string name = "param" + key + "_ver" + std::to_string(T::getVersion());
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (const std::string& directory : {PING, PONG}) {
            const std::string bytes = readFile(directory + name);
            if (bytes.size() != sizeof(T) + 12) continue;
            T record;
            std::memcpy(static_cast<void*>(&record), bytes.data() + 8, sizeof(T));
            return record;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Polls the store until `accept` holds for the ping copy of `key`.
template <typename T>
bool waitStored(const std::string& key, const std::function<bool(const T&)>& accept) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        const std::optional<T> record = stored<T>(key);
        if (record && accept(*record)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The live values the scenario changes, one or more per settings group.
struct Values {
    float gain;
    uint32_t uigain;
    bool mute;
    std::string presetName;  // local EQ, preset 2
    std::string macroName;   // macro 3
    float fadeIn;            // preferences
};

class SettingsServer : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile("/quorin/kq/etc/default_velto_config_aes3.xml", "<factory output=\"aes3\"/>");
        writeFile("/quorin/kq/etc/default_velto_config_aes67.xml", "<factory output=\"aes67\"/>");
        writeFile("/quorin/kq/bin/config_version_converter.py",
                  "#!/bin/sh\necho \"$1\" >> /tmp/converter.log\n");
        ::chmod("/quorin/kq/bin/config_version_converter.py", 0755);
        probe_.reset(new BusProbe());
        renderer_.reset(new ChildProgram({ENGINE_SIM_PROGRAM}, "/tmp/engine-sim.log"));
        server_.reset(new ChildProgram({STATEKEEPER_PROGRAM}, "/tmp/statekeeper.log"));
        ASSERT_TRUE(probe_->waitFor<ipc::SystemParametersMessage_10>(0, std::chrono::seconds(120)))
            << readFile("/tmp/statekeeper.log");
    }

    void TearDown() override {
        server_.reset();
        renderer_.reset();
        probe_.reset();
        if (HasFailure()) std::cerr << readFile("/tmp/statekeeper.log");
    }

    void setValues(const Values& v) {
        ipc::PostBChainGainMessage_10 gain = zeroed<ipc::PostBChainGainMessage_10>();
        gain.gain = v.gain;
        gain.uigain = v.uigain;
        probe_->send(gain);
        ipc::GlobalMuteMessage_10 mute = zeroed<ipc::GlobalMuteMessage_10>();
        mute.mute = v.mute;
        probe_->send(mute);
        ipc::LocalEQPresetNameMessage_10 preset = *stored<ipc::LocalEQPresetNameMessage_10>("1035_2");
        setText(preset.presetName, v.presetName);
        probe_->send(preset);
        ipc::MacroConfigurationMessage_50 macro = *stored<ipc::MacroConfigurationMessage_50>("1032_3");
        setText(macro.name, v.macroName);
        probe_->send(macro);
        ipc::FadeDurationMessage_10 fade = *stored<ipc::FadeDurationMessage_10>("1046");
        fade.fadeIn = v.fadeIn;
        probe_->send(fade);
        ASSERT_TRUE(waitStored<ipc::FadeDurationMessage_10>(
            "1046", [&](const ipc::FadeDurationMessage_10& r) { return r.fadeIn == v.fadeIn; }));
        ASSERT_TRUE(waitStored<ipc::PostBChainGainMessage_10>(
            "1003", [&](const ipc::PostBChainGainMessage_10& r) { return r.gain == v.gain; }));
    }

    // The groups whose stored values are those of `v`, among 16, 4, 2 and 8.
    uint32_t groupsHolding(const Values& v) {
        uint32_t groups = 0;
        const auto gain = stored<ipc::PostBChainGainMessage_10>("1003");
        const auto mute = stored<ipc::GlobalMuteMessage_10>("1004");
        if (gain && mute && gain->gain == v.gain && gain->uigain == v.uigain && mute->mute == v.mute)
            groups |= 16;
        const auto preset = stored<ipc::LocalEQPresetNameMessage_10>("1035_2");
        if (preset && fieldText(preset->presetName, 64) == v.presetName) groups |= 4;
        const auto macro = stored<ipc::MacroConfigurationMessage_50>("1032_3");
        if (macro && fieldText(macro->name, 128) == v.macroName) groups |= 2;
        const auto fade = stored<ipc::FadeDurationMessage_10>("1046");
        if (fade && fade->fadeIn == v.fadeIn) groups |= 8;
        return groups;
    }

    // Sends a restore request and waits for its status; returns the status code and
    // checks the disable flag and the fixed wait before the status.
    int restore(const std::string& uuid, const std::string& file, uint32_t settings,
                size_t* requestMark = nullptr) {
        const size_t from = probe_->mark();
        if (requestMark) *requestMark = from;
        ipc::RestoreSystemSettingsMessage_10 request = zeroed<ipc::RestoreSystemSettingsMessage_10>();
        setText(request.msgUUID, uuid);
        setText(request.fileName, file);
        request.settings = settings;
        const Clock::time_point sent = Clock::now();
        probe_->send(request);
        const auto status = probe_->waitFor<ipc::RestoreSystemSettingsStatusMessage_10>(
            from, std::chrono::seconds(60), [&](const ipc::RestoreSystemSettingsStatusMessage_10& s) {
                return fieldText(s.msgUUID, 40) == uuid;
            });
        if (!status) {
            ADD_FAILURE() << "no restore status for " << file;
            return 0;
        }
        checkHoldTiming(from, sent, status->second);
        return status->first.status;
    }

    int reset(const std::string& uuid, uint32_t settings, int32_t outputType) {
        const size_t from = probe_->mark();
        ipc::ResetSystemSettingsMessage_10 request = zeroed<ipc::ResetSystemSettingsMessage_10>();
        setText(request.msgUUID, uuid);
        request.settings = settings;
        request.defaultOutputType = static_cast<ipc::OutputType>(outputType);
        const Clock::time_point sent = Clock::now();
        probe_->send(request);
        const auto status = probe_->waitFor<ipc::ResetSystemSettingsStatusMessage_10>(
            from, std::chrono::seconds(60), [&](const ipc::ResetSystemSettingsStatusMessage_10& s) {
                return fieldText(s.msgUUID, 40) == uuid;
            });
        if (!status) {
            ADD_FAILURE() << "no reset status";
            return 0;
        }
        checkHoldTiming(from, sent, status->second);
        return status->first.status;
    }

    // Audio processing is disabled first and enabled again 3 seconds before the status. The
    // upper bounds only catch a hold that is lost or doubled; they leave room for a busy
    // machine (tests run many to a core).
    void checkHoldTiming(size_t from, Clock::time_point sent, Clock::time_point statusAt) {
        const auto flags = probe_->received<ipc::DisableAudioProcessingMessage_10>(from);
        ASSERT_GE(flags.size(), 2u);
        EXPECT_TRUE(flags.front().first.disable);
        EXPECT_FALSE(flags.back().first.disable);
        EXPECT_LT(seconds(flags.front().second - sent), 5.0);
        const double beforeStatus = seconds(statusAt - flags.back().second);
        EXPECT_GE(beforeStatus, 2.9);
        EXPECT_LT(beforeStatus, 5.9);
        EXPECT_GE(seconds(statusAt - sent), 4.0);
    }

    std::unique_ptr<BusProbe> probe_;
    std::unique_ptr<ChildProgram> renderer_, server_;
};

TEST_F(SettingsServer, BackupRestoreAndResetOnTheBus) {
    const Values archived{0.5f, 40, true, "Archived preset", "Archived macro", 2.5f};
    const Values changed{0.25f, 20, false, "Changed preset", "Changed macro", 4.0f};
    const uint32_t ALL_VALUES = 16 | 4 | 2 | 8;

    // ---- backup
    setValues(archived);
    writeFile("/quorin/kq/data/velto_config.xml", "<room name=\"archived\"/>");
    writeFile("/quorin/kq/data/version.txt", "1.0\n");
    writeFile("/quorin/kq/data/zolt_agent.conf", "agent=archived\n");
    size_t from = probe_->mark();
    probe_->send(zeroed<ipc::BackupSystemSettingsMessage_10>());
    auto backup = probe_->waitFor<ipc::BackupSystemSettingsStatusMessage_10>(from, std::chrono::seconds(60));
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->first.status, ipc::BACKUPSYSTEMSETTINGSSTATUSCODE_OK);
    EXPECT_EQ(fieldText(backup->first.fileName, 64), ARCHIVE);
    EXPECT_EQ(zipNames(ARCHIVE), (Names{"kq420/tavixVeltoConfiguration.xml", "kq420/settings.tgz",
                                        "kq420/parameters.txt"}));
    ASSERT_TRUE(run({"/usr/bin/unzip", "-q", "-o", ARCHIVE, "-d", "/tmp/check"}));
    const Names tarred = tarNames("/tmp/check/kq420/settings.tgz");
    ASSERT_FALSE(tarred.empty());
    EXPECT_EQ(tarred.front(), "quorin/kq/data/parameters/");
    EXPECT_EQ(Names(tarred.end() - 3, tarred.end()),
              (Names{"quorin/kq/data/version.txt", "quorin/kq/data/velto_config.xml",
                     "quorin/kq/data/zolt_agent.conf"}));
    // The text member alternates header lines and one-line records, one pair per dump.
    const std::string text = readFile("/tmp/check/kq420/parameters.txt");
    size_t lines = 0, headers = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line); ++lines) {
        const bool header = line.rfind("----------------</quorin/kq/data/parameters/text/", 0) == 0;
        EXPECT_EQ(header, lines % 2 == 0) << line;
        headers += header;
    }
    EXPECT_EQ(headers, static_cast<size_t>(std::distance(
                           std::filesystem::directory_iterator("/quorin/kq/data/parameters/text"),
                           std::filesystem::directory_iterator())));
    EXPECT_NE(text.find("----------------</quorin/kq/data/parameters/text/1004.txt>----------------\n"
                        "GlobalMuteMessage_10 : {mute : 1, }\n"),
              std::string::npos);
    std::filesystem::copy_file(ARCHIVE, "/tmp/backup.tvz");

    // A backup without a room configuration is still a valid archive, built afresh.
    std::filesystem::remove("/quorin/kq/data/velto_config.xml");
    from = probe_->mark();
    probe_->send(zeroed<ipc::BackupSystemSettingsMessage_10>());
    backup = probe_->waitFor<ipc::BackupSystemSettingsStatusMessage_10>(from, std::chrono::seconds(60));
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->first.status, ipc::BACKUPSYSTEMSETTINGSSTATUSCODE_OK);
    EXPECT_EQ(zipNames(ARCHIVE), (Names{"kq420/settings.tgz", "kq420/parameters.txt"}));
    EXPECT_NE(readFile("/tmp/statekeeper.log").find("Did not find velto_config.xml to back up"),
              std::string::npos);

    // ---- restore, group by group
    setValues(changed);
    writeFile("/quorin/kq/data/zolt_agent.conf", "agent=changed\n");
    ASSERT_EQ(groupsHolding(changed), ALL_VALUES);

    EXPECT_EQ(restore("restore-0", "/tmp/backup.tvz", 0), ipc::RESTORESYSTEMSETTINGSSTATUSCODE_OK);
    EXPECT_EQ(groupsHolding(changed), ALL_VALUES);

    size_t mark16 = 0;
    EXPECT_EQ(restore("restore-16", "/tmp/backup.tvz", 16, &mark16), ipc::RESTORESYSTEMSETTINGSSTATUSCODE_OK);
    EXPECT_EQ(groupsHolding(archived), 16u);
    EXPECT_EQ(groupsHolding(changed), ALL_VALUES & ~16u);
    // The restored values went out on the bus.
    const auto gains = probe_->received<ipc::PostBChainGainMessage_10>(mark16);
    ASSERT_FALSE(gains.empty());
    EXPECT_EQ(gains.front().first.gain, archived.gain);
    const auto mutes = probe_->received<ipc::GlobalMuteMessage_10>(mark16);
    ASSERT_FALSE(mutes.empty());
    EXPECT_EQ(mutes.front().first.mute, archived.mute);
    EXPECT_TRUE(probe_->received<ipc::MacroConfigurationMessage_50>(mark16).empty());

    EXPECT_EQ(restore("restore-4", "/tmp/backup.tvz", 4), ipc::RESTORESYSTEMSETTINGSSTATUSCODE_OK);
    EXPECT_EQ(groupsHolding(archived), 16u | 4u);
    EXPECT_EQ(readFile("/quorin/kq/data/zolt_agent.conf"), "agent=changed\n");

    size_t mark255 = 0;
    EXPECT_EQ(restore("restore-255", "/tmp/backup.tvz", 255, &mark255),
              ipc::RESTORESYSTEMSETTINGSSTATUSCODE_OK);
    EXPECT_EQ(groupsHolding(archived), ALL_VALUES);
    EXPECT_EQ(readFile("/quorin/kq/data/zolt_agent.conf"), "agent=archived\n");
    const auto proposals = probe_->received<ipc::ProposedVeltoConfigMessage_10>(mark255);
    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_EQ(fieldText(proposals[0].first.msgUUID, 40), "restore-255");
    EXPECT_EQ(fieldText(proposals[0].first.path, 256), "/tmp/kq/kq420/tavixVeltoConfiguration.xml");
    EXPECT_EQ(readFile("/tmp/converter.log"), "/tmp/kq/kq420/tavixVeltoConfiguration.xml\n");
    EXPECT_FALSE(pathExists("/tmp/kq/kq420"));
    // The renderer applied the proposal; the room-configuration thread stored the file.
    EXPECT_EQ(readFile("/quorin/kq/data/velto_config.xml"), "<room name=\"archived\"/>");

    // ---- an archive of the older layout: base directory, configuration in common/
    writeFile("/tmp/old/quorin/kq/data/parameters/param1003_ver10",
              parameterFile(1003, 10, std::string("\x00\x00\x40\x3f\x1e\x00\x00\x00", 8)));
    ASSERT_TRUE(run({"/bin/tar", "-czf", "/tmp/old.tgz", "-C", "/tmp/old", "quorin"}));
    writeZip("/tmp/old.tvz", {{"common/tavixVeltoConfiguration.xml", "<room name=\"old\"/>", S_IFREG | 0644},
                              {"kq420/settings.tgz", readFile("/tmp/old.tgz"), S_IFREG | 0644}});
    EXPECT_EQ(restore("restore-old", "/tmp/old.tvz", 16), ipc::RESTORESYSTEMSETTINGSSTATUSCODE_OK);
    EXPECT_TRUE(waitStored<ipc::PostBChainGainMessage_10>(
        "1003", [](const ipc::PostBChainGainMessage_10& r) { return r.gain == 0.75f && r.uigain == 30; }));

    // ---- archives that must change nothing
    setValues(changed);
    writeFile("/tmp/corrupt.tvz", "not a zip archive");
    writeZip("/tmp/notar.tvz", {{"kq420/parameters.txt", "x\n", S_IFREG | 0644}});
    writeZip("/tmp/link.tvz", {{"kq420/settings.tgz", readFile("/tmp/check/kq420/settings.tgz"), S_IFREG | 0644},
                               {"quorin", "/quorin", S_IFLNK | 0777}});
    for (const std::string file : {"/tmp/corrupt.tvz", "/tmp/notar.tvz", "/tmp/link.tvz", "relative.tvz"}) {
        EXPECT_EQ(restore("restore-bad", file, 255), ipc::RESTORESYSTEMSETTINGSSTATUSCODE_ERROR) << file;
        EXPECT_EQ(groupsHolding(changed), ALL_VALUES) << file;
    }
    EXPECT_FALSE(pathExists("/tmp/kq/quorin/kq/data/parameters/ping"));
    struct stat st;
    EXPECT_FALSE(::lstat("/tmp/kq/quorin", &st) == 0 && S_ISLNK(st.st_mode));

    // ---- a store that refuses the restored values: they are sent, not kept, and the
    // status says so
    const std::string store = "/quorin/kq/data/parameters";
    ASSERT_EQ(::mount(store.c_str(), store.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, store.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    const auto refusals = [] {
        const std::string log = readFile("/tmp/statekeeper.log");
        size_t count = 0;
        for (size_t at = log.find("Parameter 1003 not stored"); at != std::string::npos;
             at = log.find("Parameter 1003 not stored", at + 1))
            ++count;
        return count;
    };
    const size_t refusedBefore = refusals();
    size_t markReadOnly = 0;
    EXPECT_EQ(restore("restore-ro", "/tmp/backup.tvz", 16, &markReadOnly),
              ipc::RESTORESYSTEMSETTINGSSTATUSCODE_ERROR);
    EXPECT_FALSE(probe_->received<ipc::PostBChainGainMessage_10>(markReadOnly).empty());
    // The live connection hears the restored value too, once the restore is over: the
    // store must still refuse it then, or it would be stored after all.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (refusals() < refusedBefore + 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(refusals(), refusedBefore + 2);
    // The same for a reset, of the preferences, which the later reset leaves alone.
    EXPECT_EQ(reset("reset-ro", 8, 4), ipc::RESETSYSTEMSETTINGSSTATUSCODE_ERROR);
    ASSERT_EQ(::umount2(store.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    EXPECT_EQ(groupsHolding(changed), ALL_VALUES);

    // ---- reset of the live settings and the room configuration
    from = probe_->mark();
    EXPECT_EQ(reset("reset-48", 16 | 32, 4), ipc::RESETSYSTEMSETTINGSSTATUSCODE_OK);
    const auto gain = stored<ipc::PostBChainGainMessage_10>("1003");
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->gain, 1.0f);
    EXPECT_EQ(gain->uigain, 70u);
    EXPECT_FALSE(stored<ipc::GlobalMuteMessage_10>("1004")->mute);
    EXPECT_EQ(groupsHolding(changed), ALL_VALUES & ~16u);  // macros and the rest untouched
    const auto resetGains = probe_->received<ipc::PostBChainGainMessage_10>(from);
    ASSERT_FALSE(resetGains.empty());
    EXPECT_EQ(resetGains.front().first.uigain, 70u);
    const auto factory = probe_->received<ipc::ProposedVeltoConfigMessage_10>(from);
    ASSERT_EQ(factory.size(), 1u);
    EXPECT_EQ(fieldText(factory[0].first.path, 256), "/quorin/kq/etc/default_velto_config_aes3.xml");
    EXPECT_EQ(fieldText(factory[0].first.msgUUID, 40), "reset-48");
    EXPECT_EQ(readFile("/quorin/kq/data/velto_config.xml"), "<factory output=\"aes3\"/>");

    EXPECT_TRUE(server_->running());
}

}  // namespace
}  // namespace settings
}  // namespace persistence
