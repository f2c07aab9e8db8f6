// The settings backup: packs the parameter store and the configuration files of the
// data directory into the archive "/tmp/kq/tavixVeltoConfiguration.tvz" and reports it.
#pragma once

#include "settings_host.h"

#include <log4cxx/logger.h>

#include <string>
#include <vector>

namespace persistence {
namespace settings {

// Runs one complete backup for a BackupSystemSettingsMessage_10 and sends its status
// through `host` before the working directory "/tmp/kq/kq420/" is removed. The archive
// is built afresh each time: members "kq420/tavixVeltoConfiguration.xml" (when the
// room configuration exists), "kq420/settings.tgz" and "kq420/parameters.txt", in this
// order; it replaces the previous archive only once it is complete, so a failed backup
// leaves the previous one in place. `manageUserAccess` adds ".htdigest" to the
// tarball. Runs on the server thread and blocks it for the whole backup.
void performBackup(bool manageUserAccess, BackupHost& host, const log4cxx::LoggerPtr& logger);

// The tarball's sources in archive order: the store directory, then what exists of
// "version.txt", the top-level ".xml" and ".conf" entries (each sorted by name, names
// beginning with a dot excepted), "certs/", and ".htdigest" when `manageUserAccess`.
// Logs the WARN lines for a missing version file and missing XML files.
std::vector<std::string> backupSources(bool manageUserAccess, const log4cxx::LoggerPtr& logger);

// Writes the text member: for every ".txt" file of `textDirectory` in ascending byte
// order of the names, a header line "----------------<path>----------------" and the
// file's content, appended to `output`. False when `output` cannot be opened for
// appending, when there is no ".txt" file, or when the last one cannot be read.
bool writeParameterText(const std::string& textDirectory, const std::string& output);

}  // namespace settings
}  // namespace persistence
