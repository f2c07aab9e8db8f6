// Settings backup, restore and reset requests of persistence::StateKeeper.
//
// The handlers are subscribed by the constructor so that their place among the live
// manager's subscriptions is fixed; their work is not part of this build yet, so each
// request is logged and otherwise left unanswered.
#include "StateKeeperTemplates.h"

namespace persistence {

template <>
void StateKeeper::processMessage<ipc::BackupSystemSettingsMessage_10>(
    boost::shared_ptr<const ipc::BackupSystemSettingsMessage_10> /*msg*/)
{
    LOG4CXX_WARN(logger, "Settings backup requested; not available in this build");
}

template <>
void StateKeeper::processMessage<ipc::RestoreSystemSettingsMessage_10>(
    boost::shared_ptr<const ipc::RestoreSystemSettingsMessage_10> /*msg*/)
{
    LOG4CXX_WARN(logger, "Settings restore requested; not available in this build");
}

template <>
void StateKeeper::processMessage<ipc::ResetSystemSettingsMessage_10>(
    boost::shared_ptr<const ipc::ResetSystemSettingsMessage_10> /*msg*/)
{
    LOG4CXX_WARN(logger, "Settings reset requested; not available in this build");
}

}  // namespace persistence
