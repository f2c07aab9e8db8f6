// The settings reset: puts the parameters of the selected groups back to their
// defaults, proposes the factory room configuration and restores the factory
// user-access file.
#pragma once

#include "settings_host.h"

#include <log4cxx/logger.h>

#include <cstdint>
#include <string>

namespace persistence {
namespace settings {

// A ResetSystemSettingsMessage_10, its UUID read within its width.
struct ResetRequest {
    std::string msgUuid;
    uint32_t settings = 0;          // ipc::SystemSettings bits
    int32_t defaultOutputType = 0;  // ipc::OutputType
};

// The factory room configuration for an output type: the AES3 file for
// OUTPUT_TYPE_AES3, the AES67 file for every other value.
std::string factoryRoomConfiguration(int32_t outputType);

// Runs one complete reset and sends its status through `host`. `manageUserAccess`
// allows the factory user-access file to be copied into the data directory. Runs on
// the server thread and blocks it until the status is sent, the fixed waits included.
void performReset(const ResetRequest& request, bool manageUserAccess, ResetHost& host,
                  const log4cxx::LoggerPtr& logger);

}  // namespace settings
}  // namespace persistence
