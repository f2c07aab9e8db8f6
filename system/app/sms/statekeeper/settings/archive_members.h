// The member lists of the archives that a restore unpacks, read before anything is
// unpacked, and the test that a member may be unpacked into the temporary area.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace persistence {
namespace settings {

// What a backup of this system can hold, with ample room. A full store is some 1,400
// parameter files in ping, pong and text dumps of about 6 MB, packed once more as the
// text member, beside a room configuration and a few configuration files; an archive,
// or the members it unpacks, beyond these bounds is no backup of this system.
constexpr uint64_t MAX_BACKUP_BYTES = 64ull * 1024 * 1024;  // an archive; its members in all
constexpr size_t MAX_BACKUP_MEMBERS = 20000;                // members of one archive

// One member of an archive as the unpacking program would create it.
struct ArchiveMember {
    enum class Kind { FILE, DIRECTORY, LINK, OTHER };
    std::string name;   // as stored; tar names in tar's escaped quoting
    Kind kind;
    uint64_t size = 0;  // the size it declares once unpacked
};

// Reads the central directory of the zip file at `path`, or of the file open as `fd`
// (read with pread; its offset is left alone). Only single-disk archives without zip64
// records are accepted; a file that is not such an archive, or whose directory does not
// add up, gives false with the reason.
bool readZipMembers(const std::string& path, std::vector<ArchiveMember>& members,
                    std::string& reason);
bool readZipMembers(int fd, std::vector<ArchiveMember>& members, std::string& reason);

// Lists the members of the gzip-compressed tar archive at `path` through tar itself,
// so that the names, kinds and sizes are those tar extracts. False, with the reason,
// when tar cannot list it or the listing passes what MAX_BACKUP_MEMBERS members can
// take.
bool readTarMembers(const std::string& path, std::vector<ArchiveMember>& members,
                    std::string& reason);

// True when the members fit what a backup can hold: at most MAX_BACKUP_MEMBERS of them,
// declaring MAX_BACKUP_BYTES at most in all. Otherwise false with the reason.
bool fitsBackupBounds(const std::vector<ArchiveMember>& members, std::string& reason);

// True when the member may be unpacked: a non-empty relative name without a ".."
// component (slashes and backslashes both count as separators) and a plain file or a
// directory. Otherwise false with the reason.
bool isSafeMember(const ArchiveMember& member, std::string& reason);

// True when the member `name` is `subtree` itself or lies below it, the way tar
// selects members named on its command line (leading slashes are not significant,
// a trailing slash on either side neither).
bool isInSubtree(const std::string& name, const std::string& subtree);

}  // namespace settings
}  // namespace persistence
