// The migration callbacks of the parameter store: one per older record version that the
// store converts. A subclass overrides every callback; registerMigratorCallbacks
// subscribes them on a manager for the older (type id, version) pairs, with duplicate
// suppression, so a record of an older version handed to that manager reaches its
// callback. Registration and the callbacks run on the thread that owns the manager.
#pragma once

#include <boost/shared_ptr.hpp>

#include "ipc/MessageManager.h"
#include "messages.h"

namespace ipc {

class ParameterVersionMigrator {
public:
    virtual void migrateNetworkSettingsMessage_10(boost::shared_ptr<const NetworkSettingsMessage_10> msg) = 0;
    virtual void migrateAcmodMessage_10(boost::shared_ptr<const AcmodMessage_10> msg) = 0;
    virtual void migrateLocalEQConfigMessage_10(boost::shared_ptr<const LocalEQConfigMessage_10> msg) = 0;
    virtual void migrateLocalEQConfigMessage_20(boost::shared_ptr<const LocalEQConfigMessage_20> msg) = 0;
    virtual void migrateMacroConfigurationMessage_10(boost::shared_ptr<const MacroConfigurationMessage_10> msg) = 0;
    virtual void migrateMacroConfigurationMessage_20(boost::shared_ptr<const MacroConfigurationMessage_20> msg) = 0;
    virtual void migrateMacroConfigurationMessage_30(boost::shared_ptr<const MacroConfigurationMessage_30> msg) = 0;
    virtual void migrateMacroConfigurationMessage_40(boost::shared_ptr<const MacroConfigurationMessage_40> msg) = 0;
    virtual void migrateLocalEQConfigPresetMessage_10(boost::shared_ptr<const LocalEQConfigPresetMessage_10> msg) = 0;
    virtual void migrateLocalEQConfigPresetMessage_20(boost::shared_ptr<const LocalEQConfigPresetMessage_20> msg) = 0;
    virtual void migrateLocalEQConfigPresetMessage_30(boost::shared_ptr<const LocalEQConfigPresetMessage_30> msg) = 0;
    virtual void migrateMonitorSourceSelectionMessage_10(boost::shared_ptr<const MonitorSourceSelectionMessage_10> msg) = 0;
    virtual void migrateMonitorSourceSelectionMessage_20(boost::shared_ptr<const MonitorSourceSelectionMessage_20> msg) = 0;
    virtual void migrateLocalArrayEQConfigPresetMessage_10(boost::shared_ptr<const LocalArrayEQConfigPresetMessage_10> msg) = 0;
    virtual void migrateLocalArrayEQConfigPresetMessage_20(boost::shared_ptr<const LocalArrayEQConfigPresetMessage_20> msg) = 0;
    virtual void migrateLocalArrayEQConfigMessage_10(boost::shared_ptr<const LocalArrayEQConfigMessage_10> msg) = 0;
    virtual void migrateAES67ConfigMessage_10(boost::shared_ptr<const AES67ConfigMessage_10> msg) = 0;
    virtual void migrateAES67ConfigMessage_20(boost::shared_ptr<const AES67ConfigMessage_20> msg) = 0;
    virtual void migrateAdditionalNetworkSettingsMessage_10(boost::shared_ptr<const AdditionalNetworkSettingsMessage_10> msg) = 0;

    // Subscribes the nineteen callbacks on messageManager, in the order above, each with
    // duplicate suppression on. Called on the manager's thread before it dispatches.
    virtual void registerMigratorCallbacks(MessageManager& messageManager);

protected:
    ParameterVersionMigrator() = default;
    ~ParameterVersionMigrator() = default;  // never deleted through this base
};

}  // namespace ipc
