// Start-up options of the parameter store server, filled by main and held by reference
// by the server for its whole life.
#pragma once

struct PersistenceConfig {
    bool manageNetworkSettingsFlag;  // register, restore and persist the network records
    bool manageUserAccessFlag;       // a restore or reset also covers the user access file
};
