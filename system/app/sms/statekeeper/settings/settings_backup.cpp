/*
 * Builds the settings archive in stages inside a working directory: a tarball of the data
 * directory's files, a copy of the room configuration, and a text member joined from the parameter
 * dumps, which are finally zipped together. performBackup drives the stages in that order and
 * skips the rest after the first failure. The stages pass data to each other only through files at
 * fixed paths, so the directory has to start out empty. The status goes out once on success or
 * failure, and the working directory is removed afterwards.
 */
#include "settings_backup.h"

#include "child_process.h"
#include "file_operations.h"
#include "settings_paths.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace persistence {
namespace settings {

namespace fs = std::filesystem;

namespace {

// The archive is zipped here, inside the working directory, and moved into place once
// it is complete.
constexpr const char* ARCHIVE_UNDER_CONSTRUCTION = "kq420/tavixVeltoConfiguration.tvz";

constexpr const char* TEXT_HEADER_OPEN = "----------------<";
constexpr const char* TEXT_HEADER_CLOSE = ">----------------";

bool endsWith(const std::string& text, const std::string& suffix) {
    // The length test must come first, as the subtraction would wrap for a text shorter than the
    // suffix. For "a.xml" and ".xml" the comparison starts at 5 - 4 = 1.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Names of the data directory's top-level entries that end in `suffix`, dot names
// excepted, sorted.
std::vector<std::string> topLevelEntries(const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code error;
    // A directory that cannot be opened yields an end iterator, so the result is an empty list and
    // the caller sees no error.
    for (const fs::directory_entry& entry : fs::directory_iterator(DATA_DIR, error)) {
        const std::string name = entry.path().filename().string();
        // Only the name is tested, so a subdirectory with a matching name is listed too.
        if (name[0] != '.' && endsWith(name, suffix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool createWorkDirectory(const log4cxx::LoggerPtr& logger) {
    std::string reason;
    // This check has to precede the removal below, which would otherwise delete inside an area
    // that belongs to someone else.
    if (!secureTempArea(reason)) {
        LOG4CXX_ERROR(logger, "Refusing the temporary area: " << reason);
        return false;
    }
    // A working directory left by an interrupted backup or restore must not lend its
    // files to this archive.
    std::error_code error;
    fs::remove_all(WORK_DIR, error);
    if (error) return false;
    fs::create_directories(WORK_DIR, error);
    // symlink_status does not follow links, so a link to a directory under this name is refused.
    return !error && fs::is_directory(fs::symlink_status(WORK_DIR, error));
}

bool createTarball(bool manageUserAccess, const log4cxx::LoggerPtr& logger) {
    // The tarball path must directly follow -czf, whose last letter takes the next argument as the
    // archive name. The sources are absolute paths; tar drops the leading slash, which gives the
    // member names starting with "quorin/kq/data/".
    CommandLine tar{TAR_PROGRAM, "-czf", SETTINGS_TARBALL, "--ignore-failed-read"};
    for (const std::string& source : backupSources(manageUserAccess, logger)) tar.push_back(source);
    LOG4CXX_DEBUG(logger, "Executing '" << commandText(tar) << "'");
    return runCommand(tar);
}

// Copies the room configuration when there is one; false only for a failed copy.
bool copyRoomConfiguration(const log4cxx::LoggerPtr& logger) {
    // The room configuration is optional, so its absence is only logged and the archive is built
    // without that member.
    if (!exists(ROOM_CONFIG_FILE)) {
        LOG4CXX_WARN(logger, "Did not find velto_config.xml to back up");
        return true;
    }
    const std::string target = std::string(WORK_DIR) + ROOM_CONFIG_NAME;
    LOG4CXX_DEBUG(logger, "Executing 'cp " << ROOM_CONFIG_FILE << " " << target << "'");
    return copyReplacing(ROOM_CONFIG_FILE, target, SourceLinks::FOLLOW);
}

// Zips the members that exist, in archive order, into a new archive and moves it over
// the previous one.
bool createArchive(const log4cxx::LoggerPtr& logger) {
    // The member names are relative and resolve because zip runs with TEMP_DIR as its current
    // directory; they are stored as "kq420/...". zip would add to an archive that already exists,
    // so this path relies on the freshly emptied working directory.
    CommandLine zip{ZIP_PROGRAM, "-q", ARCHIVE_UNDER_CONSTRUCTION};
    for (const char* member : {MEMBER_ROOM_CONFIG, MEMBER_SETTINGS_TARBALL, MEMBER_PARAMETER_TEXT}) {
        if (exists(std::string(TEMP_DIR) + member)) zip.push_back(member);
    }
    LOG4CXX_DEBUG(logger, "Executing '" << commandText(zip) << "'");
    if (!runCommand(zip, TEMP_DIR)) return false;
    const std::string built = std::string(TEMP_DIR) + ARCHIVE_UNDER_CONSTRUCTION;
    std::error_code error;
    // Both paths lie under TEMP_DIR, so the finished archive replaces the old one by a rename, and
    // a failure before this point leaves the old one untouched.
    fs::rename(built, BACKUP_ARCHIVE, error);
    return !error;
}

}  // namespace

std::vector<std::string> backupSources(bool manageUserAccess, const log4cxx::LoggerPtr& logger) {
    // The store directory is listed without an existence test, as is the user access file below; a
    // missing one is left for tar to deal with.
    std::vector<std::string> sources{std::string(DATA_DIR) + "parameters/"};
    const std::string versionFile = std::string(DATA_DIR) + "version.txt";
    if (exists(versionFile)) {
        sources.push_back(versionFile);
    } else {
        LOG4CXX_WARN(logger, "Did not find version info file to back up");
    }
    // The room configuration is itself a top-level ".xml" file, so it goes into the tarball as
    // well as into its own archive member.
    const std::vector<std::string> xmlFiles = topLevelEntries(".xml");
    if (xmlFiles.empty()) LOG4CXX_WARN(logger, "Did not find any XML config files to back up");
    for (const std::string& name : xmlFiles) sources.push_back(DATA_DIR + name);
    for (const std::string& name : topLevelEntries(".conf")) sources.push_back(DATA_DIR + name);
    const std::string certs = std::string(DATA_DIR) + "certs/";
    if (exists(certs)) sources.push_back(certs);
    if (manageUserAccess) sources.push_back(std::string(DATA_DIR) + USER_ACCESS_NAME);
    return sources;
}

bool writeParameterText(const std::string& textDirectory, const std::string& output) {
    // Append mode keeps whatever the output already holds. In a backup the file does not exist
    // yet, because the working directory was just recreated.
    std::ofstream out(output, std::ios::binary | std::ios::app);
    if (!out) return false;
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(textDirectory, error)) {
        const std::string name = entry.path().filename().string();
        // Only files are dumps: a FIFO would hold the server waiting, a directory fail the
        // member.
        std::error_code statusError;
        // status follows links, so a link to a regular file counts as a dump.
        if (endsWith(name, ".txt") && fs::is_regular_file(entry.status(statusError)))
            names.push_back(name);
    }
    // Having no dumps is a failure, which makes performBackup give up the whole archive.
    if (error || names.empty()) return false;
    // Directory order is unspecified; sorting makes the text come out in the same order for the
    // same set of files.
    std::sort(names.begin(), names.end());
    const std::string directory =
        endsWith(textDirectory, "/") ? textDirectory : textDirectory + "/";
    bool lastRead = false;
    for (const std::string& name : names) {
        const std::string path = directory + name;
        // For "/d/a.txt" the line reads "----------------</d/a.txt>----------------".
        out << TEXT_HEADER_OPEN << path << TEXT_HEADER_CLOSE << '\n';
        std::ifstream in(path, std::ios::binary);
        lastRead = static_cast<bool>(in);
        // Streaming an empty file would mark `out` failed.
        if (lastRead && in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
        lastRead = lastRead && !in.bad();
    }
    // Flushing first brings out write errors of buffered data, such as a full disk, so that the
    // stream test below sees them.
    out.flush();
    return lastRead && static_cast<bool>(out);
}

void performBackup(bool manageUserAccess, BackupHost& host, const log4cxx::LoggerPtr& logger) {
    LOG4CXX_INFO(logger, "Received BackupSystemSettingsMessage");

    // Each later stage tests this flag, so one failure skips the remaining stages but still
    // reaches the status message and the cleanup.
    bool ok = true;
    LOG4CXX_DEBUG(logger, "Executing 'mkdir -p " << WORK_DIR << "'");
    if (!createWorkDirectory(logger)) {
        LOG4CXX_ERROR(logger, "Failed to create " << WORK_DIR);
        ok = false;
    }
    if (ok && !createTarball(manageUserAccess, logger)) {
        LOG4CXX_ERROR(logger, "Failed to create a settings tar file in " << TEMP_DIR);
        ok = false;
    }
    if (ok && !copyRoomConfiguration(logger)) {
        LOG4CXX_ERROR(logger, "Failed to copy velto_config.xml to " << WORK_DIR);
        ok = false;
    }
    if (ok) {
        const std::string text = std::string(TEMP_DIR) + MEMBER_PARAMETER_TEXT;
        LOG4CXX_DEBUG(logger, "Executing 'cat " << STORE_TEXT_DIR << "*.txt >> " << text << "'");
        if (!writeParameterText(STORE_TEXT_DIR, text)) {
            LOG4CXX_ERROR(logger, "Failed to create a parameters.txt file");
            ok = false;
        }
    }
    if (ok && !createArchive(logger)) {
        LOG4CXX_ERROR(logger, "Failed to create system settings zip file");
        ok = false;
    }

    // An empty path is what tells the host to report an error. The archive lies beside the working
    // directory, not in it, so the cleanup below does not remove what was just reported.
    host.sendBackupStatus(ok ? BACKUP_ARCHIVE : std::string());

    LOG4CXX_DEBUG(logger, "Executing 'rm -rf " << WORK_DIR << "'");
    std::string reason;
    // The area is checked again because the run may have got here after it was refused; in that
    // case nothing is removed. A failed cleanup is only logged, as the status has already been
    // sent.
    if (!secureTempArea(reason) || !removePath(WORK_DIR)) {
        LOG4CXX_INFO(logger, "Failed to delete files that were used for backup");
    }
}

}  // namespace settings
}  // namespace persistence
