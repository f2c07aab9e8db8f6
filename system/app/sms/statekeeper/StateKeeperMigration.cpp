// The migration callbacks of persistence::StateKeeper: each converts an older record
// into the next version of its message and hands the result on through updateMessage.
#include <boost/make_shared.hpp>

#include "ParameterMigration.h"
#include "StateKeeperTemplates.h"

namespace persistence {

using ipc::migration::convert;

namespace {

// Copies the converted value to the heap, because updateMessage takes a shared_ptr. The deduced T
// also matters: updateMessage reads the type id and version for the dispatch from it.
template <typename T>
boost::shared_ptr<T> shared(const T& value)
{
    return boost::make_shared<T>(value);
}

}  // namespace

// One old record can yield several new ones here, so each is handed on by itself and stored under
// its own name key.
void StateKeeper::migrateNetworkSettingsMessage_10(boost::shared_ptr<const ipc::NetworkSettingsMessage_10> msg)
{
    LOG4CXX_INFO(logger, "Upgrading Network message from version 10 to version 20");
    for (const auto& converted : convert(*msg))
        updateMessage(shared(converted));
    // Must stay last: it removes the old file, which is the only stored copy until the converted
    // records have been handed on.
    finalizeMigration();
}

void StateKeeper::migrateAcmodMessage_10(boost::shared_ptr<const ipc::AcmodMessage_10> msg)
{
    LOG4CXX_INFO(logger, "Upgrading ACMOD message from version 10 to version 20");
    updateMessage(shared(convert(*msg)));
    finalizeMigration();
}

// Version 10 held in one record what is now spread over three kinds, so each part is dispatched
// separately.
void StateKeeper::migrateLocalEQConfigMessage_10(boost::shared_ptr<const ipc::LocalEQConfigMessage_10> msg)
{
    LOG4CXX_INFO(logger, "Upgrading LocalEQConfig message from version 10 to version 20");
    const ipc::migration::LocalEQConfigSplit split = convert(*msg);
    updateMessage(shared(split.config));
    updateMessage(shared(split.presetName));
    updateMessage(shared(split.preset));
    finalizeMigration();
}

void StateKeeper::migrateLocalEQConfigMessage_20(boost::shared_ptr<const ipc::LocalEQConfigMessage_20> msg)
{
    LOG4CXX_INFO(logger, "Upgrading LocalEQConfig message from version 20 to version 30");
    // Version is part of the file name, so the result goes to a "_ver30" file and never overwrites
    // the "_ver20" one; finalizeMigration has to remove that.
    updateMessage(shared(convert(*msg)));
    finalizeMigration();
}

// OLD forms both the method name and the parameter type, and that type selects the convert
// overload.
#define STATEKEEPER_MIGRATION(OLD)                                                  \
    void StateKeeper::migrate##OLD(boost::shared_ptr<const ipc::OLD> msg)          \
    {                                                                               \
        updateMessage(shared(convert(*msg)));                                       \
        finalizeMigration();                                                        \
    }

// Each step climbs one version: a stored version 10 passes through 20, 30 and 40 to reach 50, the
// registered kind that persistMessage stores.
STATEKEEPER_MIGRATION(MacroConfigurationMessage_10)
STATEKEEPER_MIGRATION(MacroConfigurationMessage_20)
STATEKEEPER_MIGRATION(MacroConfigurationMessage_30)
STATEKEEPER_MIGRATION(MacroConfigurationMessage_40)
STATEKEEPER_MIGRATION(LocalEQConfigPresetMessage_10)
STATEKEEPER_MIGRATION(LocalEQConfigPresetMessage_20)
STATEKEEPER_MIGRATION(LocalEQConfigPresetMessage_30)
STATEKEEPER_MIGRATION(MonitorSourceSelectionMessage_10)
STATEKEEPER_MIGRATION(MonitorSourceSelectionMessage_20)
STATEKEEPER_MIGRATION(AdditionalNetworkSettingsMessage_10)
STATEKEEPER_MIGRATION(AES67ConfigMessage_10)
STATEKEEPER_MIGRATION(AES67ConfigMessage_20)
STATEKEEPER_MIGRATION(LocalArrayEQConfigPresetMessage_10)
STATEKEEPER_MIGRATION(LocalArrayEQConfigPresetMessage_20)
STATEKEEPER_MIGRATION(LocalArrayEQConfigMessage_10)

#undef STATEKEEPER_MIGRATION

}  // namespace persistence
