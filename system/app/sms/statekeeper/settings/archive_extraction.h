// Checked unpacking of a settings archive into the temporary area "/tmp/kq/". Every
// member list is read and checked before anything is written: a member with an
// absolute path, a ".." component, or one that is a link or a special file makes the
// whole unpacking fail without writing anything.
#pragma once

#include <log4cxx/logger.h>

#include <string>

namespace persistence {
namespace settings {

// Unpacks every member of the zip archive `archive` (an absolute path) into
// "/tmp/kq/", overwriting existing files. The archive is first copied to a private
// file of the temporary area, so the archive checked is the archive unpacked. unzip
// runs once per member, which may write no more than the size the directory declares
// for it; each run is logged at DEBUG "Executing \"<command>\"" before it starts.
// False, with the reason, when the temporary area is not safe, the archive is not a
// readable zip file, holds no member, more than a backup or a member name with a
// backslash, a member is refused, or unzip fails (a member that inflates past its
// declared size included); what a failed run wrote below "/tmp/kq/" is removed.
bool unpackZipArchive(const std::string& archive, const log4cxx::LoggerPtr& logger,
                      std::string& reason);

// Extracts the member `member` (a directory with its contents, or a file) of the
// gzip-compressed tar archive `tarball` into "/tmp/kq/". Only the members that tar
// selects for `member` are checked. Logs DEBUG "Executing \"<command>\"" before
// running tar. False, with the reason, when the temporary area is not safe, the
// tarball is not a regular file or cannot be listed, a selected member is refused, or
// tar fails (also when the member is not in the archive).
bool extractTarMember(const std::string& tarball, const std::string& member,
                      const log4cxx::LoggerPtr& logger, std::string& reason);

}  // namespace settings
}  // namespace persistence
