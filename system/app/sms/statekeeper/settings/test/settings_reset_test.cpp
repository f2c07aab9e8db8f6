// The settings reset sequence with the factory files of the sandbox's appliance paths.
#include "settings_reset.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

namespace persistence {
namespace settings {
namespace {

using namespace test;
using Names = std::vector<std::string>;

// Sent in each request and expected back in the proposal and the final status, which ties both to
// the request that caused them.
const std::string UUID = "11111111-2222-4333-8444-555555555555";
const std::string AES3 = "/quorin/kq/etc/default_velto_config_aes3.xml";
const std::string AES67 = "/quorin/kq/etc/default_velto_config_aes67.xml";

TEST(SettingsReset, OutputTypeChoosesTheFactoryRoomConfiguration) {
    // Of the values tried, 4 alone selects AES3; its neighbours 3 and 5, zero and a negative type
    // all fall back to AES67.
    EXPECT_EQ(factoryRoomConfiguration(4), AES3);
    for (int32_t type : {0, 1, 2, 3, 5, -1}) EXPECT_EQ(factoryRoomConfiguration(type), AES67);
}

TEST(SettingsReset, RoomConfigurationIsProposedAfterTheParameters) {
    writeFile(AES3, "<aes3/>");
    writeFile(AES67, "<aes67/>");
    LogCapture log;
    RecordingHost host;
    // The request holds the id, the group bits and the output type. 32 | 16 reaches the host as
    // "reset 48", so the room configuration bit 32 is passed on with the parameter bit rather than
    // masked out.
    performReset({UUID, 32 | 16, 4}, false, host, log.logger());
    // Comparing the whole list fixes the order: processing is disabled before the parameters
    // change, and enabled again 3 seconds before the status.
    EXPECT_EQ(host.events, (Names{"disable 1", "pause 1", "reset 48", "propose " + UUID + " " + AES3,
                                  "pause 8", "disable 0", "pause 3",
                                  "reset-status " + UUID + " ok"}));
    EXPECT_TRUE(log.contains("INFO Received ResetSystemSettingsMessage " + UUID));
    EXPECT_TRUE(log.contains("INFO Resetting Tavix Velto configuration to \"" + AES3 + "\""));

    RecordingHost digital;
    performReset({UUID, 32, 3}, false, digital, log.logger());
    EXPECT_EQ(digital.matching("propose"), Names{"propose " + UUID + " " + AES67});
}

TEST(SettingsReset, DefaultsThatCouldNotBeStoredFailTheReset) {
    writeFile(AES67, "<aes67/>");
    LogCapture log;
    RecordingHost host;
    // Makes the host report that the defaults were not stored, which must turn the final status
    // into an error although the proposal succeeds.
    host.resetStored = false;
    performReset({UUID, 32 | 8, 0}, false, host, log.logger());
    // The rest of the reset still runs.
    EXPECT_EQ(host.matching("propose"), Names{"propose " + UUID + " " + AES67});
    EXPECT_EQ(host.events.back(), "reset-status " + UUID + " error");
    EXPECT_TRUE(log.contains("ERROR Reset parameters could not all be stored"));
}

TEST(SettingsReset, MissingFactoryFileFailsButParametersAreReset) {
    LogCapture log;
    RecordingHost host;
    performReset({UUID, 32 | 2, 4}, false, host, log.logger());
    // No factory file is written here, so type 4 finds no AES3 file. The parameters are still
    // reset (32 | 2 = 34), but without a proposal its "pause 8" is absent too.
    EXPECT_EQ(host.events, (Names{"disable 1", "pause 1", "reset 34", "disable 0", "pause 3",
                                  "reset-status " + UUID + " error"}));
    EXPECT_TRUE(log.contains("ERROR Could not find default Tavix Velto configuration file \"" +
                             AES3 + "\""));
}

TEST(SettingsReset, UserAccessOnlyWhenManaged) {
    writeFile("/quorin/kq/etc/.htdigest", "factory\n");
    writeFile("/quorin/kq/data/.htdigest", "changed\n");
    LogCapture log;
    RecordingHost host;
    // With the managed flag false, group 128 is skipped without an error and the changed file
    // stays.
    performReset({UUID, 128, 0}, false, host, log.logger());
    EXPECT_EQ(host.events.back(), "reset-status " + UUID + " ok");
    EXPECT_EQ(readFile("/quorin/kq/data/.htdigest"), "changed\n");
    EXPECT_TRUE(host.matching("propose").empty());

    performReset({UUID, 128, 0}, true, host, log.logger());
    EXPECT_EQ(host.events.back(), "reset-status " + UUID + " ok");
    EXPECT_EQ(readFile("/quorin/kq/data/.htdigest"), "factory\n");

    // Without the factory copy, the same managed request has no source to restore from and must
    // report an error.
    std::remove("/quorin/kq/etc/.htdigest");
    performReset({UUID, 128, 0}, true, host, log.logger());
    EXPECT_EQ(host.events.back(), "reset-status " + UUID + " error");
    EXPECT_TRUE(log.contains("WARN Could not reset USER ACCESS"));
}

}  // namespace
}  // namespace settings
}  // namespace persistence
