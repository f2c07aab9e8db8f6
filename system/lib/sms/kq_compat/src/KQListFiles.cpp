// Macro and EQ preset list files, and the macro selection. The records are received and
// the operations accepted; the list files are not maintained yet.
#include "KQCompatImpl.h"

namespace kq {

void KQCompatImpl::maintainMacroListFile(std::string) {}

void KQCompatImpl::maintainEQPresetListFile(std::string) {}

void KQCompatImpl::handleMacroConfigurationMessage(boost::shared_ptr<const ipc::MacroConfigurationMessage_50>) {}

void KQCompatImpl::handleLocalEQPresetNameMessage(boost::shared_ptr<const ipc::LocalEQPresetNameMessage_10>) {}

void KQCompatImpl::handleQVSMacroSelectionMessage(boost::shared_ptr<const ipc::QVSMacroSelectionMessage_10>) {}

}  // namespace kq
