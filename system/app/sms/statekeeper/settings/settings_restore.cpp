#include "settings_restore.h"

#include "archive_extraction.h"
#include "file_operations.h"
#include "parameter_files.h"
#include "settings_paths.h"
#include "child_process.h"

#include <sys/stat.h>

namespace persistence {
namespace settings {

namespace {

// Proposes the archived room configuration, from "kq420/" or, in older archives, from
// "common/"; runs the converter on it first when the converter is installed.
void restoreRoomConfiguration(const RestoreRequest& request, RestoreHost& host,
                              const log4cxx::LoggerPtr& logger) {
    std::string candidate = std::string(WORK_DIR) + ROOM_CONFIG_NAME;
    LOG4CXX_INFO(logger, "Restoring Tavix Velto config file. Try from \"" << candidate << "\"");
    if (!isRegularFile(candidate)) {
        candidate = std::string(TEMP_DIR) + OLD_LAYOUT_DIR_NAME + ROOM_CONFIG_NAME;
        LOG4CXX_INFO(logger, "Attempting to load an older version of the configuration file from \""
                                 << candidate << "\"");
    }
    if (!isRegularFile(candidate)) {
        LOG4CXX_WARN(logger, "Did not find Tavix Velto configuration file in archive to restore");
        return;
    }
    struct stat st;
    if (::stat(ROOM_CONFIG_CONVERTER, &st) == 0 && S_ISREG(st.st_mode)) {
        runCommand({ROOM_CONFIG_CONVERTER, candidate});  // its status is not examined
    }
    host.proposeRoomConfiguration(request.msgUuid, candidate);
    LOG4CXX_INFO(logger, "Proposed Velto Config Message sent for " << request.msgUuid);
    host.pause(WAIT_AFTER_PROPOSAL);
}

// Extracts "quorin/kq/data/<name>" from the settings tarball and copies it into the
// data directory. The WARN texts name what failed.
void restoreDataFile(const std::string& name, const char* extractWarning,
                     const char* copyWarning, const log4cxx::LoggerPtr& logger) {
    const std::string member = std::string(TAR_DATA_PREFIX) + name;
    std::string reason;
    if (!extractTarMember(SETTINGS_TARBALL, member, logger, reason)) {
        LOG4CXX_DEBUG(logger, reason);
        LOG4CXX_WARN(logger, extractWarning);
        return;
    }
    const std::string extracted = std::string(TEMP_DIR) + member;
    const std::string target = std::string(DATA_DIR) + name;
    LOG4CXX_DEBUG(logger, "Executing \"cp " << extracted << " " << DATA_DIR << "\"");
    if (!copyReplacing(extracted, target, SourceLinks::REFUSE)) LOG4CXX_WARN(logger, copyWarning);
}

void removeTemporaryFiles(const std::string& parameterDirectory, const log4cxx::LoggerPtr& logger) {
    std::string reason;
    const bool areaSafe = secureTempArea(reason);
    auto remove = [&](const std::string& path) { return areaSafe && removePath(path); };

    const std::string parameters = std::string(TEMP_DIR) + parameterDirectory;
    LOG4CXX_DEBUG(logger, "Executing \"rm -rf " << parameters << "\"");
    if (!remove(parameters)) LOG4CXX_DEBUG(logger, "Could not delete temporary parameter directory");
    if (!remove(SETTINGS_TARBALL)) LOG4CXX_DEBUG(logger, "Could not delete " << SETTINGS_TARBALL);
    if (!remove(std::string(TEMP_DIR) + ROOM_CONFIG_NAME))
        LOG4CXX_DEBUG(logger, "Could not delete " << ROOM_CONFIG_NAME);
    if (!remove(std::string(WORK_DIR) + ROOM_CONFIG_NAME))
        LOG4CXX_DEBUG(logger, "Could not delete " << WORK_DIR_NAME << ROOM_CONFIG_NAME);
    if (!remove(std::string(TEMP_DIR) + OLD_LAYOUT_DIR_NAME + ROOM_CONFIG_NAME))
        LOG4CXX_DEBUG(logger, "Could not delete " << OLD_LAYOUT_DIR_NAME << ROOM_CONFIG_NAME);
    if (!remove(WORK_DIR)) LOG4CXX_WARN(logger, "Could not delete " << WORK_DIR_NAME);
}

// Steps from the unpacked archive to the copied configuration files. Returns true
// when the restore ran to its end and every restored value it was to store is stored.
bool restoreUnpackedArchive(const RestoreRequest& request, bool manageUserAccess,
                            RestoreHost& host, std::string& parameterDirectory,
                            const log4cxx::LoggerPtr& logger) {
    if (request.settings & GROUP_ROOM_CONFIG) restoreRoomConfiguration(request, host, logger);

    LOG4CXX_INFO(logger, "Restoring parameters");
    std::string reason;
    ChecksumTest test = ChecksumTest::REQUIRED;
    if (!extractTarMember(SETTINGS_TARBALL, parameterDirectory, logger, reason)) {
        LOG4CXX_DEBUG(logger, reason);
        // Archives made before the ping copy existed hold the base directory only.
        parameterDirectory = TAR_BASE_DIR;
        test = ChecksumTest::SKIPPED;
        if (!extractTarMember(SETTINGS_TARBALL, parameterDirectory, logger, reason)) {
            LOG4CXX_DEBUG(logger, reason);
            LOG4CXX_ERROR(logger, "Could not extract parameters from the archive");
            host.sendAudioProcessingDisabled(false);
            return false;
        }
    }
    bool allStored = true;
    restoreParameterFiles(std::string(TEMP_DIR) + parameterDirectory, test,
                          host.parameterBuffer(), logger,
                          [&host, &allStored](const std::string& path, uint32_t type,
                                              uint32_t version, const unsigned char* record,
                                              size_t length) {
                              if (!host.dispatchRestoredParameter(path, type, version, record,
                                                                  length))
                                  allStored = false;
                          });

    if (manageUserAccess && (request.settings & GROUP_USER_ACCESS)) {
        LOG4CXX_INFO(logger, "Restoring USER ACCESS");
        restoreDataFile(USER_ACCESS_NAME, "Could not extract USER ACCESS file",
                        "Could not restore USER ACCESS", logger);
    }
    if (request.settings & GROUP_PREFERENCES) {
        LOG4CXX_INFO(logger, "Restoring conf files");
        restoreDataFile(AGENT_CONF_NAME, "Could not extract conf files",
                        "Could not restore conf files", logger);
    }
    LOG4CXX_INFO(logger, "Restore process complete");
    // The store kept its old values where it refused a restored one: the next start
    // brings those back, so the restore did not do what was asked.
    if (!allStored) LOG4CXX_ERROR(logger, "Restored parameters could not all be stored");
    return allStored;
}

}  // namespace

void performRestore(const RestoreRequest& request, bool manageUserAccess, RestoreHost& host,
                    const log4cxx::LoggerPtr& logger) {
    LOG4CXX_INFO(logger, "Received RestoreSystemSettingsMessage");
    host.sendAudioProcessingDisabled(true);
    host.pause(WAIT_AFTER_DISABLE);
    host.setRestoreGroups(request.settings);

    bool complete = false;
    std::string reason;
    if (!unpackZipArchive(request.fileName, logger, reason)) {
        LOG4CXX_ERROR(logger, "Failed to unzip settings file " << request.fileName);
        LOG4CXX_ERROR(logger, "Refused or failed unpacking: " << reason);
    } else {
        std::string parameterDirectory = TAR_PING_DIR;
        complete = restoreUnpackedArchive(request, manageUserAccess, host, parameterDirectory, logger);
        removeTemporaryFiles(parameterDirectory, logger);
    }

    host.sendAudioProcessingDisabled(false);
    host.pause(WAIT_BEFORE_STATUS);
    host.sendRestoreStatus(request.msgUuid, complete);
}

}  // namespace settings
}  // namespace persistence
