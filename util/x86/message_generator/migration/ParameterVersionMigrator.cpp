/*
 * Connects a message manager to the migration callbacks by handing it this object and one member
 * pointer for each older record version. No record is converted here; that is left to the
 * overrides.
 */
#include "ParameterVersionMigrator.h"

namespace ipc {

// The manager receives a bare `this` and nothing in this class withdraws it, so the object must
// stay alive as long as the manager may dispatch to it.
void ParameterVersionMigrator::registerMigratorCallbacks(MessageManager& messageManager)
{
    typedef ParameterVersionMigrator M;
    // A member pointer to a virtual function calls the subclass's override, and its parameter type
    // tells which record it takes. A new older version needs its own line here: without one the
    // code still compiles, but the callback is never subscribed.
    messageManager.registerMessageCallback(this, &M::migrateNetworkSettingsMessage_10, true);
    messageManager.registerMessageCallback(this, &M::migrateAcmodMessage_10, true);
    messageManager.registerMessageCallback(this, &M::migrateLocalEQConfigMessage_10, true);
    messageManager.registerMessageCallback(this, &M::migrateLocalEQConfigMessage_20, true);
    messageManager.registerMessageCallback(this, &M::migrateMacroConfigurationMessage_10, true);
    messageManager.registerMessageCallback(this, &M::migrateMacroConfigurationMessage_20, true);
    messageManager.registerMessageCallback(this, &M::migrateMacroConfigurationMessage_30, true);
    messageManager.registerMessageCallback(this, &M::migrateMacroConfigurationMessage_40, true);
    messageManager.registerMessageCallback(this, &M::migrateLocalEQConfigPresetMessage_10, true);
    messageManager.registerMessageCallback(this, &M::migrateLocalEQConfigPresetMessage_20, true);
    messageManager.registerMessageCallback(this, &M::migrateLocalEQConfigPresetMessage_30, true);
    messageManager.registerMessageCallback(this, &M::migrateMonitorSourceSelectionMessage_10, true);
    messageManager.registerMessageCallback(this, &M::migrateMonitorSourceSelectionMessage_20, true);
    messageManager.registerMessageCallback(this, &M::migrateLocalArrayEQConfigPresetMessage_10, true);
    messageManager.registerMessageCallback(this, &M::migrateLocalArrayEQConfigPresetMessage_20, true);
    messageManager.registerMessageCallback(this, &M::migrateLocalArrayEQConfigMessage_10, true);
    messageManager.registerMessageCallback(this, &M::migrateAES67ConfigMessage_10, true);
    messageManager.registerMessageCallback(this, &M::migrateAES67ConfigMessage_20, true);
    messageManager.registerMessageCallback(this, &M::migrateAdditionalNetworkSettingsMessage_10, true);
}

}  // namespace ipc
