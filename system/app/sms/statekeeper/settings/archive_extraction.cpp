#include "archive_extraction.h"

#include "archive_members.h"
#include "child_process.h"
#include "file_operations.h"
#include "settings_paths.h"

#include <fcntl.h>
#include <unistd.h>

namespace persistence {
namespace settings {

namespace {

// A private copy of a caller-named archive, removed when it goes.
class ArchiveSnapshot {
public:
    ~ArchiveSnapshot() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    bool take(const std::string& archive) {
        std::string name = std::string(TEMP_DIR) + ".restore-XXXXXX";
        const int fd = ::mkostemp(&name[0], O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
        path_ = name;
        return copyReplacing(archive, path_, SourceLinks::FOLLOW);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;  // empty until created
};

}  // namespace

bool unpackZipArchive(const std::string& archive, const log4cxx::LoggerPtr& logger,
                      std::string& reason) {
    if (archive.empty() || archive[0] != '/') {
        reason = "the archive's name is not an absolute path";
        return false;
    }
    if (!secureTempArea(reason)) return false;
    ArchiveSnapshot snapshot;
    if (!snapshot.take(archive)) {
        reason = "cannot read " + archive + " as a regular file";
        return false;
    }
    std::vector<ArchiveMember> members;
    if (!readZipMembers(snapshot.path(), members, reason)) return false;
    for (const ArchiveMember& member : members) {
        if (!isSafeMember(member, reason)) return false;
    }
    const CommandLine unzip{UNZIP_PROGRAM, "-o", "-q", snapshot.path(), "-d", TEMP_DIR};
    LOG4CXX_DEBUG(logger, "Executing \"" << commandText(unzip) << "\"");
    if (!runCommand(unzip)) {
        reason = "unzip failed";
        return false;
    }
    return true;
}

bool extractTarMember(const std::string& tarball, const std::string& member,
                      const log4cxx::LoggerPtr& logger, std::string& reason) {
    if (!secureTempArea(reason)) return false;
    if (!isRegularFile(tarball)) {
        reason = tarball + " is not a regular file";
        return false;
    }
    std::vector<ArchiveMember> members;
    if (!readTarMembers(tarball, members, reason)) return false;
    for (const ArchiveMember& entry : members) {
        if (isInSubtree(entry.name, member) && !isSafeMember(entry, reason)) return false;
    }
    const CommandLine tar{TAR_PROGRAM, "-xzf", tarball, "-C", TEMP_DIR, member};
    LOG4CXX_DEBUG(logger, "Executing \"" << commandText(tar) << "\"");
    if (!runCommand(tar)) {
        reason = "tar could not extract " + member;
        return false;
    }
    return true;
}

}  // namespace settings
}  // namespace persistence
