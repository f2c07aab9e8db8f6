// Helpers of the settings tests: a recording host, captured log lines, small files and
// hand-built zip archives.
#pragma once

#include "settings_host.h"
#include "test_files.h"

#include <log4cxx/logger.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace persistence {
namespace settings {
namespace test {

// Log lines written while it lives, as "LEVEL text".
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const log4cxx::LoggerPtr& logger() const { return logger_; }
    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    // Lines that start with `prefix`.
    std::vector<std::string> matching(const std::string& prefix) const;

private:
    log4cxx::LoggerPtr logger_;
};

// Records every call as one line of text, in order.
class RecordingHost : public RestoreHost, public ResetHost, public BackupHost {
public:
    std::vector<std::string> events;
    std::vector<std::string> dispatchedPaths;
    std::vector<std::vector<unsigned char>> dispatchedRecords;
    unsigned char buffer[32781] = {};
    std::set<uint32_t> unstoredTypes;  // records of these types are reported not stored
    bool resetStored = true;           // what resetParameters reports

    void sendAudioProcessingDisabled(bool disable) override;
    void proposeRoomConfiguration(const std::string& msgUuid, const std::string& path) override;
    void pause(unsigned seconds) override;
    void setRestoreGroups(uint32_t groups) override;
    unsigned char* parameterBuffer() override { return buffer; }
    bool dispatchRestoredParameter(const std::string& path, uint32_t type, uint32_t version,
                                   const unsigned char* record, size_t length) override;
    void sendRestoreStatus(const std::string& msgUuid, bool succeeded) override;
    bool resetParameters(uint32_t groups) override;
    void sendResetStatus(const std::string& msgUuid, bool succeeded) override;
    void sendBackupStatus(const std::string& archivePath) override;

    // Events that start with `prefix`.
    std::vector<std::string> matching(const std::string& prefix) const;
};

// Writes `content` to `path`, creating the parent directories.
void writeFile(const std::string& path, const std::string& content);
using testsupport::readFile;
bool pathExists(const std::string& path);  // without following a final link

// A parameter file: type, version, record, CRC-32.
std::string parameterFile(uint32_t type, uint32_t version, const std::string& record);

// One member of a hand-built zip archive; `mode` is the Unix mode stored in the
// external attributes (S_IFLNK for a link, whose content is the target).
struct ZipEntry {
    std::string name;
    std::string content;
    uint32_t mode;
};
// Writes a stored (uncompressed) zip archive made by a Unix host.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

// Runs a program with arguments; true on exit status 0. Output captured when asked.
bool run(const std::vector<std::string>& command, std::string* output = nullptr,
         const std::string& directory = std::string());

// Names listed by "unzip -Z1" and "tar -tzf" (for a tarball inside a zip, give the
// extracted tarball).
std::vector<std::string> zipNames(const std::string& archive);
std::vector<std::string> tarNames(const std::string& tarball);

}  // namespace test
}  // namespace settings
}  // namespace persistence
