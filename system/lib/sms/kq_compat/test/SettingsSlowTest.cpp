// The settings requests' real time limits: 30 s for a backup, 45 s for a restore and a reset. Slow.
#include <gtest/gtest.h>

#include "HostTestSupport.h"

using namespace kqtest;

namespace {

typedef std::chrono::steady_clock Clock;

// Runs fire and returns the seconds until the first callback line, which must be expected.
double secondsUntil(const std::string& expected, const std::function<void()>& fire)
{
    BusProbe probe;
    kq_register_backup_settings_finished_callback(onBackup);
    kq_register_restore_settings_finished_callback(onRestore);
    kq_register_reset_settings_finished_callback(onReset);
    const Clock::time_point start = Clock::now();
    fire();
    EXPECT_TRUE(callbacks().waitFor(expected, 60000));
    EXPECT_EQ(callbacks().all(), std::vector<std::string>{expected});
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

TEST(SettingsLimits, BackupWithoutAnswerTimesOutAfter30s)
{
    const double s = secondsUntil("backup -1 ", [] { kq_fire_backup_settings(); });
    EXPECT_GE(s, 30.0);
    EXPECT_LT(s, 35.0);
}

TEST(SettingsLimits, RestoreWithoutValidationTimesOutAfter45s)
{
    const double s = secondsUntil("restore 15", [] {
        char path[] = "/tmp/backup.zip";
        kq_fire_restore_settings_from_file(path, true, false, false, false, false, false);
    });
    EXPECT_GE(s, 45.0);
    EXPECT_LT(s, 50.0);
}

TEST(SettingsLimits, ResetWithoutAnswerTimesOutAfter45s)
{
    const double s = secondsUntil("reset -1", [] { kq_fire_reset_settings(AUDIO_OUTPUT_TYPE_AES3, true, false, false, false, false, false); });
    EXPECT_GE(s, 45.0);
    EXPECT_LT(s, 50.0);
}
