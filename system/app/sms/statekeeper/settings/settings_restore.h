// The settings restore: unpacks a backup archive into "/tmp/kq/", proposes its room
// configuration, feeds its parameter files through the restore manager and copies
// the selected configuration files back into the data directory.
#pragma once

#include "settings_host.h"

#include <log4cxx/logger.h>

#include <cstdint>
#include <string>

namespace persistence {
namespace settings {

// A RestoreSystemSettingsMessage_10, its text fields read within their widths.
struct RestoreRequest {
    std::string msgUuid;
    std::string fileName;  // the archive; only an absolute path is accepted
    uint32_t settings = 0; // ipc::SystemSettings bits
};

// Runs one complete restore and sends its status through `host`: audio processing is
// disabled for the whole restore, the archive is unpacked with every member checked
// (a name that is not an absolute path, a member with an absolute path or "..", or a
// link fails the restore before anything is written), the parameters come from the
// ping directory of the settings tarball or, for older archives, from its base
// directory, and only regular files are read and copied. `manageUserAccess` allows
// the user-access file to be restored. Runs on the server thread and blocks it until
// the status is sent, the fixed waits included.
void performRestore(const RestoreRequest& request, bool manageUserAccess, RestoreHost& host,
                    const log4cxx::LoggerPtr& logger);

}  // namespace settings
}  // namespace persistence
