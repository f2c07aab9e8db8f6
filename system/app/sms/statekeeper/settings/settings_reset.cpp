#include "settings_reset.h"

#include "file_operations.h"
#include "settings_paths.h"

#include <sys/stat.h>

namespace persistence {
namespace settings {

std::string factoryRoomConfiguration(int32_t outputType) {
    return std::string(FACTORY_DIR) +
           (outputType == OUTPUT_TYPE_AES3 ? FACTORY_ROOM_CONFIG_AES3 : FACTORY_ROOM_CONFIG_AES67);
}

void performReset(const ResetRequest& request, bool manageUserAccess, ResetHost& host,
                  const log4cxx::LoggerPtr& logger) {
    host.sendAudioProcessingDisabled(true);
    host.pause(WAIT_AFTER_DISABLE);
    LOG4CXX_INFO(logger, "Received ResetSystemSettingsMessage " << request.msgUuid);

    // The store keeps the old values where it refused a default: the next start brings
    // them back, so the reset did not do what was asked.
    bool failed = !host.resetParameters(request.settings);
    if (failed) LOG4CXX_ERROR(logger, "Reset parameters could not all be stored");

    if (request.settings & GROUP_ROOM_CONFIG) {
        const std::string path = factoryRoomConfiguration(request.defaultOutputType);
        LOG4CXX_INFO(logger, "Resetting Tavix Velto configuration to \"" << path << "\"");
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            LOG4CXX_ERROR(logger, "Could not find default Tavix Velto configuration file \""
                                      << path << "\"");
            failed = true;
        } else {
            host.proposeRoomConfiguration(request.msgUuid, path);
            LOG4CXX_INFO(logger, "Proposed Velto Config Message sent for " << request.msgUuid);
            host.pause(WAIT_AFTER_PROPOSAL);
        }
    }
    if (manageUserAccess && (request.settings & GROUP_USER_ACCESS)) {
        LOG4CXX_INFO(logger, "Resetting USER ACCESS");
        const std::string source = std::string(FACTORY_DIR) + USER_ACCESS_NAME;
        LOG4CXX_DEBUG(logger, "Executing \"cp " << source << " " << DATA_DIR << "\"");
        if (!copyReplacing(source, std::string(DATA_DIR) + USER_ACCESS_NAME, SourceLinks::FOLLOW)) {
            LOG4CXX_WARN(logger, "Could not reset USER ACCESS");
            failed = true;
        }
    }

    host.sendAudioProcessingDisabled(false);
    host.pause(WAIT_BEFORE_STATUS);
    host.sendResetStatus(request.msgUuid, !failed);
}

}  // namespace settings
}  // namespace persistence
