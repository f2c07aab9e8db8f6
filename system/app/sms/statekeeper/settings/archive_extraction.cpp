#include "archive_extraction.h"

#include "archive_members.h"
#include "child_process.h"
#include "file_operations.h"
#include "settings_paths.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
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
    // Copies at most `limit` bytes of the open file `source`, from its start.
    bool take(int source, uint64_t limit) {
        std::string name = std::string(TEMP_DIR) + ".restore-XXXXXX";
        FileDescriptor out(::mkostemp(&name[0], O_CLOEXEC));
        if (out.fd < 0) return false;
        path_ = name;
        char buffer[65536];
        uint64_t offset = 0;
        while (offset < limit) {
            const ssize_t n = ::pread(source, buffer, std::min<uint64_t>(sizeof buffer, limit - offset),
                                      static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            if (!writeAll(out.fd, buffer, static_cast<size_t>(n))) return false;
            offset += static_cast<uint64_t>(n);
        }
        const int fd = out.fd;
        out.fd = -1;
        return ::close(fd) == 0;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;  // empty until created
};

// What lay at the places an unpacking writes, taken before it runs, so that a failed
// unpacking can remove what it wrote and only that: the files it created or replaced,
// and the directories it created (with what it put in them).
class UnpackTrace {
public:
    UnpackTrace(const std::string& root, const std::vector<ArchiveMember>& members) {
        for (const ArchiveMember& member : members) {
            const std::filesystem::path path =
                (std::filesystem::path(root) / member.name).lexically_normal();
            if (member.kind == ArchiveMember::Kind::FILE) note(path.string(), true);
            // Every directory between the root and the member, the member itself when it
            // is one.
            std::filesystem::path dir = member.kind == ArchiveMember::Kind::DIRECTORY
                                            ? path
                                            : path.parent_path();
            for (; dir.string().size() > root.size(); dir = dir.parent_path())
                note(dir.string(), false);
        }
    }

    // Removes the files that are not what lay there before, then the directories that
    // did not exist, the deepest first. Returns false when something stays.
    bool undo() const {
        bool removed = true;
        for (const auto& [path, before] : places_) {
            if (!before.file) continue;
            struct stat now;
            if (::lstat(path.c_str(), &now) != 0) continue;
            if (before.existed && now.st_ino == before.ino && now.st_dev == before.dev &&
                now.st_size == before.size && now.st_mtim.tv_sec == before.mtime.tv_sec &&
                now.st_mtim.tv_nsec == before.mtime.tv_nsec)
                continue;
            removed = removePath(path) && removed;
        }
        for (auto it = places_.rbegin(); it != places_.rend(); ++it) {
            if (!it->second.file && !it->second.existed) removed = removePath(it->first) && removed;
        }
        return removed;
    }

private:
    struct Before {
        bool file;
        bool existed;
        dev_t dev;
        ino_t ino;
        off_t size;
        struct timespec mtime;
    };

    void note(const std::string& path, bool file) {
        if (places_.count(path) != 0) return;
        struct stat st;
        Before before{file, ::lstat(path.c_str(), &st) == 0, 0, 0, 0, {0, 0}};
        if (before.existed) {
            before.dev = st.st_dev;
            before.ino = st.st_ino;
            before.size = st.st_size;
            before.mtime = st.st_mtim;
        }
        places_.emplace(path, before);
    }

    std::map<std::string, Before> places_;  // ordered: a directory before what lies in it
};

// A backup's zip archive holds three members; each is unpacked by a run of its own.
constexpr size_t MAX_ZIP_MEMBERS = 64;

// Every member may be unpacked, and all of them fit a backup.
bool membersAcceptable(const std::vector<ArchiveMember>& members, std::string& reason) {
    for (const ArchiveMember& member : members) {
        if (!isSafeMember(member, reason)) return false;
    }
    return fitsBackupBounds(members, reason);
}

// As membersAcceptable, for the members of a backup's zip archive. unzip writes a
// backslash of an archive made on FAT as a directory separator, so such a name is not
// the name unzip writes; no backup holds one.
bool zipMembersAcceptable(const std::vector<ArchiveMember>& members, std::string& reason) {
    if (members.empty()) {
        reason = "the zip archive holds no member";
        return false;
    }
    if (members.size() > MAX_ZIP_MEMBERS) {
        reason = std::to_string(members.size()) + " zip members, more than a backup holds";
        return false;
    }
    for (const ArchiveMember& member : members) {
        if (member.name.find('\\') != std::string::npos) {
            reason = "member with a backslash in its name: " + member.name;
            return false;
        }
    }
    return membersAcceptable(members, reason);
}

// The pattern by which unzip selects exactly the member `name` (one without a
// backslash): its wildcard characters bracketed, and a leading '-' too, which unzip
// would take for an option.
std::string unzipPattern(const std::string& name) {
    std::string pattern;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '*' || c == '?' || c == '[' || (i == 0 && c == '-')) {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

}  // namespace

bool unpackZipArchive(const std::string& archive, const log4cxx::LoggerPtr& logger,
                      std::string& reason) {
    if (archive.empty() || archive[0] != '/') {
        reason = "the archive's name is not an absolute path";
        return false;
    }
    if (!secureTempArea(reason)) return false;
    // The named file is judged before anything is copied: a regular file no larger than
    // a backup, with a zip directory whose members fit a backup. It is read through one
    // descriptor, so the file judged is the file copied.
    FileDescriptor named(::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (named.fd < 0 || ::fstat(named.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "cannot read " + archive + " as a regular file";
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > MAX_BACKUP_BYTES) {
        reason = archive + " holds " + std::to_string(st.st_size) + " bytes, more than a backup";
        return false;
    }
    std::vector<ArchiveMember> members;
    if (!readZipMembers(named.fd, members, reason) || !zipMembersAcceptable(members, reason))
        return false;

    // The copy is judged again: the named file may have changed since.
    ArchiveSnapshot snapshot;
    if (!snapshot.take(named.fd, MAX_BACKUP_BYTES)) {
        reason = "cannot copy " + archive + " into " + TEMP_DIR;
        return false;
    }
    if (!readZipMembers(snapshot.path(), members, reason) || !zipMembersAcceptable(members, reason))
        return false;
    const UnpackTrace trace(TEMP_DIR_NO_SLASH, members);
    // unzip checks a member's data against its checksum, not against the size the
    // directory declares: each member is unpacked alone, bounded by its own declared
    // size, so that what is written never passes what the directory declares.
    for (const ArchiveMember& member : members) {
        const CommandLine unzip{UNZIP_PROGRAM, "-o", "-q", "-d", TEMP_DIR, snapshot.path(),
                                unzipPattern(member.name)};
        LOG4CXX_DEBUG(logger, "Executing \"" << commandText(unzip) << "\"");
        CommandLimits limits;
        limits.fileSize = member.size;
        if (!runCommand(unzip, std::string(), nullptr, limits)) {
            reason = "unzip failed at " + member.name;
            if (!trace.undo()) reason += "; some of what it wrote could not be removed";
            return false;
        }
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
    std::vector<ArchiveMember> selected;
    for (const ArchiveMember& entry : members) {
        if (isInSubtree(entry.name, member)) selected.push_back(entry);
    }
    if (!membersAcceptable(selected, reason)) return false;
    const CommandLine tar{TAR_PROGRAM, "-xzf", tarball, "-C", TEMP_DIR, member};
    LOG4CXX_DEBUG(logger, "Executing \"" << commandText(tar) << "\"");
    CommandLimits limits;
    limits.fileSize = MAX_BACKUP_BYTES;
    if (!runCommand(tar, std::string(), nullptr, limits)) {
        reason = "tar could not extract " + member;
        return false;
    }
    return true;
}

}  // namespace settings
}  // namespace persistence
