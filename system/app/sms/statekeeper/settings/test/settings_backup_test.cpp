// The settings backup against the real tar and zip, in the sandbox's appliance paths.
#include "settings_backup.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace persistence {
namespace settings {
namespace {

using namespace test;
using Names = std::vector<std::string>;

const std::string DATA = "/quorin/kq/data/";
const std::string MUTE_TEXT = "GlobalMuteMessage_10 : {mute : 1, }\n";
const std::string GAIN_TEXT = "PostBChainGainMessage_10 : {gain : 70, }\n";

void makeDataDirectory() {
    writeFile(DATA + "parameters/ping/param1004_ver10", parameterFile(1004, 10, "\x01"));
    std::filesystem::create_directories(DATA + "parameters/pong");
    writeFile(DATA + "parameters/text/1004.txt", MUTE_TEXT);
    writeFile(DATA + "parameters/text/1003.txt", GAIN_TEXT);
    writeFile(DATA + "parameters/text/README", "not a dump");
    writeFile(DATA + "version.txt", "1.2.3\n");
    writeFile(DATA + "velto_config.xml", "<room/>");
    writeFile(DATA + "b.xml", "<b/>");
    writeFile(DATA + "a.xml", "<a/>");
    writeFile(DATA + ".hidden.xml", "<h/>");
    writeFile(DATA + "zolt_agent.conf", "agent=1\n");
    writeFile(DATA + "certs/c.pem", "cert");
    writeFile(DATA + ".htdigest", "user:realm:hash\n");
}

// The top-level sources of the tarball, in order (directory contents left out).
Names topLevelNames(const Names& names) {
    Names result;
    for (const std::string& n : names) {
        const std::string rest = n.substr(std::string("quorin/kq/data/").size());
        const size_t slash = rest.find('/');
        if (slash == std::string::npos || slash + 1 == rest.size()) result.push_back(rest);
    }
    return result;
}

Names archivedTarball() {
    EXPECT_TRUE(run({"/usr/bin/unzip", "-q", "-o", "/tmp/kq/tavixVeltoConfiguration.tvz",
                     "kq420/settings.tgz", "-d", "/tmp/check"}));
    return tarNames("/tmp/check/kq420/settings.tgz");
}

TEST(SettingsBackup, ArchiveHoldsMembersInOrderAndReportsItsPath) {
    makeDataDirectory();
    // Things in the text directory that are no dumps are passed over, a FIFO unopened.
    ASSERT_EQ(::mkfifo("/quorin/kq/data/parameters/text/1005.txt", 0600), 0);
    std::filesystem::create_directories("/quorin/kq/data/parameters/text/1006.txt");
    LogCapture log;
    RecordingHost host;
    performBackup(false, host, log.logger());

    EXPECT_EQ(host.events,
              Names{"backup-status /tmp/kq/tavixVeltoConfiguration.tvz (work dir present)"});
    EXPECT_FALSE(pathExists("/tmp/kq/kq420"));
    EXPECT_EQ(zipNames("/tmp/kq/tavixVeltoConfiguration.tvz"),
              (Names{"kq420/tavixVeltoConfiguration.xml", "kq420/settings.tgz",
                     "kq420/parameters.txt"}));
    EXPECT_EQ(topLevelNames(archivedTarball()),
              (Names{"parameters/", "version.txt", "a.xml", "b.xml", "velto_config.xml",
                     "zolt_agent.conf", "certs/"}));

    ASSERT_TRUE(run({"/usr/bin/unzip", "-q", "-o", "/tmp/kq/tavixVeltoConfiguration.tvz", "-d",
                     "/tmp/check"}));
    EXPECT_EQ(readFile("/tmp/check/kq420/tavixVeltoConfiguration.xml"), "<room/>");
    EXPECT_EQ(readFile("/tmp/check/kq420/parameters.txt"),
              "----------------</quorin/kq/data/parameters/text/1003.txt>----------------\n" +
                  GAIN_TEXT +
                  "----------------</quorin/kq/data/parameters/text/1004.txt>----------------\n" +
                  MUTE_TEXT);

    EXPECT_TRUE(log.contains("INFO Received BackupSystemSettingsMessage"));
    EXPECT_TRUE(log.contains("DEBUG Executing 'mkdir -p /tmp/kq/kq420/'"));
    EXPECT_EQ(log.matching("DEBUG Executing '").size(), 6u);
    EXPECT_TRUE(log.matching("ERROR").empty());
    EXPECT_TRUE(log.matching("WARN").empty());
}

TEST(SettingsBackup, EveryBackupIsBuiltAfresh) {
    makeDataDirectory();
    LogCapture log;
    RecordingHost host;
    performBackup(false, host, log.logger());
    ASSERT_EQ(zipNames("/tmp/kq/tavixVeltoConfiguration.tvz").size(), 3u);

    // Without the room configuration, version file and XML files: warnings, a valid
    // archive, and no member left over from the previous backup.
    for (const char* name : {"velto_config.xml", "a.xml", "b.xml", "version.txt"})
        std::filesystem::remove(DATA + name);
    // Nor from a working directory that an interrupted run left behind.
    writeFile("/tmp/kq/kq420/tavixVeltoConfiguration.xml", "<stale/>");
    writeFile("/tmp/kq/kq420/parameters.txt", "stale\n");
    performBackup(false, host, log.logger());
    EXPECT_EQ(host.events.back(),
              "backup-status /tmp/kq/tavixVeltoConfiguration.tvz (work dir present)");
    EXPECT_EQ(zipNames("/tmp/kq/tavixVeltoConfiguration.tvz"),
              (Names{"kq420/settings.tgz", "kq420/parameters.txt"}));
    EXPECT_EQ(topLevelNames(archivedTarball()),
              (Names{"parameters/", "zolt_agent.conf", "certs/"}));
    ASSERT_TRUE(run({"/usr/bin/unzip", "-q", "-o", "/tmp/kq/tavixVeltoConfiguration.tvz",
                     "kq420/parameters.txt", "-d", "/tmp/check2"}));
    EXPECT_EQ(readFile("/tmp/check2/kq420/parameters.txt").find("stale"), std::string::npos);
    EXPECT_TRUE(log.contains("WARN Did not find velto_config.xml to back up"));
    EXPECT_TRUE(log.contains("WARN Did not find version info file to back up"));
    EXPECT_TRUE(log.contains("WARN Did not find any XML config files to back up"));
}

TEST(SettingsBackup, UserAccessManagementAddsTheDigestFile) {
    makeDataDirectory();
    LogCapture log;
    RecordingHost host;
    performBackup(true, host, log.logger());
    EXPECT_EQ(topLevelNames(archivedTarball()).back(), ".htdigest");
}

TEST(SettingsBackup, FailuresReportErrorAndKeepThePreviousArchive) {
    makeDataDirectory();
    LogCapture log;
    RecordingHost host;
    performBackup(false, host, log.logger());
    const std::string previous = readFile("/tmp/kq/tavixVeltoConfiguration.tvz");

    // No text dumps: the text member fails.
    std::filesystem::remove_all(DATA + "parameters/text");
    writeFile(DATA + "parameters/text/README", "x");
    performBackup(false, host, log.logger());
    EXPECT_EQ(host.events.back(), "backup-status  (work dir present)");
    EXPECT_TRUE(log.contains("ERROR Failed to create a parameters.txt file"));
    EXPECT_FALSE(pathExists("/tmp/kq/kq420"));
    EXPECT_EQ(readFile("/tmp/kq/tavixVeltoConfiguration.tvz"), previous);

    // A temporary area that is a link: nothing is written through it.
    std::filesystem::remove_all("/tmp/kq");
    std::filesystem::create_directories("/tmp/elsewhere");
    ASSERT_EQ(::symlink("/tmp/elsewhere", "/tmp/kq"), 0);
    performBackup(false, host, log.logger());
    EXPECT_EQ(host.events.back(), "backup-status ");
    EXPECT_TRUE(log.contains("ERROR Failed to create /tmp/kq/kq420/"));
    EXPECT_TRUE(log.contains("INFO Failed to delete files that were used for backup"));
    EXPECT_TRUE(std::filesystem::is_empty("/tmp/elsewhere"));
}

}  // namespace
}  // namespace settings
}  // namespace persistence
