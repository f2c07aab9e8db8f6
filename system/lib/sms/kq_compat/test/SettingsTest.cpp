// Settings backup, restore and reset against the test's own bus member, which plays the
// parameter store server and the validator, with an instance built with short time limits.
#include <gtest/gtest.h>

#include <thread>

#include "BusTestSupport.h"  // ipc::test::LogCapture
#include "HostTestSupport.h"
#include "KQCompatImpl.h"

using namespace kqtest;
using std::chrono::milliseconds;

namespace {

const int BACKUP_MS = 300, RESTORE_MS = 400, RESET_MS = 400;

kq::KQCompatImpl* instance = nullptr;

// An instance with short limits, its three callbacks registered, joined and quiet.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        kq::KQCompatImpl::Timing timing;
        timing.backupTimeout = milliseconds(BACKUP_MS);
        timing.restoreTimeout = milliseconds(RESTORE_MS);
        timing.resetTimeout = milliseconds(RESET_MS);
        kq::KQCompat::setInstanceFactory([timing] {
            instance = new kq::KQCompatImpl(timing);
            return instance;
        });
        kq_register_backup_settings_finished_callback(onBackup);
        kq_register_restore_settings_finished_callback(onRestore);
        kq_register_reset_settings_finished_callback(onReset);
        ipc::ThreadStartedMessage_10 start;
        ASSERT_TRUE(probe.waitFor<ipc::ThreadStartedMessage_10>(start, 3000));
        probe.drain();
    }

    // Fires a restore and returns the request the library sent.
    ipc::RestoreSystemSettingsMessage_10 restore(const char* path, bool all, bool auditorium, bool eq,
                                                 bool arrayDelays, bool preferences, bool operationalState)
    {
        std::vector<char> file(path, path + strlen(path) + 1);
        EXPECT_EQ(kq_fire_restore_settings_from_file(file.data(), all, auditorium, eq, arrayDelays, preferences,
                                                     operationalState),
                  0);
        ipc::RestoreSystemSettingsMessage_10 request = zeroed<ipc::RestoreSystemSettingsMessage_10>();
        EXPECT_TRUE(probe.waitFor<ipc::RestoreSystemSettingsMessage_10>(request, 1000));
        return request;
    }

    ipc::ResetSystemSettingsMessage_10 reset(kq_audio_output_type type, bool all, bool auditorium, bool eq,
                                             bool arrayDelays, bool preferences, bool operationalState)
    {
        EXPECT_EQ(kq_fire_reset_settings(type, all, auditorium, eq, arrayDelays, preferences, operationalState), 0);
        ipc::ResetSystemSettingsMessage_10 request = zeroed<ipc::ResetSystemSettingsMessage_10>();
        EXPECT_TRUE(probe.waitFor<ipc::ResetSystemSettingsMessage_10>(request, 1000));
        return request;
    }

    void restoreStatus(const std::string& id, int status)
    {
        ipc::RestoreSystemSettingsStatusMessage_10 m = zeroed<ipc::RestoreSystemSettingsStatusMessage_10>();
        setText(m.msgUUID, id);
        m.status = static_cast<ipc::RestoreSystemSettingsStatusCode>(status);
        probe.send(m);
    }

    void validation(const std::string& id, int result)
    {
        ipc::VeltoConfigValidationResultMessage_10 m = zeroed<ipc::VeltoConfigValidationResultMessage_10>();
        setText(m.msgUUID, id);
        m.result = static_cast<ipc::VeltoConfigValidationResultCode>(result);
        probe.send(m);
    }

    void resetStatus(const std::string& id, int status)
    {
        ipc::ResetSystemSettingsStatusMessage_10 m = zeroed<ipc::ResetSystemSettingsStatusMessage_10>();
        setText(m.msgUUID, id);
        m.status = static_cast<ipc::ResetSystemSettingsStatusCode>(status);
        probe.send(m);
    }

    void backupStatus(const std::string& file, int status)
    {
        ipc::BackupSystemSettingsStatusMessage_10 m = zeroed<ipc::BackupSystemSettingsStatusMessage_10>();
        setText(m.fileName, file);
        m.status = static_cast<ipc::BackupSystemSettingsStatusCode>(status);
        probe.send(m);
    }

    // What the callbacks received within ms.
    std::vector<std::string> settle(int ms)
    {
        sktest::sleepMs(ms);
        return callbacks().all();
    }

    BusProbe probe;
};

std::string idOf(const char (&field)[40])
{
    return std::string(field, strnlen(field, sizeof(field)));
}

typedef std::vector<std::string> Lines;

}  // namespace

TEST_F(Settings, RequestsCarrySettingBitsOutputTypeAndFreshIds)
{
    const struct {
        bool all, auditorium, eq, arrayDelays, preferences, operationalState;
        uint32_t bits;
    } groups[] = {{true, false, true, false, false, false, 127},  {false, true, true, false, false, false, 36},
                  {false, false, false, false, false, false, 0}, {false, false, false, true, true, true, 88},
                  {true, true, true, true, true, true, 127}};
    std::set<std::string> ids;
    for (const auto& g : groups) {
        const ipc::RestoreSystemSettingsMessage_10 r =
            restore("/tmp/backup.zip", g.all, g.auditorium, g.eq, g.arrayDelays, g.preferences, g.operationalState);
        EXPECT_EQ(r.settings, g.bits);
        EXPECT_STREQ(r.fileName, "/tmp/backup.zip");
        const std::string id = idOf(r.msgUUID);
        EXPECT_EQ(id.size(), 36u);
        EXPECT_EQ(std::string(r.msgUUID + 36, r.msgUUID + 40), std::string(4, '\0'));
        for (size_t i : {8u, 13u, 18u, 23u})
            EXPECT_EQ(id[i], '-') << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
        EXPECT_EQ(id[14], '4') << id;  // random (version 4)
        ids.insert(id);

        const ipc::ResetSystemSettingsMessage_10 s =
            reset(AUDIO_OUTPUT_TYPE_AES3, g.all, g.auditorium, g.eq, g.arrayDelays, g.preferences, g.operationalState);
        EXPECT_EQ(s.settings, g.bits);
        ids.insert(idOf(s.msgUUID));
    }
    EXPECT_EQ(ids.size(), 10u);

    const struct {
        int hostType, busType;
    } types[] = {{AUDIO_OUTPUT_TYPE_AES67, ipc::OUTPUTTYPE_DIGITAL}, {AUDIO_OUTPUT_TYPE_AES3, ipc::OUTPUTTYPE_AES3},
                 {7, ipc::OUTPUTTYPE_DIGITAL}};
    for (const auto& t : types)
        EXPECT_EQ(reset(static_cast<kq_audio_output_type>(t.hostType), false, false, false, false, true, false)
                      .defaultOutputType,
                  t.busType);
}

// Each row: the answers carrying the request's id, in order ('S' restore status, 'V'
// validation result, then the code), and what the host gets.
TEST_F(Settings, RestoreEndsWithBothAnswersInEitherOrder)
{
    const struct {
        std::vector<std::pair<char, int>> answers;
        std::string report, reason;
    } rows[] = {
        {{{'S', 1}, {'V', 1}}, "restore 0", ""},
        {{{'V', 1}, {'S', 1}}, "restore 0", ""},
        {{{'S', 1}, {'V', 2}}, "restore 8", "Invalid File"},
        {{{'V', 1}, {'S', 2}}, "restore 10", ""},
        {{{'S', 2}, {'V', 6}}, "restore 10", "XML Validation Failed"},
        {{{'V', 0}, {'S', 1}}, "restore 8", "Unknown"},
        {{{'V', 9}, {'S', 1}}, "restore 8", ""},
        {{{'S', 1}, {'S', 1}, {'V', 1}}, "restore 0", ""},  // a repeated status only sets its flag again
        {{{'S', 1}}, "restore 15", ""},                     // no validation: the time-out
        {{{'V', 2}}, "restore 15", "Invalid File"},         // the reason outlives the time-out
        {{}, "restore 15", ""},
    };
    for (const auto& row : rows) {
        callbacks().clear();
        const std::string id = idOf(restore("/tmp/b.zip", false, true, true, false, false, false).msgUUID);
        for (const auto& a : row.answers) {
            if (a.first == 'S')
                restoreStatus(id, a.second);
            else
                validation(id, a.second);
            sktest::sleepMs(30);
        }
        EXPECT_EQ(settle(RESTORE_MS + 200), Lines{row.report}) << row.report << " " << row.reason;
        EXPECT_EQ(validationReason(), row.reason);
        // Answers repeated after the report find nothing pending.
        restoreStatus(id, 1);
        validation(id, 1);
        EXPECT_EQ(settle(100), Lines{row.report});
    }
}

TEST_F(Settings, RestoreIgnoresForeignAndSupersededIds)
{
    const std::string first = idOf(restore("/tmp/a.zip", true, false, false, false, false, false).msgUUID);
    validation(first, 6);
    sktest::sleepMs(RESTORE_MS / 2);
    const std::string second = idOf(restore("/tmp/b.zip", true, false, false, false, false, false).msgUUID);
    EXPECT_EQ(validationReason(), "");  // emptied by the new request
    restoreStatus(first, 1);
    validation("0b9d2c3e-0000-4000-8000-000000000000", 2);
    restoreStatus("", 1);
    // The first request's limit passes without a report; the second runs its full limit.
    EXPECT_EQ(settle(RESTORE_MS * 3 / 4), Lines{});
    EXPECT_EQ(validationReason(), "");
    restoreStatus(second, 1);
    validation(second, 1);
    EXPECT_EQ(settle(100), Lines{"restore 0"});
    EXPECT_EQ(settle(RESTORE_MS), Lines{"restore 0"});
}

TEST_F(Settings, RestorePathOfMoreThan63CharactersFailsWithoutAFrame)
{
    ipc::test::LogCapture log;
    const std::string id = idOf(restore("/tmp/pending.zip", true, false, false, false, false, false).msgUUID);
    validation(id, 2);
    ASSERT_TRUE(eventually([] { return validationReason() == "Invalid File"; }));

    const std::string longPath = "/" + std::string(63, 'a');
    std::vector<char> file(longPath.begin(), longPath.end());
    file.push_back('\0');
    EXPECT_EQ(kq_fire_restore_settings_from_file(file.data(), true, false, false, false, false, false), 0);
    EXPECT_TRUE(callbacks().waitFor("restore 10"));
    EXPECT_EQ(framesOf<ipc::RestoreSystemSettingsMessage_10>(probe, 100).size(), 0u);
    EXPECT_EQ(validationReason(), "");
    ASSERT_EQ(log.at("ERROR").size(), 1u);
    // The pending restore was replaced and is never reported.
    restoreStatus(id, 1);
    EXPECT_EQ(settle(RESTORE_MS + 200), Lines{"restore 10"});

    // 63 characters still fit, with their terminator.
    const std::string fits = longPath.substr(0, 63);
    const ipc::RestoreSystemSettingsMessage_10 r = restore(fits.c_str(), false, false, true, false, false, false);
    EXPECT_EQ(std::string(r.fileName, 64), fits + std::string(1, '\0'));
}

TEST_F(Settings, ResetReportsItsOwnStatusOrTimesOut)
{
    const struct {
        int status;
        bool foreign;
        std::string report;
    } rows[] = {{1, false, "reset 0"}, {2, false, "reset -1"}, {3, false, "reset -1"}, {1, true, "reset -1"}};
    for (const auto& row : rows) {
        callbacks().clear();
        const std::string id = idOf(reset(AUDIO_OUTPUT_TYPE_AES67, true, false, false, false, false, false).msgUUID);
        resetStatus(row.foreign ? "d5c7b2a1-1111-4111-8111-111111111111" : id, row.status);
        EXPECT_EQ(settle(RESET_MS + 200), Lines{row.report});
        resetStatus(id, 1);  // after the report: nothing pending
        EXPECT_EQ(settle(50), Lines{row.report});
    }
    // A newer request replaces the pending one, which is never reported.
    callbacks().clear();
    const std::string first = idOf(reset(AUDIO_OUTPUT_TYPE_AES3, false, true, false, false, false, false).msgUUID);
    sktest::sleepMs(RESET_MS / 2);
    const std::string second = idOf(reset(AUDIO_OUTPUT_TYPE_AES3, false, true, false, false, false, false).msgUUID);
    resetStatus(first, 1);
    EXPECT_EQ(settle(RESET_MS * 3 / 4), Lines{});
    resetStatus(second, 2);
    EXPECT_EQ(settle(100), Lines{"reset -1"});
}

TEST_F(Settings, BackupReportsEveryStatusAndTimesOut)
{
    ipc::test::LogCapture log;
    kq_fire_backup_settings();
    std::vector<std::string> payloads = payloadsOf<ipc::BackupSystemSettingsMessage_10>(probe, 100);
    EXPECT_EQ(payloads, Lines{"00"});
    backupStatus("/tmp/settings-backup.zip", 1);
    EXPECT_EQ(settle(BACKUP_MS + 200), Lines{"backup 0 /tmp/settings-backup.zip"});

    callbacks().clear();
    kq_fire_backup_settings();
    backupStatus("", 3);
    EXPECT_EQ(settle(BACKUP_MS + 200), Lines{"backup -1 "});

    callbacks().clear();
    kq_fire_backup_settings();
    sktest::sleepMs(BACKUP_MS / 2);
    kq_fire_backup_settings();  // re-armed: one time-out, a full limit after the second request
    EXPECT_EQ(settle(BACKUP_MS * 3 / 4), Lines{});
    EXPECT_EQ(settle(BACKUP_MS), Lines{"backup -1 "});
    ASSERT_EQ(log.at("WARN").size(), 1u);
    EXPECT_EQ(log.at("WARN")[0].message, "BackupSystemSettings timed out.");

    // Nobody of this process asked: the status still reaches the callback.
    callbacks().clear();
    backupStatus("/tmp/other.zip", 2);
    EXPECT_EQ(settle(100), Lines{"backup -1 /tmp/other.zip"});
}

// The library thread is held until the time limit has passed while the answer waits in the
// socket: the loop then finds the answer and the expired timer together, handles the answer
// first, and the time-out, no longer cancellable, must not report the finished request again.
TEST_F(Settings, TimeOutDueWhenTheAnswerIsHandledReportsOnce)
{
    // The answer is sent once the hold has begun, so that the loop finds it and the
    // expired timer in the same pass.
    const auto holdLibraryThread = [] {
        instance->postToLibraryThread([] { std::this_thread::sleep_for(milliseconds(RESTORE_MS + 200)); });
        sktest::sleepMs(50);
    };
    const std::string resetId = idOf(reset(AUDIO_OUTPUT_TYPE_AES3, true, false, false, false, false, false).msgUUID);
    holdLibraryThread();
    resetStatus(resetId, 1);
    EXPECT_EQ(settle(RESET_MS * 2 + 300), Lines{"reset 0"});

    callbacks().clear();
    const std::string id = idOf(restore("/tmp/b.zip", true, false, false, false, false, false).msgUUID);
    validation(id, 1);
    sktest::sleepMs(50);
    holdLibraryThread();
    restoreStatus(id, 1);
    EXPECT_EQ(settle(RESTORE_MS * 2 + 300), Lines{"restore 0"});

    callbacks().clear();
    kq_fire_backup_settings();
    holdLibraryThread();
    backupStatus("/tmp/x.zip", 1);
    EXPECT_EQ(settle(BACKUP_MS * 2 + 400), Lines{"backup 0 /tmp/x.zip"});
}
