/* NAS client library: a device object that binds the main-storage configuration to the
 * QNAP back end, one entry point per NAS operation, and the records they exchange.
 *
 * Every entry point takes the device first and returns -22 when it is NULL, -95 when it
 * has no back end, else the back end's result (0 on success; -12 for transport, reply
 * and authentication failures; some operations return the NAS's own code). A device is
 * used by one thread at a time; processes share the NAS session through the cookie file.
 * Texts in the records are zero-terminated and cut to their fields. */
#ifndef NAS_NAS_H
#define NAS_NAS_H

#include <stdint.h>

#include "dcinema-toolkit/xml_parser.h"
#include "nas/main_storage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NAS_EINVAL (-22)
#define NAS_EOPNOTSUPP (-95)
#define NAS_EFAILED (-12)

#define NAS_DEFAULT_CONFIG_PATH "/tmp/mainStorage/main-storage.current.xml"
#define NAS_DEFAULT_COOKIE_PATH "/tmp/nas_cookie"
#define NAS_FILE_COOKIE_PATH "/tmp/nas_cookie_tmp"

/* State codes of RAID sets, volumes and disks. */
enum {
    NAS_STATE_READY = 0,
    NAS_STATE_DEGRADED = 1,
    NAS_STATE_DEAD = 2,
    NAS_STATE_REBUILD = 3,
    NAS_STATE_NOT_EXIST = 4,
    NAS_STATE_RW_ERROR = 5,
    NAS_STATE_REMOVING = 6,
    NAS_STATE_CREATING = 7,
    NAS_STATE_SYNCHRONIZING = 8,
    NAS_STATE_UNKNOWN = 9
};

#define NAS_PROPERTY_TEXT_SIZE 64
#define NAS_PROPERTY_MAX 64
typedef struct nas_property {
    char name[NAS_PROPERTY_TEXT_SIZE];
    char value[NAS_PROPERTY_TEXT_SIZE];
} nas_property_t;

typedef struct nas_property_list {
    int32_t count; /* at most NAS_PROPERTY_MAX */
    nas_property_t items[NAS_PROPERTY_MAX];
} nas_property_list_t;

#define NAS_PROPERTY_LIST_SET_MAX 20 /* shared folders; usage fills at most 10 */
#define NAS_USAGE_MAX 10
typedef struct nas_property_list_set {
    int32_t count;
    nas_property_list_t lists[NAS_PROPERTY_LIST_SET_MAX];
} nas_property_list_set_t;

#define NAS_VOLUME_MAX 10
typedef struct nas_volume_summary {
    char label[64];
    int32_t number;
    int32_t state;
} nas_volume_summary_t;

typedef struct nas_volume_info {
    int32_t count; /* at most NAS_VOLUME_MAX */
    nas_property_list_t properties[NAS_VOLUME_MAX];
    nas_volume_summary_t summaries[NAS_VOLUME_MAX];
} nas_volume_info_t;

#define NAS_DISK_MAX 8
typedef struct nas_disk_summary {
    uint32_t number;
    int32_t state;
} nas_disk_summary_t;

typedef struct nas_enclosure_info {
    nas_property_list_t enclosure;
    int32_t disk_count; /* at most NAS_DISK_MAX */
    nas_property_list_t disks[NAS_DISK_MAX];
    nas_disk_summary_t summaries[NAS_DISK_MAX];
} nas_enclosure_info_t;

#define NAS_RAID_MAX 64
typedef struct nas_raid {
    int32_t raid_id;
    char disk_list[64];
    int32_t disk_count;
    int32_t state;
    float rebuild_progress; /* percent */
} nas_raid_t;

typedef struct nas_raid_list {
    int32_t count; /* at most NAS_RAID_MAX */
    nas_raid_t entries[NAS_RAID_MAX];
} nas_raid_list_t;

#define NAS_SMART_MAX 64
#define NAS_SMART_TEXT_SIZE 32
typedef struct nas_smart_attribute {
    uint32_t id;
    char name[NAS_SMART_TEXT_SIZE];
    char raw_value[NAS_SMART_TEXT_SIZE];
    char value[NAS_SMART_TEXT_SIZE];
    char worst_value[NAS_SMART_TEXT_SIZE];
    char threshold[NAS_SMART_TEXT_SIZE];
    char status[NAS_SMART_TEXT_SIZE];
    uint8_t exists;
} nas_smart_attribute_t;

typedef struct nas_smart_table {
    int32_t disk_id; /* in */
    int32_t count;   /* at most NAS_SMART_MAX */
    nas_smart_attribute_t attributes[NAS_SMART_MAX];
} nas_smart_table_t;

typedef struct nas_id_properties {
    int32_t id; /* in: disk id or pool id */
    nas_property_list_t properties;
} nas_id_properties_t;

#define NAS_SENSOR_MAX 32
enum { NAS_SENSOR_TEMPERATURE = 0, NAS_SENSOR_FAN = 1 };
typedef struct nas_sensor {
    char name[32];
    int32_t type; /* NAS_SENSOR_* */
    int32_t value;
} nas_sensor_t;

typedef struct nas_sensor_list {
    int32_t count; /* at most NAS_SENSOR_MAX */
    nas_sensor_t sensors[NAS_SENSOR_MAX];
} nas_sensor_list_t;

#define NAS_INTERFACE_MAX 6
enum { NAS_ADDRESSING_UNKNOWN = 0, NAS_ADDRESSING_DHCP = 1, NAS_ADDRESSING_STATIC = 2 };
typedef struct nas_interface {
    int32_t id;
    uint8_t mac[6];
    int32_t type; /* NAS_ADDRESSING_* */
    /* host byte order */
    uint32_t current_ip, current_netmask, current_gateway;
    uint32_t configured_ip, configured_netmask, configured_gateway;
} nas_interface_t;

typedef struct nas_network_conf {
    char model[128];
    int32_t count; /* at most NAS_INTERFACE_MAX */
    nas_interface_t interfaces[NAS_INTERFACE_MAX];
} nas_network_conf_t;

typedef struct nas_hardware_conf {
    uint8_t reset_switch;
    uint8_t low_space_alarm;
    uint8_t write_cache;
    uint8_t disk_standby;
    uint8_t audio_alert_operations;
    uint8_t audio_alert_events;
} nas_hardware_conf_t;

#define NAS_SSH_USER_MAX 16
#define NAS_NAME_SIZE 256
typedef struct nas_ssh_conf {
    uint8_t enabled;
    char port[19];
    int32_t user_count; /* at most NAS_SSH_USER_MAX */
    char users[NAS_SSH_USER_MAX][NAS_NAME_SIZE];
    uint8_t sftp_enabled;
} nas_ssh_conf_t;

typedef struct nas_snmp_conf {
    uint8_t enabled;
    char port[32];
    char community[64];
} nas_snmp_conf_t;

typedef struct nas_user {
    uint8_t enabled;
    char name[NAS_NAME_SIZE];
    char password[NAS_NAME_SIZE];
} nas_user_t;

typedef struct nas_share {
    char name[64];
    uint8_t nfs_access;
    char volume[64]; /* volume number text */
    char allowed_ip[64];
    char squash_option[64];
    char permission[64];
} nas_share_t;

typedef struct nas_ftp_rate {
    uint8_t ftp_enabled;
    uint8_t rate_control_enabled;
    int32_t download_rate; /* KB/s */
    int32_t upload_rate;   /* KB/s */
} nas_ftp_rate_t;

typedef struct nas_volume {
    char label[64];
    char pool_id[64];
    char capacity[64]; /* bytes */
    int32_t volume_id;
} nas_volume_t;

typedef struct nas_package {
    char name[64];
    uint8_t installed;
    char version[64];
} nas_package_t;

enum {
    NAS_QPKG_STATUS_UNKNOWN = 0,
    NAS_QPKG_STATUS_UPDATING = 1,
    NAS_QPKG_STATUS_FAILED = 2,
    NAS_QPKG_STATUS_SUCCEEDED = 3
};
typedef struct nas_package_status {
    char file_name[1024];
    int32_t status; /* NAS_QPKG_STATUS_* */
} nas_package_status_t;

#define NAS_RAW_PATH_SIZE 256
typedef struct nas_raw_request {
    char path[NAS_RAW_PATH_SIZE];
    xml_parser_node *reply; /* owned by the caller after success (xml_parser_node_delete) */
} nas_raw_request_t;

#define NAS_DETECT_MAX 20
typedef struct nas_detected {
    char name[256];
    uint8_t mac[6];
    uint32_t address;        /* host byte order */
    uint32_t second_address; /* host byte order; 0 when none */
    char model[64];
    char version[32];
} nas_detected_t;

typedef struct nas_detect_list {
    int32_t count; /* at most NAS_DETECT_MAX */
    nas_detected_t devices[NAS_DETECT_MAX];
} nas_detect_list_t;

#define NAS_POOL_ID_MAX 64

struct nas_ops;

/* The back end's operations, in the order of its table. */
typedef struct nas_operations {
    int32_t (*login_ext)(struct nas_ops *, const char *user, const char *password, uint8_t *is_admin);
    int32_t (*login_default)(struct nas_ops *, uint8_t *is_admin);
    int32_t (*logout)(struct nas_ops *);
    int32_t (*raw)(struct nas_ops *, nas_raw_request_t *);
    int32_t (*nfs_get)(struct nas_ops *, uint8_t nfs[2]);
    int32_t (*nfs_set)(struct nas_ops *, const uint8_t nfs[2]);
    int32_t (*microsoft_get)(struct nas_ops *, uint8_t *);
    int32_t (*microsoft_set)(struct nas_ops *, const uint8_t *);
    int32_t (*apple_get)(struct nas_ops *, uint8_t *);
    int32_t (*apple_set)(struct nas_ops *, const uint8_t *);
    int32_t (*ftp_xfer_rate_get)(struct nas_ops *, nas_ftp_rate_t *);
    int32_t (*ftp_xfer_rate_set)(struct nas_ops *, const nas_ftp_rate_t *);
    int32_t (*user_get)(struct nas_ops *, nas_user_t *);
    int32_t (*user_create)(struct nas_ops *, const nas_user_t *);
    int32_t (*user_del)(struct nas_ops *, const nas_user_t *);
    int32_t (*ssh_get)(struct nas_ops *, nas_ssh_conf_t *);
    int32_t (*ssh_set)(struct nas_ops *, const nas_ssh_conf_t *);
    int32_t (*smart_get)(struct nas_ops *, nas_smart_table_t *);
    int32_t (*drive_get)(struct nas_ops *, nas_id_properties_t *);
    int32_t (*enclosure_get)(struct nas_ops *, nas_enclosure_info_t *);
    int32_t (*volume_get)(struct nas_ops *, nas_volume_info_t *);
    int32_t (*volume_create)(struct nas_ops *, const nas_volume_t *);
    int32_t (*volume_remove)(struct nas_ops *, const nas_volume_t *);
    int32_t (*pool_list_get)(struct nas_ops *, int32_t ids[NAS_POOL_ID_MAX]);
    int32_t (*pool_get)(struct nas_ops *, nas_id_properties_t *);
    int32_t (*pool_remove)(struct nas_ops *, int32_t pool_id);
    int32_t (*pool_create)(struct nas_ops *);
    int32_t (*shared_folders_get)(struct nas_ops *, nas_property_list_set_t *);
    int32_t (*shared_folder_create)(struct nas_ops *, const nas_share_t *);
    int32_t (*shared_folder_delete)(struct nas_ops *, const nas_share_t *);
    int32_t (*shared_folder_properties_get)(struct nas_ops *, nas_share_t *);
    int32_t (*shared_folder_properties_set)(struct nas_ops *, const nas_share_t *);
    int32_t (*sensors_get)(struct nas_ops *, nas_sensor_list_t *);
    int32_t (*raid_get)(struct nas_ops *, nas_raid_list_t *);
    int32_t (*usage_get)(struct nas_ops *, nas_property_list_set_t *);
    int32_t (*qpkg_state)(struct nas_ops *, nas_package_t *);
    int32_t (*qpkg_install)(struct nas_ops *, const char *path);
    int32_t (*qpkg_install_status)(struct nas_ops *, nas_package_status_t *);
    int32_t (*snmp_get)(struct nas_ops *, nas_snmp_conf_t *);
    int32_t (*snmp_set)(struct nas_ops *, const nas_snmp_conf_t *);
    int32_t (*hardware_get)(struct nas_ops *, nas_hardware_conf_t *);
    int32_t (*hardware_set)(struct nas_ops *, const nas_hardware_conf_t *);
    int32_t (*detect)(struct nas_ops *, nas_detect_list_t *);
    int32_t (*network_get)(struct nas_ops *, nas_network_conf_t *);
    int32_t (*network_set)(struct nas_ops *, const nas_network_conf_t *);
    int32_t (*reboot)(struct nas_ops *);
    int32_t (*shutdown)(struct nas_ops *);
} nas_operations_t;

/* The back-end object: settings and the operation table. */
typedef struct nas_ops {
    const char *cookie_path; /* session cookie file; not owned */
    uint8_t autologin;       /* log in by itself; replies must report authentication */
    int32_t timeout;         /* seconds for every transfer; -1 = none */
    uint8_t report;          /* log each request and reply */
    void *state;             /* the back end's private state */
    nas_operations_t op;
} nas_ops_t;

typedef struct nas_device {
    main_storage_t *storage; /* owned */
    nas_ops_t *ops;          /* owned */
} nas_device_t;

/* Loads the configuration and builds the QNAP back end for a NAS configuration, with
 * auto-login on and the clear password filled. NULL (silently) when the file cannot be
 * loaded, its type is not NAS, or memory is short. Freed with nas_device_free. */
nas_device_t *nas_device_new(const char *config_path, const char *cookie_path);
/* nas_device_new(NAS_DEFAULT_CONFIG_PATH, NAS_DEFAULT_COOKIE_PATH). */
nas_device_t *nas_device_open_default(void);
/* nas_device_new(path, NAS_FILE_COOKIE_PATH). */
nas_device_t *nas_device_open_file(const char *path);
/* Frees the back end, the configuration and the device; NULL is accepted. */
void nas_device_free(nas_device_t *device);

void nas_set_timeout(nas_device_t *device, int32_t seconds);
int32_t nas_get_timeout(const nas_device_t *device);
void nas_set_autologin(nas_device_t *device, uint8_t on);
uint8_t nas_get_autologin(const nas_device_t *device);
void nas_set_report(nas_device_t *device, uint8_t on);

/* Login with user and password; any back-end failure is returned as -22. */
int32_t nas_login_ext(nas_device_t *device, const char *user, const char *password, uint8_t *is_admin);
/* Refreshes the clear password from the hidden one, then logs in as administrator. */
int32_t nas_login(nas_device_t *device, uint8_t *is_admin);
int32_t nas_logout(nas_device_t *device);
int32_t nas_raw(nas_device_t *device, nas_raw_request_t *request);
int32_t nas_nfs_get(nas_device_t *device, uint8_t nfs[2]);
int32_t nas_nfs_set(nas_device_t *device, const uint8_t nfs[2]);
int32_t nas_microsoft_get(nas_device_t *device, uint8_t *enabled);
int32_t nas_microsoft_set(nas_device_t *device, const uint8_t *enabled);
int32_t nas_apple_get(nas_device_t *device, uint8_t *enabled);
int32_t nas_apple_set(nas_device_t *device, const uint8_t *enabled);
int32_t nas_ftp_xfer_rate_get(nas_device_t *device, nas_ftp_rate_t *rate);
int32_t nas_ftp_xfer_rate_set(nas_device_t *device, const nas_ftp_rate_t *rate);
int32_t nas_user_get(nas_device_t *device, nas_user_t *user);
int32_t nas_user_create(nas_device_t *device, const nas_user_t *user);
int32_t nas_user_del(nas_device_t *device, const nas_user_t *user);
int32_t nas_ssh_get(nas_device_t *device, nas_ssh_conf_t *conf);
int32_t nas_ssh_set(nas_device_t *device, const nas_ssh_conf_t *conf);
int32_t nas_smart_get(nas_device_t *device, nas_smart_table_t *table);
int32_t nas_drive_get(nas_device_t *device, nas_id_properties_t *drive);
int32_t nas_enclosure_get(nas_device_t *device, nas_enclosure_info_t *info);
int32_t nas_volume_get(nas_device_t *device, nas_volume_info_t *info);
int32_t nas_volume_create(nas_device_t *device, const nas_volume_t *volume);
int32_t nas_volume_remove(nas_device_t *device, const nas_volume_t *volume);
int32_t nas_pool_list_get(nas_device_t *device, int32_t ids[NAS_POOL_ID_MAX]);
int32_t nas_pool_get(nas_device_t *device, nas_id_properties_t *pool);
int32_t nas_pool_remove(nas_device_t *device, int32_t pool_id);
int32_t nas_pool_create(nas_device_t *device);
int32_t nas_shared_folders_get(nas_device_t *device, nas_property_list_set_t *shares);
int32_t nas_shared_folder_create(nas_device_t *device, const nas_share_t *share);
int32_t nas_shared_folder_delete(nas_device_t *device, const nas_share_t *share);
int32_t nas_shared_folder_properties_get(nas_device_t *device, nas_share_t *share);
int32_t nas_shared_folder_properties_set(nas_device_t *device, const nas_share_t *share);
int32_t nas_sensors_get(nas_device_t *device, nas_sensor_list_t *sensors);
int32_t nas_raid_get(nas_device_t *device, nas_raid_list_t *raids);
int32_t nas_usage_get(nas_device_t *device, nas_property_list_set_t *usage);
int32_t nas_qpkg_state(nas_device_t *device, nas_package_t *package);
int32_t nas_qpkg_install(nas_device_t *device, const char *path);
int32_t nas_qpkg_install_status(nas_device_t *device, nas_package_status_t *status);
int32_t nas_snmp_get(nas_device_t *device, nas_snmp_conf_t *conf);
int32_t nas_snmp_set(nas_device_t *device, const nas_snmp_conf_t *conf);
int32_t nas_hardware_get(nas_device_t *device, nas_hardware_conf_t *conf);
int32_t nas_hardware_set(nas_device_t *device, const nas_hardware_conf_t *conf);
int32_t nas_detect(nas_device_t *device, nas_detect_list_t *list);
int32_t nas_network_get(nas_device_t *device, nas_network_conf_t *conf);
int32_t nas_network_set(nas_device_t *device, const nas_network_conf_t *conf);
int32_t nas_reboot(nas_device_t *device);
int32_t nas_shutdown(nas_device_t *device);

/* Constant names: 0 "temperature", 1 "fan", else "unknown". */
const char *nas_sensor_type_name(int32_t type);
/* The state names; codes outside 0-8 give "unknown". */
const char *nas_state_name(int32_t code);
/* 1 "updating", 2 "failed", 3 "succeeded", else "unknown". */
const char *nas_qpkg_status_name(int32_t status);

#ifdef __cplusplus
}
#endif

#endif
