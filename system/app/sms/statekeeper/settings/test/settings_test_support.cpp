/*
 * Supports the settings tests with captured log output, a host that writes its calls down as text,
 * and file and archive builders that work byte by byte. LogCapture hooks an in-memory appender
 * onto a named logger and later copies the lines out of it under a lock. The builders assemble the
 * complete content in a string before it is returned or written, so offsets and checksums come
 * straight from string sizes and bytes. Archive listings come from external programs whose output
 * is split into lines.
 */
#include "settings_test_support.h"

#include "child_process.h"
#include "parameter_files.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/spi/loggingevent.h>

#include <boost/crc.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace log_capture {

// The log4cxx object macros name log4cxx members unqualified.
using namespace log4cxx;

class CapturingAppender : public log4cxx::AppenderSkeleton {
public:
    DECLARE_LOG4CXX_OBJECT(CapturingAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(CapturingAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
        // LogCapture::lines takes this same mutex, so a test can read while another thread is
        // still logging.
        std::lock_guard<std::mutex> lock(mutex);
        // An INFO event with the message "done" is kept as "INFO done", which is the form that
        // contains and matching compare against.
        lines.push_back(event->getLevel()->toString() + " " + event->getMessage());
    }
    void close() override {}
    bool requiresLayout() const override { return false; }

    std::mutex mutex;
    std::vector<std::string> lines;
};

IMPLEMENT_LOG4CXX_OBJECT(CapturingAppender)

}  // namespace log_capture

namespace persistence {
namespace settings {
namespace test {

namespace {

using log_capture::CapturingAppender;


// Shared by all LogCapture objects, so captures must not overlap: a second constructor replaces
// this pointer and either destructor empties it, while lines() dereferences it without a null
// check.
std::shared_ptr<CapturingAppender> appender;

// Writes the low byte first whatever the host byte order, and drops bits above the lowest 16:
// 0x0314 becomes 14 03.
void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
// Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04.
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// A final newline adds no empty element and empty text gives an empty vector, but blank lines in
// the middle are kept.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

}  // namespace

// getLogger returns the same logger for the same name across the process, so code logging under
// this name reaches the appender without being handed anything.
LogCapture::LogCapture() : logger_(log4cxx::Logger::getLogger("Thread.StateKeeper")) {
    appender = std::make_shared<CapturingAppender>();
    logger_->removeAllAppenders();
    logger_->addAppender(appender);
    // Debug lets DEBUG and higher levels through to the appender; TRACE events are dropped before
    // they reach it.
    logger_->setLevel(log4cxx::Level::getDebug());
}

LogCapture::~LogCapture() {
    logger_->removeAllAppenders();
    appender.reset();
}

// Returns a copy made under the lock, so callers can loop over it while logging goes on.
std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(appender->mutex);
    return appender->lines;
}

bool LogCapture::contains(const std::string& line) const {
    for (const std::string& l : lines())
        if (l == line) return true;
    return false;
}

// A line shorter than the prefix simply fails to match, and an empty prefix selects every line.
std::vector<std::string> LogCapture::matching(const std::string& prefix) const {
    std::vector<std::string> result;
    for (const std::string& l : lines())
        if (l.compare(0, prefix.size(), prefix) == 0) result.push_back(l);
    return result;
}

void RecordingHost::sendAudioProcessingDisabled(bool disable) {
    events.push_back(std::string("disable ") + (disable ? "1" : "0"));
}
void RecordingHost::proposeRoomConfiguration(const std::string& msgUuid, const std::string& path) {
    events.push_back("propose " + msgUuid + " " + path);
}
void RecordingHost::pause(unsigned seconds) { events.push_back("pause " + std::to_string(seconds)); }
void RecordingHost::setRestoreGroups(uint32_t groups) {
    events.push_back("groups " + std::to_string(groups));
}
// The path and bytes go into parallel vectors, where one index means one call. The bytes are
// copied because the caller may reuse the memory, such as the buffer handed out by
// parameterBuffer.
bool RecordingHost::dispatchRestoredParameter(const std::string& path, uint32_t type,
                                              uint32_t version, const unsigned char* record,
                                              size_t length) {
    events.push_back("dispatch " + std::to_string(type) + " " + std::to_string(version));
    dispatchedPaths.push_back(path);
    dispatchedRecords.emplace_back(record, record + length);
    return unstoredTypes.count(type) == 0;
}
void RecordingHost::sendRestoreStatus(const std::string& msgUuid, bool succeeded) {
    events.push_back("restore-status " + msgUuid + " " + (succeeded ? "ok" : "error"));
}
bool RecordingHost::resetParameters(uint32_t groups) {
    events.push_back("reset " + std::to_string(groups));
    return resetStored;
}
void RecordingHost::sendResetStatus(const std::string& msgUuid, bool succeeded) {
    events.push_back("reset-status " + msgUuid + " " + (succeeded ? "ok" : "error"));
}
void RecordingHost::sendBackupStatus(const std::string& archivePath) {
    // The status must leave while the working directory still exists.
    struct stat st;
    // lstat does not follow a final link, so even a dangling link of this name counts as present.
    const bool workDir = ::lstat("/tmp/kq/kq420", &st) == 0;
    events.push_back("backup-status " + archivePath + (workDir ? " (work dir present)" : ""));
}
std::vector<std::string> RecordingHost::matching(const std::string& prefix) const {
    std::vector<std::string> result;
    for (const std::string& e : events)
        if (e.compare(0, prefix.size(), prefix) == 0) result.push_back(e);
    return result;
}

void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string parameterFile(uint32_t type, uint32_t version, const std::string& record) {
    std::string bytes;
    put32(bytes, type);
    put32(bytes, version);
    bytes += record;
    // The checksum is computed before put32 appends it, so it covers type, version and record but
    // not itself. The result is 12 bytes longer than the record.
    put32(bytes, parameterChecksum(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size()));
    return bytes;
}

// Each entry adds a local header with its data to one string and a matching record to the other;
// the file is then local part, directory and end record, in that order.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    std::string local, directory;
    for (const ZipEntry& e : entries) {
        boost::crc_32_type crc;
        crc.process_bytes(e.content.data(), e.content.size());
        // Taken before this entry is appended. A local header is 30 bytes, so after a first entry
        // named "a" with 3 bytes of content the second starts at 34.
        const uint32_t offset = static_cast<uint32_t>(local.size());
        put32(local, 0x04034b50);
        put16(local, 10);  // version needed
        put16(local, 0);   // flags
        put16(local, 0);   // stored
        put32(local, 0);   // time, date
        put32(local, crc.checksum());
        // Compressed and uncompressed size are equal because the data is stored as it is.
        put32(local, static_cast<uint32_t>(e.content.size()));
        put32(local, static_cast<uint32_t>(e.content.size()));
        put16(local, static_cast<uint32_t>(e.name.size()));
        put16(local, 0);
        local += e.name + e.content;

        put32(directory, 0x02014b50);
        // The high byte 3 marks a Unix host, which tells readers to take the file mode from the
        // upper half of the external attributes.
        put16(directory, (3 << 8) | 30);  // made by Unix
        put16(directory, 10);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, crc.checksum());
        put32(directory, static_cast<uint32_t>(e.content.size()));
        put32(directory, static_cast<uint32_t>(e.content.size()));
        put16(directory, static_cast<uint32_t>(e.name.size()));
        put16(directory, 0);  // extra
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        // Only the directory record carries the mode; a link with mode 0120777 is 0xA1FF and
        // becomes 0xA1FF0000.
        put32(directory, e.mode << 16);
        put32(directory, offset);
        directory += e.name;
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // The entry count appears twice, for this disk and for the whole archive. With no entries the
    // output is just this 22-byte record.
    put16(end, static_cast<uint32_t>(entries.size()));
    put16(end, static_cast<uint32_t>(entries.size()));
    put32(end, static_cast<uint32_t>(directory.size()));
    // The directory begins right after the local part, so the size of that part is its offset.
    put32(end, static_cast<uint32_t>(local.size()));
    put16(end, 0);
    writeFile(path, local + directory + end);
}

bool run(const std::vector<std::string>& command, std::string* output, const std::string& directory) {
    // runCommand takes the directory before the output pointer, the reverse of this function's
    // parameters.
    return runCommand(command, directory, output);
}

std::vector<std::string> zipNames(const std::string& archive) {
    std::string out;
    // The result of run is not checked here, so a failed listing shows only in the names returned.
    run({"/usr/bin/unzip", "-Z1", archive}, &out);
    return splitLines(out);
}

std::vector<std::string> tarNames(const std::string& tarball) {
    std::string out;
    run({"/bin/tar", "-tzf", tarball}, &out);
    return splitLines(out);
}

}  // namespace test
}  // namespace settings
}  // namespace persistence
