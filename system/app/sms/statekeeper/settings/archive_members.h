// The member lists of the archives that a restore unpacks, read before anything is
// unpacked, and the test that a member may be unpacked into the temporary area.
#pragma once

#include <string>
#include <vector>

namespace persistence {
namespace settings {

// One member of an archive as the unpacking program would create it.
struct ArchiveMember {
    enum class Kind { FILE, DIRECTORY, LINK, OTHER };
    std::string name;  // as stored; tar names in tar's escaped quoting
    Kind kind;
};

// Reads the central directory of the zip file at `path`. Only single-disk archives
// without zip64 records are accepted; a file that is not such an archive, or whose
// directory does not add up, gives false with the reason.
bool readZipMembers(const std::string& path, std::vector<ArchiveMember>& members,
                    std::string& reason);

// Lists the members of the gzip-compressed tar archive at `path` through tar itself,
// so that the names and kinds are those tar extracts. False, with the reason, when tar
// cannot list it.
bool readTarMembers(const std::string& path, std::vector<ArchiveMember>& members,
                    std::string& reason);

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
