// Reading back archived parameter files.
#include "parameter_files.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

namespace persistence {
namespace settings {
namespace {

using namespace test;

TEST(SettingsParameterFiles, ChecksumIsTheStandardCrc32) {
    const std::string digits = "123456789";
    EXPECT_EQ(parameterChecksum(reinterpret_cast<const unsigned char*>(digits.data()), 9),
              0xCBF43926u);
    // A stored global mute with mute set.
    const std::string expected("\xec\x03\x00\x00\x0a\x00\x00\x00\x01\x85\x49\x33\x89", 13);
    EXPECT_EQ(parameterFile(1004, 10, std::string(1, '\x01')), expected);
}

struct Dispatched {
    std::vector<std::string> names;
    std::vector<size_t> lengths;
    ParameterDispatch sink() {
        return [this](const std::string& path, uint32_t type, uint32_t version,
                      const unsigned char*, size_t length) {
            names.push_back(path.substr(path.rfind('/') + 1) + ":" + std::to_string(type) + "/" +
                            std::to_string(version));
            lengths.push_back(length);
        };
    }
};

TEST(SettingsParameterFiles, PingDirectoryTakesOnlyIntactRegularFiles) {
    const std::string dir = "/tmp/t/ping/";
    writeFile(dir + "param1004_ver10", parameterFile(1004, 10, "\x01"));
    std::string damaged = parameterFile(1003, 10, std::string(8, '\x02'));
    damaged[9] ^= 1;
    writeFile(dir + "param1003_ver10", damaged);
    writeFile(dir + "short", std::string(11, '\0'));
    writeFile(dir + "empty", "");
    writeFile(dir + "quote\"&name", "xx");
    writeFile("/tmp/t/outside", parameterFile(1033, 10, "\x05\x00\x00\x00"));
    ASSERT_EQ(::symlink("/tmp/t/outside", (dir + "link").c_str()), 0);
    writeFile(dir + "sub/param1033_ver10", parameterFile(1033, 10, "\x05\x00\x00\x00"));
    const std::string big = std::string(32770, 'x');
    writeFile(dir + "huge", parameterFile(1071, 10, big));
    // Its first 32,780 bytes are a complete parameter file, but the file goes on.
    writeFile(dir + "overlong", parameterFile(1071, 10, std::string(32768, 'y')) + "z");

    LogCapture log;
    RecordingHost host;
    Dispatched got;
    EXPECT_EQ(restoreParameterFiles(dir, ChecksumTest::REQUIRED, host.buffer, log.logger(),
                                    got.sink()),
              1u);
    ASSERT_EQ(got.names, std::vector<std::string>{"param1004_ver10:1004/10"});
    EXPECT_EQ(got.lengths[0], 5u);  // the record and its checksum
    EXPECT_EQ(log.matching("WARN").size(), 6u);
    EXPECT_TRUE(log.contains("WARN File \"overlong\" contains a bad checksum. Skipping..."));
    EXPECT_TRUE(log.contains("WARN File \"param1003_ver10\" contains a bad checksum. Skipping..."));
    EXPECT_TRUE(log.contains("WARN File \"quote&\"&&name\" contains a bad checksum. Skipping..."));
    EXPECT_TRUE(pathExists(dir + "param1003_ver10"));
}

TEST(SettingsParameterFiles, BaseDirectoryIsTakenUnchecked) {
    const std::string dir = "/tmp/t/base/";
    std::string damaged = parameterFile(1003, 10, std::string(8, '\x02'));
    damaged[20] ^= 1;
    writeFile(dir + "param1003_ver10", damaged);
    writeFile(dir + "param1004_ver10", parameterFile(1004, 10, "\x01").substr(0, 9));
    writeFile(dir + "tiny", "1234567");
    writeFile(dir + "overlong", parameterFile(1071, 10, std::string(32780, 'y')));

    LogCapture log;
    RecordingHost host;
    Dispatched got;
    EXPECT_EQ(restoreParameterFiles(dir, ChecksumTest::SKIPPED, host.buffer, log.logger(),
                                    got.sink()),
              3u);
    EXPECT_TRUE(log.matching("WARN").empty());
    // A base file is taken from its first 32,780 bytes, whatever follows.
    EXPECT_EQ(*std::max_element(got.lengths.begin(), got.lengths.end()), 32772u);
    EXPECT_EQ(restoreParameterFiles("/tmp/t/none/", ChecksumTest::SKIPPED, host.buffer,
                                    log.logger(), got.sink()),
              0u);
}

}  // namespace
}  // namespace settings
}  // namespace persistence
