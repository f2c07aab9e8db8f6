// The NAS device object and its entry points, which forward to the back end's table.
#include "nas/nas.h"

#include <cstdlib>

#include "qnap/qnap.h"

// The argument records are shared with C callers: their layouts stay as they are.
static_assert(sizeof(nas_property_t) == 128, "name and value of 64 characters");
// The size is 8196 bytes; changing NAS_PROPERTY_MAX or the text size breaks the build here before
// it breaks a C caller.
static_assert(sizeof(nas_property_list_t) == 4 + 64 * 128, "count and 64 pairs");
// All members are byte-sized, so there is no padding: 513 bytes.
static_assert(sizeof(nas_user_t) == 1 + 256 + 256, "enabled, name, password");
static_assert(sizeof(nas_hardware_conf_t) == 6, "six flags");
// The flags take 2 bytes, then 2 bytes of padding align the rates: 2 + 2 + 4 + 4 = 12.
static_assert(sizeof(nas_ftp_rate_t) == 12, "two flags and two 32-bit rates");
static_assert(sizeof(nas_package_status_t) == 1024 + 4, "file name and status");
// The + 2 is padding after the 6-byte MAC: 256 + 6 = 262, and the 32-bit address needs offset 264.
static_assert(sizeof(nas_detected_t) == 256 + 6 + 2 + 4 + 4 + 64 + 32, "one discovered device");

extern "C" {

// Until the device is complete, this function owns the storage and frees it on each failure;
// afterwards the device owns both storage and back end.
nas_device_t *nas_device_new(const char *config_path, const char *cookie_path)
{
    main_storage_t *storage = main_storage_load(config_path);
    if (!storage)
        return nullptr;
    // A RAID configuration loads without error, so it has to be turned away here.
    if (storage->type != MAIN_STORAGE_TYPE_NAS) {
        main_storage_free(storage);
        return nullptr;
    }
    nas_device_t *device = static_cast<nas_device_t *>(calloc(1, sizeof(nas_device_t)));
    // A failed device allocation also leaves ops null, so one branch handles both failures; free
    // accepts the null device.
    nas_ops_t *ops = device ? qnap_ops_new(storage) : nullptr;
    if (!ops) {
        free(device);
        main_storage_free(storage);
        return nullptr;
    }
    device->storage = storage;
    device->ops = ops;
    ops->autologin = 1;
    // Loading filled only the hidden password, so the clear form is derived here for logins that
    // do not go through nas_login.
    main_storage_clear_password(storage);
    // Only the pointer is kept, so the caller's string must outlive the device. The two open
    // functions pass string literals, which do.
    ops->cookie_path = cookie_path;
    return device;
}

nas_device_t *nas_device_open_default(void)
{
    return nas_device_new(NAS_DEFAULT_CONFIG_PATH, NAS_DEFAULT_COOKIE_PATH);
}

// Uses a cookie file of its own, so a device opened from a given file does not share the default
// device's session.
nas_device_t *nas_device_open_file(const char *path)
{
    return nas_device_new(path, NAS_FILE_COOKIE_PATH);
}

void nas_device_free(nas_device_t *device)
{
    if (!device)
        return;
    // The back end was built from the storage, so it is released before it.
    qnap_ops_free(device->ops);
    main_storage_free(device->storage);
    free(device);
}

void nas_set_timeout(nas_device_t *device, int32_t seconds)
{
    if (device && device->ops)
        device->ops->timeout = seconds;
}

int32_t nas_get_timeout(const nas_device_t *device)
{
    // Without a device or back end this gives -1, the same value as a device with no timeout, so
    // the result cannot tell the two apart.
    return device && device->ops ? device->ops->timeout : -1;
}

void nas_set_autologin(nas_device_t *device, uint8_t on)
{
    if (device && device->ops)
        device->ops->autologin = on;
}

uint8_t nas_get_autologin(const nas_device_t *device)
{
    return device && device->ops ? device->ops->autologin : 0;
}

void nas_set_report(nas_device_t *device, uint8_t on)
{
    if (device && device->ops)
        device->ops->report = on;
}

} // extern "C"

namespace {

// Calls the table entry with the device's back end: -22 without a device, -95 without a
// back end or entry.
template <typename Entry, typename... Args>
int32_t forward(nas_device_t *device, Entry nas_operations_t::*entry, Args... args)
{
    // The device is tested before anything is read through it. The remaining arguments are passed
    // on untested, so a null record reaches the back end.
    if (!device)
        return NAS_EINVAL;
    // A back end may leave an entry null for an operation it lacks; the caller then gets -95
    // instead of a call through a null pointer.
    if (!device->ops || !(device->ops->op.*entry))
        return NAS_EOPNOTSUPP;
    return (device->ops->op.*entry)(device->ops, args...);
}

} // namespace

// Defines a whole entry point from its public name and its table member; the result of forward is
// returned unchanged.
#define NAS_FORWARD0(function, entry) \
    extern "C" int32_t function(nas_device_t *device) { return forward(device, &nas_operations_t::entry); }
// The type must agree with the prototype in nas.h: C linkage allows no overloads, so a mismatch
// fails to compile. An array parameter such as uint8_t nfs[2] is written as a pointer, which is
// the same type to the compiler.
#define NAS_FORWARD1(function, entry, type) \
    extern "C" int32_t function(nas_device_t *device, type arg) \
    { \
        return forward(device, &nas_operations_t::entry, arg); \
    }

extern "C" int32_t nas_login_ext(nas_device_t *device, const char *user, const char *password, uint8_t *is_admin)
{
    int32_t result = forward(device, &nas_operations_t::login_ext, user, password, is_admin);
    // Success and -95 pass through and everything else becomes -22: a -12 from the back end is
    // returned as -22, just like a missing device.
    return result == 0 || result == NAS_EOPNOTSUPP ? result : NAS_EINVAL;
}

extern "C" int32_t nas_login(nas_device_t *device, uint8_t *is_admin)
{
    // login_default takes no password argument, so the stored one is refreshed first; a change to
    // password_hidden since opening therefore takes effect. A null device skips this and gets -22
    // from forward.
    if (device)
        main_storage_clear_password(device->storage);
    return forward(device, &nas_operations_t::login_default, is_admin);
}

// To add an operation, add its member to nas_operations_t, its prototype to nas.h and a line here.
// Entry points that do more than forward, such as the two logins above, are written out by hand.
NAS_FORWARD0(nas_logout, logout)
NAS_FORWARD1(nas_raw, raw, nas_raw_request_t *)
NAS_FORWARD1(nas_nfs_get, nfs_get, uint8_t *)
NAS_FORWARD1(nas_nfs_set, nfs_set, const uint8_t *)
NAS_FORWARD1(nas_microsoft_get, microsoft_get, uint8_t *)
NAS_FORWARD1(nas_microsoft_set, microsoft_set, const uint8_t *)
NAS_FORWARD1(nas_apple_get, apple_get, uint8_t *)
NAS_FORWARD1(nas_apple_set, apple_set, const uint8_t *)
NAS_FORWARD1(nas_ftp_xfer_rate_get, ftp_xfer_rate_get, nas_ftp_rate_t *)
NAS_FORWARD1(nas_ftp_xfer_rate_set, ftp_xfer_rate_set, const nas_ftp_rate_t *)
NAS_FORWARD1(nas_user_get, user_get, nas_user_t *)
NAS_FORWARD1(nas_user_create, user_create, const nas_user_t *)
NAS_FORWARD1(nas_user_del, user_del, const nas_user_t *)
NAS_FORWARD1(nas_ssh_get, ssh_get, nas_ssh_conf_t *)
NAS_FORWARD1(nas_ssh_set, ssh_set, const nas_ssh_conf_t *)
NAS_FORWARD1(nas_smart_get, smart_get, nas_smart_table_t *)
NAS_FORWARD1(nas_drive_get, drive_get, nas_id_properties_t *)
NAS_FORWARD1(nas_enclosure_get, enclosure_get, nas_enclosure_info_t *)
NAS_FORWARD1(nas_volume_get, volume_get, nas_volume_info_t *)
NAS_FORWARD1(nas_volume_create, volume_create, const nas_volume_t *)
NAS_FORWARD1(nas_volume_remove, volume_remove, const nas_volume_t *)
NAS_FORWARD1(nas_pool_list_get, pool_list_get, int32_t *)
NAS_FORWARD1(nas_pool_get, pool_get, nas_id_properties_t *)
NAS_FORWARD1(nas_pool_remove, pool_remove, int32_t)
NAS_FORWARD0(nas_pool_create, pool_create)
NAS_FORWARD1(nas_shared_folders_get, shared_folders_get, nas_property_list_set_t *)
NAS_FORWARD1(nas_shared_folder_create, shared_folder_create, const nas_share_t *)
NAS_FORWARD1(nas_shared_folder_delete, shared_folder_delete, const nas_share_t *)
NAS_FORWARD1(nas_shared_folder_properties_get, shared_folder_properties_get, nas_share_t *)
NAS_FORWARD1(nas_shared_folder_properties_set, shared_folder_properties_set, const nas_share_t *)
NAS_FORWARD1(nas_sensors_get, sensors_get, nas_sensor_list_t *)
NAS_FORWARD1(nas_raid_get, raid_get, nas_raid_list_t *)
NAS_FORWARD1(nas_usage_get, usage_get, nas_property_list_set_t *)
NAS_FORWARD1(nas_qpkg_state, qpkg_state, nas_package_t *)
NAS_FORWARD1(nas_qpkg_install, qpkg_install, const char *)
NAS_FORWARD1(nas_qpkg_install_status, qpkg_install_status, nas_package_status_t *)
NAS_FORWARD1(nas_snmp_get, snmp_get, nas_snmp_conf_t *)
NAS_FORWARD1(nas_snmp_set, snmp_set, const nas_snmp_conf_t *)
NAS_FORWARD1(nas_hardware_get, hardware_get, nas_hardware_conf_t *)
NAS_FORWARD1(nas_hardware_set, hardware_set, const nas_hardware_conf_t *)
NAS_FORWARD1(nas_detect, detect, nas_detect_list_t *)
NAS_FORWARD1(nas_network_get, network_get, nas_network_conf_t *)
NAS_FORWARD1(nas_network_set, network_set, const nas_network_conf_t *)
NAS_FORWARD0(nas_reboot, reboot)
NAS_FORWARD0(nas_shutdown, shutdown)

extern "C" const char *nas_sensor_type_name(int32_t type)
{
    // The returned texts are literals, so callers must not free them.
    switch (type) {
    case NAS_SENSOR_TEMPERATURE:
        return "temperature";
    case NAS_SENSOR_FAN:
        return "fan";
    default:
        return "unknown";
    }
}

extern "C" const char *nas_state_name(int32_t code)
{
    // Indexed by the NAS_STATE_ codes, so the order must follow that enum: 3 gives "rebuild", 8
    // gives "synchronizing".
    static const char *const names[] = {"ready",     "degraded", "dead",     "rebuild",      "not_exist",
                                        "rw_error",  "removing", "creating", "synchronizing"};
    // The lower bound is tested before indexing, so a negative code never reaches the array.
    // NAS_STATE_UNKNOWN is 9, equal to the number of names, and so falls to "unknown" without an
    // entry.
    return code >= 0 && code < int32_t(sizeof names / sizeof names[0]) ? names[code] : "unknown";
}

extern "C" const char *nas_qpkg_status_name(int32_t status)
{
    switch (status) {
    case NAS_QPKG_STATUS_UPDATING:
        return "updating";
    case NAS_QPKG_STATUS_FAILED:
        return "failed";
    case NAS_QPKG_STATUS_SUCCEEDED:
        return "succeeded";
    // Takes NAS_QPKG_STATUS_UNKNOWN as well as codes outside the enum.
    default:
        return "unknown";
    }
}
