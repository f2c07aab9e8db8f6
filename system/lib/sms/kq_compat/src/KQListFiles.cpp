// Macro and EQ preset list files, and the macro selection.
//
// Each list is written to a temporary file made afresh in the destination's own directory
// and renamed onto the destination, so a reader sees the old or the new complete file, two
// processes never share a temporary name, and no fixed name in a shared directory can be
// turned into a link to another file. The maintain calls remove the temporaries that a host
// which ended in the middle of a rewrite left behind (KQListTemporaries.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "KQCompatImpl.h"
#include "KQListTemporaries.h"
#include "KQPlaybackStatus.h"
#include "KQRecords.h"
#include "KQText.h"

namespace kq {

void KQCompatImpl::maintainMacroListFile(std::string path)
{
    ApiLock lock(apiMutex);
    LOG4CXX_INFO(logger, "KQCompat maintain Macro List file: " << path);
    macroListFilepath = path;
    if (directoriesExist(path)) {
        removeStaleTemporaries(path);
        updateMacroListFile();
    }
}

void KQCompatImpl::maintainEQPresetListFile(std::string path)
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "KQCompat maintain EQ Preset List file: " << path);
    eqPresetListFilepath = path;
    if (directoriesExist(path)) {
        removeStaleTemporaries(path);
        updateEQPresetListFile();
    }
}

bool KQCompatImpl::directoriesExist(const std::string& path)
{
    const std::string dir = directoryOf(path);
    if (dir.empty())
        return false;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        // A plain "not there" is the missing destination the callers report; anything
        // else (no permission to look) is logged here and taken as missing too.
        if (errno != ENOENT && errno != ENOTDIR)
            LOG4CXX_ERROR(logger, "Cannot test the directory " << dir << ": " << std::strerror(errno));
        return false;
    }
    return S_ISDIR(st.st_mode);
}

void KQCompatImpl::writeListFile(const std::string& path, const std::string& content, const ListFileKind& kind)
{
    if (path.empty())
        return;
    if (!directoriesExist(path)) {
        LOG4CXX_ERROR(logger, "Destination directory does not exist: " << path);
        return;
    }
    WriteFailure failed;
    if (!replaceFile(path, content, failed)) {
        LOG4CXX_ERROR(logger, kind.renameErrorText << failed.reason);
        LOG4CXX_ERROR(logger, "error info: " << failed.info);
    }
    if (kind.callback) {
        LOG4CXX_DEBUG(logger, kind.callingText);
        callWithText(kind.callback, path);
    }
}

void KQCompatImpl::updateMacroListFile()
{
    ApiLock lock(apiMutex);
    std::string content;
    for (std::size_t i = 0; i < MACRO_COUNT; ++i)
        if (definedMacroNames[i][0] != '\0')
            content += std::to_string(i) + "::" + fieldText(definedMacroNames[i]) + "\n";
    writeListFile(macroListFilepath, content,
                  {"error in renaming macro list file: ", "Calling macroListStatusCallback", macroListFileUpdatedCallback});
}

void KQCompatImpl::updateEQPresetListFile()
{
    ApiLock lock(apiMutex);
    std::string content;
    for (std::size_t i = 0; i < EQ_PRESET_COUNT; ++i)
        if (kqStatusControl.eqPresetNames[i].defined)
            content += std::to_string(i) + "::" + fieldText(kqStatusControl.eqPresetNames[i].presetName) + "\n";
    writeListFile(eqPresetListFilepath, content,
                  {"error in renaming eq preset list file: ", "Calling eqPresetListFileUpdatedCallback",
                   eqPresetListFileUpdatedCallback});
}

void KQCompatImpl::handleMacroConfigurationMessage(boost::shared_ptr<const ipc::MacroConfigurationMessage_50> msg)
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "Received MacroConfigurationMessage for macro " << msg->macroIndex);
    if (msg->macroIndex < MACRO_COUNT) {
        kqStatusControl.macros[msg->macroIndex] = *msg;
        char* row = definedMacroNames[msg->macroIndex];
        std::memset(row, 0, sizeof(definedMacroNames[0]));
        if (msg->defined) {
            const std::string name = fieldText(msg->name);
            std::memcpy(row, name.data(), name.size());
        }
    }
    updateMacroListFile();
}

void KQCompatImpl::handleLocalEQPresetNameMessage(boost::shared_ptr<const ipc::LocalEQPresetNameMessage_10> msg)
{
    ApiLock lock(apiMutex);
    LOG4CXX_DEBUG(logger, "Received LocalEQPresetNameMessage for local eq preset " << msg->presetIndex);
    if (msg->presetIndex < 0 || msg->presetIndex >= static_cast<int32_t>(EQ_PRESET_COUNT)) {
        LOG4CXX_ERROR(logger, "Received LocalEQPresetNameMessage with out of range index: " << msg->presetIndex);
        return;
    }
    kqStatusControl.eqPresetNames[msg->presetIndex] = *msg;
    updateEQPresetListFile();
}

void KQCompatImpl::handleQVSMacroSelectionMessage(boost::shared_ptr<const ipc::QVSMacroSelectionMessage_10> msg)
{
    ApiLock lock(apiMutex);
    const int index = msg->macroIndex;
    LOG4CXX_DEBUG(logger, "Received QVSMacroSelectionMessage Message: index = " << index);
    if (index == kqStatusControl.macroSelection) {
        LOG4CXX_DEBUG(logger,
                      "Duplicate QVSMacroSelectionMessage - no action. Current selection is [" << index << "]");
        return;
    }
    kqStatusControl.macroSelection = index;
    kqStatusControl.audioDelay = 0;
    if (index >= 0 && index < static_cast<int>(MACRO_COUNT))
        kqStatusControl.audioDelay = kqStatusControl.macros[index].globalDelay;
    if (currentMacroStatusCallback) {
        LOG4CXX_DEBUG(logger, "Calling macroStatusCallback");
        currentMacroStatusCallback(index);
    }
    if (currentAudioInputStatusCallback) {
        LOG4CXX_DEBUG(logger, "Calling audioInputStatusCallback");
        currentAudioInputStatusCallback(getSelectedInput(index));
    }
    if (audioDelayStatusCallback) {
        LOG4CXX_DEBUG(logger, "Calling audioDelayStatusCallback");
        audioDelayStatusCallback(kqStatusControl.audioDelay);
    }
}

}  // namespace kq
