// bayward: one libnas operation per command-line option, taken strictly from left to
// right, each printing its result on standard output in a fixed form for scripts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include <arpa/inet.h>

#include "dcinema-toolkit/crash_handler.h"
#include "dcinema-toolkit/log.h"
#include "nas/nas.h"

namespace {

// Runs a command line as a sequence of NAS operations that share one state object. main() builds a
// Run and passes it to process(), which looks up each word in the OPTIONS table, checks that
// enough arguments follow, opens the default device if the option needs one and none is open, and
// calls the handler. A handler reads its arguments relative to the current option, calls the
// library, prints its result and returns an Outcome. process() turns that Outcome into a message
// and an exit status, and the first failure ends the run. The device handle stays in the Run from
// one option to the next, so order matters: a login or a setting has to come before the operations
// that rely on it.
const char *const HELP[] = {
    "bayward.out [OPTIONS]: control and monitor the diskless NAS",
    "  [OPTIONS]:",
    "  --help: prints this help menu",
    "  --verbose: increase vebosity",
    "  --report: activate reporting logs when generating report",
    "  --no-login: do not automatically login to run operations",
    "  --device <filename>: loads device config from a non default file",
    "  --timeout <seconds>: time before a command times out",
    "  --detect: tries to detect NAS",
    "  --raw <url>: sends an url to NAS and dumps the response",
    "  --nfs-get: get nfs config: <nfs_enable> <nfsv4_enable> <microsoft_enable> <apple_enable>",
    "  --nfs-set <nfs_enable> <nfsv4_enable> <microsoft_enable> <apple_enable>: set nfs config",
    "  --ftp-get: get ftp config: <ftp_enable> <xfer_rate_enable> <xfer_rate_download> <xfer_rate_upload>",
    "  --ftp-set <ftp_enable> <xfer_rate_enable> <xfer_rate_download> <xfer_rate_upload>: set ftp config",
    "  --user-get <name>: get user config: <enable> <name> <fullname> <description>",
    "  --user-set <enable> <name> <password>: set/create user config",
    "  --user-del <name>: deletes user",
    "  --ssh-set <enable> <port> <sftp enable> [<allowed user1> [<allowed user2> ...]]: set ssh config",
    "  --ssh-get: gets ssh configuration: <enable> <port> <sftp enable> [<allowed user1> [<allowed user2>...]]",
    "  --smart-get <id>: dumps the smart values for a given disk: <id> [<AttrID> <AttrName> <RawValue> <Value> "
    "<WorstValue> <Threshold> <Status> <Exists> [...]]",
    "  --drive-get <id>: dumps the drive information",
    "  --enclosure-get: dumps the enclosure information",
    "  --volume-get: dumps the volume information",
    "  --volume-create <pool_id> <volume_name> <capacity_in_bytes>: create a volume",
    "  --volume-remove <volume_id>: delete a volume",
    "  --pool-list-get: list existing storage pool",
    "  --pool-get <id>: list information for specified pool_id",
    "  --pool-remove <pool_id>: delete a storage pool",
    "  --pool-create: create a storage pool",
    "  --shared-folders-get: lists all shared folders",
    "  --shared-folder-create <volume_id> <share_name>: create a shared folder",
    "  --shared-folder-delete <share_name>: deletes a shared folder",
    "  --shared-folder-nfs-properties-get <share_name>: prints shared folder properties: <share_name> <access> "
    "<allowed_ip> <squash_option> <permission>",
    "  --shared-folder-nfs-properties-set <share_name> <access> <allowed_ip> <squash_option> <permission>: add nfs "
    "access for the specified ip",
    "  --raid-get: get disk list of raids",
    "  --usage-get: get storage usage",
    "  --hide-password <clear_password>: return the hidden password",
    "  --clear-password <hide_password>: return the clear password",
    "  --pkg-state <name>: gets packages state: <installed> <version>",
    "  --pkg-install <filename>: installs a package",
    "  --pkg-install-status <filename>: returns package update status",
    "  --login: login on NAS with default user 'admin' and password saved in <main_storage_config_file>",
    "  --login-ext <user> <password>: login on NAS",
    "  --snmp-get: returns snmp configuration: <enabled> <port> <community>",
    "  --snmp-set <enable> <port> <community>: configures SNMP",
    "  --hw-get: returns hardware configuration: <audio_alert_operations_enabled> <audio_alert_events_enabled> "
    "<reset_switch_enable> <low_space_alarm_enable> <fs_write_cache_enable> <disk_standby_enable>",
    "  --hw-set <audio_alert_operations_enabled> <audio_alert_events_enabled> <reset_switch_enable> "
    "<low_space_alarm_enable> <fs_write_cache_enable> <disk_standby_enable>: configures hardware",
    "  --sensors-get: dumps the status of all sensors: <name> <type> <value>",
    "  --network-get: dumps the network interfaces status and configuration",
    "  --network-set: configure network interface: <id> <static/dhcp> [<ip> <netmask> <gateway>]",
    "  --reboot: reboots the NAS",
    "  --shutdown: shuts down the NAS",
};

// Used both for a plain help request and after a missing or bad argument. The text goes to
// standard output, so a script that captures results also captures it.
void print_help()
{
    for (const char *line : HELP)
        printf("%s\n", line);
}

// How one option ended.
enum class Outcome {
    // The one outcome after which process() goes on to the next option; each of the others ends
    // the run.
    ok,
    done,          // processing ends here with status 0
    failed,        // "Failed at argument %d (%s)"
    failed_code,   // "Failed at argument %d (%s return with error code %d)"
    missing,       // "Missing %s argument" and the help text
    bad_argument,  // "Bad %s argument %d (%s)" and the help text
    exit_code,     // the option printed its own message; the status is the code
};

// The state of one run, passed by reference to each handler. argc, argv and at are set by main(),
// the rest start from their defaults. process() rewrites at and used for each option, while device
// carries over to the following ones and is released by main().
struct Run {
    int argc;
    char **argv;
    int at;              // index of the option being processed
    int used = 0;        // arguments the option consumed
    nas_device_t *device = nullptr;
    int32_t code = 0;    // result code of the failed operation
    int bad_index = 0;   // position within the option of a bad argument
    // The option's n-th argument (from 1), or NULL when missing.
    const char *arg(int n) const { return at + n < argc ? argv[at + n] : nullptr; }
    // Counts words without looking at them. With argc 4 and at 2, has(1) is true and has(2) is
    // false; has(0) is true for the option itself.
    bool has(int n) const { return at + n < argc; }
    // The argument must exist, because atoi() cannot take NULL; the minimum count in OPTIONS
    // ensures that for the handlers using it. Numbers other than 0 give 1, while text without a
    // leading number, such as "yes", gives 0.
    int flag(int n) const { return atoi(arg(n)) != 0; }
};

// Fills a fixed character array, taking its size from the array type, so it cannot be called with
// a plain pointer. Text that is too long is cut without notice: "abcdef" into a char[4] becomes
// "abc". NULL gives an empty string.
template <size_t N> void copy(char (&field)[N], const char *text)
{
    // strncpy() below writes at most N - 1 bytes, so this is what puts the terminating zero in the
    // last byte.
    memset(field, 0, N);
    strncpy(field, text ? text : "", N - 1);
}

// Turns a library result into an Outcome for operations where anything but 0 is a failure. The
// code is kept in the Run, but the message for failed does not print it; the two helpers below
// lead to the message that does.
Outcome checked(Run &run, int32_t result)
{
    run.code = result;
    return result == 0 ? Outcome::ok : Outcome::failed;
}
// Operations that report their code when it is negative or not 0.
Outcome code_if_negative(Run &run, int32_t result)
{
    // Positive results count as success here: 3 gives ok, while -5 ends the run with "return with
    // error code -5".
    run.code = result;
    return result < 0 ? Outcome::failed_code : Outcome::ok;
}
// The stricter variant, for calls where a positive result is a failure too.
Outcome code_if_not_zero(Run &run, int32_t result)
{
    run.code = result;
    return result != 0 ? Outcome::failed_code : Outcome::ok;
}

// Prints one "name: value" line per property. With a prefix each line starts with the prefix and
// the number, so "hdd" and 1 give "hdd1 name: value"; with a null prefix the number is not used.
void print_properties(const char *prefix, int number, const nas_property_list_t &list)
{
    // The count comes from the library's result, so the second test keeps the index inside the
    // fixed array whatever the count says.
    for (int32_t i = 0; i < list.count && i < NAS_PROPERTY_MAX; ++i) {
        if (prefix)
            printf("%s%d ", prefix, number);
        printf("%s: %s\n", list.items[i].name, list.items[i].value);
    }
}

// Formats an address held in host byte order, the form the network handlers use. inet_ntoa()
// returns a static buffer that its next call overwrites; returning a std::string copies the text
// out first, so several results can be kept.
std::string dotted(uint32_t host_order)
{
    in_addr a;
    a.s_addr = htonl(host_order);
    return inet_ntoa(a);
}

// ---- options ----

Outcome opt_verbose(Run &)
{
    // Takes effect from this point on, so options to the left of --verbose have already run at the
    // previous level.
    v_set_verbosity_level(V_DEBUG);
    return Outcome::ok;
}

// Prints the converted text without a newline and returns done, so the remaining options are not
// run: in "--hide-password x --reboot" no reboot is sent. It needs no device.
Outcome opt_hide_password(Run &run)
{
    char hidden[NAS_PASSWORD_SIZE];
    nas_password_hide(run.arg(1), hidden);
    fputs(hidden, stdout);
    return Outcome::done;
}

// The reverse conversion, with the same output form and the same early end of the run.
Outcome opt_clear_password(Run &run)
{
    char clear[NAS_PASSWORD_SIZE];
    nas_password_clear(run.arg(1), clear);
    fputs(clear, stdout);
    return Outcome::done;
}

// Replaces the current device handle. The file name is optional, which is why OPTIONS lists 0
// arguments and the handler sets used itself.
Outcome opt_device(Run &run)
{
    nas_device_t *device;
    // A word starting with '-' is taken as the next option. In "--device --detect" the default
    // configuration is opened, used stays 0 and --detect is processed next.
    if (run.has(1) && run.arg(1)[0] != '-') {
        run.used = 1;
        device = nas_device_open_file(run.arg(1));
    } else {
        device = nas_device_open_default();
    }
    // The new handle is opened before the old one is freed, so on failure run.device still holds
    // the previous handle and main() can release it.
    if (!device)
        return Outcome::failed;
    nas_device_free(run.device);
    run.device = device;
    return Outcome::ok;
}

// Acts on the handle that is current when it runs. A later --device switches to another handle, so
// it belongs after --device and before the operations it is meant for.
Outcome opt_no_login(Run &run)
{
    nas_set_autologin(run.device, 0);
    return Outcome::ok;
}

Outcome opt_timeout(Run &run)
{
    int seconds = atoi(run.arg(1));
    // All negative values are passed on as -1. Text that is not a number becomes 0 through atoi().
    nas_set_timeout(run.device, seconds < 0 ? -1 : seconds);
    return Outcome::ok;
}

Outcome opt_report(Run &run)
{
    nas_set_report(run.device, 1);
    return Outcome::ok;
}

// Lists the devices found, numbered from 1, with one IP line for each address that is set.
Outcome opt_detect(Run &run)
{
    static nas_detect_list_t list;
    if (checked(run, nas_detect(run.device, &list)) != Outcome::ok)
        return Outcome::failed;
    // The count is printed as reported, while the loop also stops at NAS_DETECT_MAX; with a larger
    // count fewer entries than announced are listed.
    printf("Found %d devices:\n", list.count);
    for (int32_t i = 0; i < list.count && i < NAS_DETECT_MAX; ++i) {
        const nas_detected_t &d = list.devices[i];
        printf("  %d: %s\n", i + 1, d.name);
        printf("     Model: %s\n", d.model);
        printf("     Version: %s\n", d.version);
        printf("     Mac: %02x:%02x:%02x:%02x:%02x:%02x\n", d.mac[0], d.mac[1], d.mac[2], d.mac[3], d.mac[4],
               d.mac[5]);
        // An address of 0 counts as not set and gets no line. The value is in host order, so its
        // top byte is printed first: 0x0A000001 starts with 10.
        for (uint32_t address : {d.address, d.second_address})
            if (address)
                printf("     IP: %lu.%lu.%lu.%lu\n", (unsigned long)(address >> 24), (unsigned long)(address >> 16 & 0xff),
                       (unsigned long)(address >> 8 & 0xff), (unsigned long)(address & 0xff));
    }
    return Outcome::ok;
}

// Sends the URL cut to the size of request.path and dumps the parsed reply as XML.
Outcome opt_raw(Run &run)
{
    nas_raw_request_t request{};
    copy(request.path, run.arg(1));
    if (checked(run, nas_raw(run.device, &request)) != Outcome::ok)
        return Outcome::failed;
    xml_parser_serialize_to_stream(request.reply, stdout);
    // After a successful request the reply tree belongs to this handler, which must delete it once
    // it is written out.
    xml_parser_node_delete(request.reply);
    return Outcome::ok;
}

// Combines three services into one line. The calls are chained with ||, so the first failure skips
// the others, and nothing is printed unless all three values were read.
Outcome opt_nfs_get(Run &run)
{
    uint8_t nfs[2] = {0, 0}, smb = 0, afp = 0;
    if (nas_nfs_get(run.device, nfs) != 0 || nas_microsoft_get(run.device, &smb) != 0 ||
        nas_apple_get(run.device, &afp) != 0)
        return Outcome::failed;
    printf("%d %d %d %d\n", nfs[0], nfs[1], smb, afp);
    return Outcome::ok;
}

Outcome opt_nfs_set(Run &run)
{
    uint8_t nfs[2] = {uint8_t(run.flag(1)), uint8_t(run.flag(2))}, smb = uint8_t(run.flag(3)),
            afp = uint8_t(run.flag(4));
    // The services are set one after another, and a failure stops the chain: if the second call
    // fails, the NFS setting has been sent and the Apple one is not.
    if (nas_nfs_set(run.device, nfs) != 0 || nas_microsoft_set(run.device, &smb) != 0 ||
        nas_apple_set(run.device, &afp) != 0)
        return Outcome::failed;
    return Outcome::ok;
}

Outcome opt_ftp_get(Run &run)
{
    nas_ftp_rate_t rate{};
    if (checked(run, nas_ftp_xfer_rate_get(run.device, &rate)) != Outcome::ok)
        return Outcome::failed;
    printf("%d %d %d %d\n", rate.ftp_enabled, rate.rate_control_enabled, rate.download_rate, rate.upload_rate);
    return Outcome::ok;
}

// The two switches are reduced to 0 or 1, while the rates are passed as the integers given. Their
// order matches the output of --ftp-get, so that line can be used as arguments here.
Outcome opt_ftp_set(Run &run)
{
    nas_ftp_rate_t rate{};
    rate.ftp_enabled = uint8_t(run.flag(1));
    rate.rate_control_enabled = uint8_t(run.flag(2));
    rate.download_rate = atoi(run.arg(3));
    rate.upload_rate = atoi(run.arg(4));
    return checked(run, nas_ftp_xfer_rate_set(run.device, &rate));
}

Outcome opt_user_get(Run &run)
{
    static nas_user_t user;
    // The structure is static and keeps its contents between calls, so a second --user-get in the
    // same run would otherwise start with the first user's data.
    memset(&user, 0, sizeof user);
    copy(user.name, run.arg(1));
    if (checked(run, nas_user_get(run.device, &user)) != Outcome::ok)
        return Outcome::failed;
    printf("%d %s\n", user.enabled, user.name);
    return Outcome::ok;
}

// Fills just these three fields and leaves the others zero. Both strings are cut to their field
// sizes by copy().
Outcome opt_user_set(Run &run)
{
    static nas_user_t user;
    memset(&user, 0, sizeof user);
    user.enabled = uint8_t(run.flag(1));
    copy(user.name, run.arg(2));
    copy(user.password, run.arg(3));
    return checked(run, nas_user_create(run.device, &user));
}

Outcome opt_user_del(Run &run)
{
    static nas_user_t user;
    memset(&user, 0, sizeof user);
    copy(user.name, run.arg(1));
    return checked(run, nas_user_del(run.device, &user));
}

// Prints the configuration and the allowed users on a single line, in the argument order of
// --ssh-set.
Outcome opt_ssh_get(Run &run)
{
    static nas_ssh_conf_t conf;
    memset(&conf, 0, sizeof conf);
    if (checked(run, nas_ssh_get(run.device, &conf)) != Outcome::ok)
        return Outcome::failed;
    printf("%d %s %d", conf.enabled, conf.port, conf.sftp_enabled);
    for (int32_t i = 0; i < conf.user_count && i < NAS_SSH_USER_MAX; ++i)
        printf(" %s", conf.users[i]);
    printf("\n");
    return Outcome::ok;
}

// Takes three fixed arguments and then a list of users of open length, which ends at the next word
// starting with '-', at the end of the command line or at NAS_SSH_USER_MAX names.
Outcome opt_ssh_set(Run &run)
{
    static nas_ssh_conf_t conf;
    // Needed for correctness when the option is repeated: user_count is incremented below, so
    // without the reset a second --ssh-set would append to the first one's users.
    memset(&conf, 0, sizeof conf);
    conf.enabled = uint8_t(run.flag(1));
    copy(conf.port, run.arg(2));
    conf.sftp_enabled = uint8_t(run.flag(3));
    // process() has already set used to 3, so the first user is argument 4. For "--ssh-set 1 22 1
    // ann bob --reboot" the loop raises used to 5, and processing goes on 6 words later, at
    // --reboot.
    while (conf.user_count < NAS_SSH_USER_MAX && run.has(run.used + 1) && run.arg(run.used + 1)[0] != '-') {
        copy(conf.users[conf.user_count++], run.arg(run.used + 1));
        ++run.used;
    }
    return checked(run, nas_ssh_set(run.device, &conf));
}

// Prints a table with fixed column widths. The id, name, value, worst, threshold and raw columns
// come from the library; the other four carry constant text, so scripts can rely on the number of
// columns.
Outcome opt_smart_get(Run &run)
{
    static nas_smart_table_t table;
    memset(&table, 0, sizeof table);
    table.disk_id = atoi(run.arg(1));
    if (checked(run, nas_smart_get(run.device, &table)) != Outcome::ok)
        return Outcome::failed;
    printf("%-3s %-26s %-8s %-5s %-5s %-6s %-9s %-8s %-11s %-9s\n", "ID#", "ATTRIBUTE_NAME", "FLAG", "VALUE", "WORST",
           "THRESH", "TYPE", "UPDATED", "WHEN_FAILED", "RAW_VALUE");
    for (int32_t i = 0; i < table.count && i < NAS_SMART_MAX; ++i) {
        const nas_smart_attribute_t &a = table.attributes[i];
        printf("%3u %-26s %-8s %-5s %-5s %-6s %-9s %-8s %-11s %-8s\n", a.id, a.name, "0", a.value, a.worst_value,
               a.threshold, "???", "???", "-", a.raw_value);
    }
    return Outcome::ok;
}

// The disk id is input and the property list is output of the same structure. The lines have no
// prefix because a single drive is shown.
Outcome opt_drive_get(Run &run)
{
    static nas_id_properties_t drive;
    memset(&drive, 0, sizeof drive);
    drive.id = atoi(run.arg(1));
    if (checked(run, nas_drive_get(run.device, &drive)) != Outcome::ok)
        return Outcome::failed;
    print_properties(nullptr, 0, drive.properties);
    return Outcome::ok;
}

// Prints the enclosure's own properties without a prefix, then each disk's properties followed by
// two lines derived from its summary.
Outcome opt_enclosure_get(Run &run)
{
    static nas_enclosure_info_t info;
    if (checked(run, nas_enclosure_get(run.device, &info)) != Outcome::ok)
        return Outcome::failed;
    print_properties(nullptr, 0, info.enclosure);
    // disks and summaries are read with the same index and belong together. Labels count from 1,
    // so index 0 is printed as hdd1.
    for (int32_t d = 0; d < info.disk_count && d < NAS_DISK_MAX; ++d) {
        print_properties("hdd", d + 1, info.disks[d]);
        printf("hdd%d decoded_hd_no: %d\n", d + 1, int(info.summaries[d].number));
        printf("hdd%d decoded_state: %s\n", d + 1, nas_state_name(info.summaries[d].state));
    }
    return Outcome::ok;
}

Outcome opt_volume_get(Run &run)
{
    static nas_volume_info_t info;
    if (checked(run, nas_volume_get(run.device, &info)) != Outcome::ok)
        return Outcome::failed;
    // Volumes are labelled from 1 by position in the list; the number is not the volume id that
    // --volume-remove expects.
    for (int32_t v = 0; v < info.count && v < NAS_VOLUME_MAX; ++v)
        print_properties("vol", v + 1, info.properties[v]);
    return Outcome::ok;
}

// All three values are passed as text. The capacity is not converted here, so a byte count too
// large for an int reaches the library unchanged unless it exceeds the field.
Outcome opt_volume_create(Run &run)
{
    nas_volume_t volume{};
    copy(volume.pool_id, run.arg(1));
    copy(volume.label, run.arg(2));
    copy(volume.capacity, run.arg(3));
    return code_if_negative(run, nas_volume_create(run.device, &volume));
}

// Unlike creation, a positive result is a failure here as well.
Outcome opt_volume_remove(Run &run)
{
    nas_volume_t volume{};
    volume.volume_id = atoi(run.arg(1));
    return code_if_not_zero(run, nas_volume_remove(run.device, &volume));
}

// The library fills a fixed array in which entries above 0 are pool ids. With 1, 0, 3 and
// otherwise zeros it prints the count 2 and the list "1, 3, ", including the trailing separator.
Outcome opt_pool_list_get(Run &run)
{
    int32_t ids[NAS_POOL_ID_MAX];
    if (code_if_not_zero(run, nas_pool_list_get(run.device, ids)) != Outcome::ok)
        return Outcome::failed_code;
    int defined = 0;
    for (int32_t id : ids)
        defined += id > 0;
    printf("Number of storage pool defined: %d\n", defined);
    printf("Pool id list : ");
    for (int32_t id : ids)
        if (id > 0)
            printf("%d, ", id);
    printf("\n");
    return Outcome::ok;
}

// Same pattern as --drive-get, but a failure is reported with its code.
Outcome opt_pool_get(Run &run)
{
    static nas_id_properties_t pool;
    memset(&pool, 0, sizeof pool);
    pool.id = atoi(run.arg(1));
    if (code_if_not_zero(run, nas_pool_get(run.device, &pool)) != Outcome::ok)
        return Outcome::failed_code;
    print_properties(nullptr, 0, pool.properties);
    return Outcome::ok;
}

Outcome opt_pool_remove(Run &run)
{
    return code_if_not_zero(run, nas_pool_remove(run.device, atoi(run.arg(1))));
}

// Takes no arguments. A result of 0 or more is success and the value is not printed.
Outcome opt_pool_create(Run &run)
{
    return code_if_negative(run, nas_pool_create(run.device));
}

Outcome opt_shared_folders_get(Run &run)
{
    static nas_property_list_set_t shares;
    if (code_if_negative(run, nas_shared_folders_get(run.device, &shares)) != Outcome::ok)
        return Outcome::failed_code;
    // Shares are numbered from 0, while volumes and disks start at 1. Scripts see this number, so
    // changing it would shift their labels.
    for (int32_t s = 0; s < shares.count && s < NAS_PROPERTY_LIST_SET_MAX; ++s)
        print_properties("share", s, shares.lists[s]);
    return Outcome::ok;
}

// The volume id is stored as text in the share structure, whereas --volume-remove converts it to
// an integer.
Outcome opt_shared_folder_create(Run &run)
{
    nas_share_t share{};
    copy(share.volume, run.arg(1));
    copy(share.name, run.arg(2));
    return code_if_negative(run, nas_shared_folder_create(run.device, &share));
}

Outcome opt_shared_folder_delete(Run &run)
{
    nas_share_t share{};
    copy(share.name, run.arg(1));
    return code_if_negative(run, nas_shared_folder_delete(run.device, &share));
}

// Sends the share name and prints the name field back together with the properties from the same
// structure.
Outcome opt_nfs_properties_get(Run &run)
{
    nas_share_t share{};
    copy(share.name, run.arg(1));
    if (code_if_negative(run, nas_shared_folder_properties_get(run.device, &share)) != Outcome::ok)
        return Outcome::failed_code;
    printf("%s %d %s %s %s\n", share.name, share.nfs_access, share.allowed_ip, share.squash_option, share.permission);
    return Outcome::ok;
}

Outcome opt_nfs_properties_set(Run &run)
{
    nas_share_t share{};
    copy(share.name, run.arg(1));
    // Compares text instead of using flag(): exactly "1" grants access, while "2" or "01" gives 0.
    share.nfs_access = strcmp(run.arg(2), "1") == 0;
    copy(share.allowed_ip, run.arg(3));
    copy(share.squash_option, run.arg(4));
    copy(share.permission, run.arg(5));
    return code_if_negative(run, nas_shared_folder_properties_set(run.device, &share));
}

Outcome opt_raid_get(Run &run)
{
    static nas_raid_list_t raids;
    if (code_if_negative(run, nas_raid_get(run.device, &raids)) != Outcome::ok)
        return Outcome::failed_code;
    // Reports the first entry of the list; further entries are not printed.
    const nas_raid_t &raid = raids.entries[0];
    printf("Disks in the raid: %d\n", raid.disk_count);
    printf("Disk list: %s\n", raid.disk_list);
    printf("Raid status: %s\n", nas_state_name(raid.state));
    printf("Raid rebuild progress: %f\n", raid.rebuild_progress);
    return Outcome::ok;
}

// Uses the same list structure as the shared folders, but labels the lists as volumes counted from
// 1.
Outcome opt_usage_get(Run &run)
{
    static nas_property_list_set_t usage;
    if (checked(run, nas_usage_get(run.device, &usage)) != Outcome::ok)
        return Outcome::failed;
    for (int32_t v = 0; v < usage.count && v < NAS_PROPERTY_LIST_SET_MAX; ++v)
        print_properties("vol", v + 1, usage.lists[v]);
    return Outcome::ok;
}

Outcome opt_pkg_state(Run &run)
{
    nas_package_t package{};
    copy(package.name, run.arg(1));
    if (checked(run, nas_qpkg_state(run.device, &package)) != Outcome::ok)
        return Outcome::failed;
    printf("%d %s\n", package.installed, package.version);
    return Outcome::ok;
}

// Passes the file name straight from argv, so it is not cut to a field size. Success prints
// nothing; progress is asked for with --pkg-install-status.
Outcome opt_pkg_install(Run &run)
{
    return checked(run, nas_qpkg_install(run.device, run.arg(1)));
}

Outcome opt_pkg_install_status(Run &run)
{
    static nas_package_status_t status;
    copy(status.file_name, run.arg(1));
    if (checked(run, nas_qpkg_install_status(run.device, &status)) != Outcome::ok)
        return Outcome::failed;
    printf("%s\n", nas_qpkg_status_name(status.status));
    return Outcome::ok;
}

// The login messages; the status of a failure is failed_status.
Outcome login_outcome(Run &run, int32_t result, uint8_t is_admin, int32_t failed_status)
{
    if (result == 0) {
        printf(is_admin ? "login as admin on NAS succeed\n" : "login on NAS succeed\n");
        return Outcome::ok;
    }
    printf("login on NAS failed\n");
    // The message is already printed, so exit_code makes process() end without adding "Failed at
    // argument".
    run.code = failed_status;
    return Outcome::exit_code;
}

// A failed --login ends with the login's own result code.
Outcome opt_login(Run &run)
{
    uint8_t is_admin = 0;
    int32_t result = nas_login(run.device, &is_admin);
    return login_outcome(run, result, is_admin, result);
}

// A failed --login-ext ends with status 1, like every other failed option.
Outcome opt_login_ext(Run &run)
{
    uint8_t is_admin = 0;
    int32_t result = nas_login_ext(run.device, run.arg(1), run.arg(2), &is_admin);
    return login_outcome(run, result, is_admin, 1);
}

// Handles its messages like the login options, with a fixed status of 1 on failure.
Outcome opt_logout(Run &run)
{
    if (nas_logout(run.device) == 0) {
        printf("logout on NAS succeed\n");
        return Outcome::ok;
    }
    printf("logout on NAS failed\n");
    run.code = 1;
    return Outcome::exit_code;
}

Outcome opt_snmp_get(Run &run)
{
    nas_snmp_conf_t conf{};
    if (checked(run, nas_snmp_get(run.device, &conf)) != Outcome::ok)
        return Outcome::failed;
    printf("%d %s %s\n", conf.enabled, conf.port, conf.community);
    return Outcome::ok;
}

// The port stays text, as in the SSH options, and is not checked for being a number.
Outcome opt_snmp_set(Run &run)
{
    nas_snmp_conf_t conf{};
    conf.enabled = uint8_t(run.flag(1));
    copy(conf.port, run.arg(2));
    copy(conf.community, run.arg(3));
    return checked(run, nas_snmp_set(run.device, &conf));
}

Outcome opt_hw_get(Run &run)
{
    nas_hardware_conf_t hw{};
    if (checked(run, nas_hardware_get(run.device, &hw)) != Outcome::ok)
        return Outcome::failed;
    printf("%d %d %d %d %d %d\n", hw.audio_alert_operations, hw.audio_alert_events, hw.reset_switch,
           hw.low_space_alarm, hw.write_cache, hw.disk_standby);
    return Outcome::ok;
}

// The six flags have the order that --hw-get prints, so a saved line can be given back as
// arguments.
Outcome opt_hw_set(Run &run)
{
    nas_hardware_conf_t hw{};
    hw.audio_alert_operations = uint8_t(run.flag(1));
    hw.audio_alert_events = uint8_t(run.flag(2));
    hw.reset_switch = uint8_t(run.flag(3));
    hw.low_space_alarm = uint8_t(run.flag(4));
    hw.write_cache = uint8_t(run.flag(5));
    hw.disk_standby = uint8_t(run.flag(6));
    return checked(run, nas_hardware_set(run.device, &hw));
}

// One sensor per line, with name and type padded to 16 characters; longer names are not cut and
// push the later columns to the right.
Outcome opt_sensors_get(Run &run)
{
    nas_sensor_list_t sensors{};
    if (checked(run, nas_sensors_get(run.device, &sensors)) != Outcome::ok)
        return Outcome::failed;
    for (int32_t i = 0; i < sensors.count && i < NAS_SENSOR_MAX; ++i)
        printf("%-16s %-16s %d\n", sensors.sensors[i].name, nas_sensor_type_name(sensors.sensors[i].type),
               sensors.sensors[i].value);
    return Outcome::ok;
}

Outcome opt_network_get(Run &run)
{
    nas_network_conf_t conf{};
    if (checked(run, nas_network_get(run.device, &conf)) != Outcome::ok)
        return Outcome::failed;
    printf("Name:%s\n", conf.model);
    // The index printed before each line is the position from 0, while the interface's own id
    // follows as "Id:". --network-set expects the id.
    for (int32_t i = 0; i < conf.count && i < NAS_INTERFACE_MAX; ++i) {
        const nas_interface_t &n = conf.interfaces[i];
        printf("%d: Id:%d\n", i, n.id);
        printf("%d: Mac:%02x:%02x:%02x:%02x:%02x:%02x\n", i, n.mac[0], n.mac[1], n.mac[2], n.mac[3], n.mac[4],
               n.mac[5]);
        // The three formats each take one integer, so the same argument fits whichever is chosen.
        printf(n.type == NAS_ADDRESSING_DHCP     ? "%d: Type:dhcp\n"
               : n.type == NAS_ADDRESSING_STATIC ? "%d: Type:static\n"
                                                 : "%d: Type:unknown\n",
               i);
        printf("%d: CurIP:%s\n", i, dotted(n.current_ip).c_str());
        printf("%d: CurNetmask:%s\n", i, dotted(n.current_netmask).c_str());
        printf("%d: CurGateway:%s\n", i, dotted(n.current_gateway).c_str());
        printf("%d: CfgIP:%s\n", i, dotted(n.configured_ip).c_str());
        printf("%d: CfgNetmask:%s\n", i, dotted(n.configured_netmask).c_str());
        printf("%d: CfgGateway:%s\n", i, dotted(n.configured_gateway).c_str());
    }
    return Outcome::ok;
}

// Configures one interface. OPTIONS asks for two arguments, which is enough for "dhcp"; "static"
// needs three more and checks for them itself.
Outcome opt_network_set(Run &run)
{
    nas_network_conf_t conf{};
    conf.count = 1;
    nas_interface_t &n = conf.interfaces[0];
    n.id = atoi(run.arg(1));
    const char *mode = run.arg(2);
    if (strcasecmp(mode, "dhcp") == 0) {
        n.type = NAS_ADDRESSING_DHCP;
    } else if (strcasecmp(mode, "static") == 0) {
        n.type = NAS_ADDRESSING_STATIC;
        if (!run.has(5))
            return Outcome::missing;
        // Must be set on the static path, or process() would advance by 2 arguments and treat the
        // IP address as the next option.
        run.used = 5;
        uint32_t *fields[] = {&n.configured_ip, &n.configured_netmask, &n.configured_gateway};
        for (int k = 0; k < 3; ++k) {
            in_addr a;
            if (inet_aton(run.arg(3 + k), &a) == 0) {
                // Positions count from the option: a netmask that cannot be parsed has k 1 and is
                // reported as argument 4. Nothing has been sent to the NAS at that point, because
                // the set call comes after the loop.
                run.bad_index = 3 + k;
                return Outcome::bad_argument;
            }
            *fields[k] = ntohl(a.s_addr);
        }
    } else {
        run.bad_index = 2;
        return Outcome::bad_argument;
    }
    return checked(run, nas_network_set(run.device, &conf));
}

Outcome opt_reboot(Run &run)
{
    return checked(run, nas_reboot(run.device));
}

Outcome opt_shutdown(Run &run)
{
    return checked(run, nas_shutdown(run.device));
}

// Describes one option. The argument minimum is a promise to the handler, which may read that many
// arguments without a null check; anything beyond it has to be tested with has().
struct Option {
    const char *name;
    int arguments;    // arguments the option needs at least
    bool needs_device;
    Outcome (*run)(Run &);
};

// Adding an option takes an entry here and a line in HELP. The minimum must cover each argument
// the handler reads unchecked. Entries with needs_device false run without opening a device;
// --device is one of them, so the default configuration is not opened just to be replaced.
const Option OPTIONS[] = {
    {"--verbose", 0, false, opt_verbose},
    {"--hide-password", 1, false, opt_hide_password},
    {"--clear-password", 1, false, opt_clear_password},
    {"--device", 0, false, opt_device},
    {"--no-login", 0, true, opt_no_login},
    {"--detect", 0, true, opt_detect},
    {"--timeout", 1, true, opt_timeout},
    {"--report", 0, true, opt_report},
    {"--raw", 1, true, opt_raw},
    {"--nfs-get", 0, true, opt_nfs_get},
    {"--nfs-set", 4, true, opt_nfs_set},
    {"--ftp-get", 0, true, opt_ftp_get},
    {"--ftp-set", 4, true, opt_ftp_set},
    {"--user-get", 1, true, opt_user_get},
    {"--user-set", 3, true, opt_user_set},
    {"--user-del", 1, true, opt_user_del},
    {"--ssh-get", 0, true, opt_ssh_get},
    {"--ssh-set", 3, true, opt_ssh_set},
    {"--smart-get", 1, true, opt_smart_get},
    {"--drive-get", 1, true, opt_drive_get},
    {"--enclosure-get", 0, true, opt_enclosure_get},
    {"--volume-get", 0, true, opt_volume_get},
    {"--volume-create", 3, true, opt_volume_create},
    {"--volume-remove", 1, true, opt_volume_remove},
    {"--pool-list-get", 0, true, opt_pool_list_get},
    {"--pool-get", 1, true, opt_pool_get},
    {"--pool-remove", 1, true, opt_pool_remove},
    {"--pool-create", 0, true, opt_pool_create},
    {"--shared-folders-get", 0, true, opt_shared_folders_get},
    {"--shared-folder-create", 2, true, opt_shared_folder_create},
    {"--shared-folder-delete", 1, true, opt_shared_folder_delete},
    {"--shared-folder-nfs-properties-get", 1, true, opt_nfs_properties_get},
    {"--shared-folder-nfs-properties-set", 5, true, opt_nfs_properties_set},
    {"--raid-get", 0, true, opt_raid_get},
    {"--usage-get", 0, true, opt_usage_get},
    {"--pkg-state", 1, true, opt_pkg_state},
    {"--pkg-install", 1, true, opt_pkg_install},
    {"--pkg-install-status", 1, true, opt_pkg_install_status},
    {"--login", 0, true, opt_login},
    {"--login-ext", 2, true, opt_login_ext},
    {"--logout", 0, true, opt_logout},
    {"--snmp-get", 0, true, opt_snmp_get},
    {"--snmp-set", 3, true, opt_snmp_set},
    {"--hw-get", 0, true, opt_hw_get},
    {"--hw-set", 6, true, opt_hw_set},
    {"--sensors-get", 0, true, opt_sensors_get},
    {"--network-get", 0, true, opt_network_get},
    {"--network-set", 2, true, opt_network_set},
    {"--reboot", 0, true, opt_reboot},
    {"--shutdown", 0, true, opt_shutdown},
};

// The comparison ignores case, so "--REBOOT" matches, but abbreviations do not. Returns null for
// an unknown name.
const Option *find_option(const char *name)
{
    for (const Option &option : OPTIONS)
        if (strcasecmp(option.name, name) == 0)
            return &option;
    return nullptr;
}

int process(Run &run)
{
    // Steps over the option and the arguments it consumed. For "--ftp-set 1 0 100 200 --ftp-get"
    // at is 1 and used is 4, so the next option is at 6.
    for (run.at = 1; run.at < run.argc; run.at += 1 + run.used) {
        const char *name = run.argv[run.at];
        int position = run.at;
        const Option *option = find_option(name);
        run.used = 0;
        if (!option) {
            printf("Unknown argument %d (%s)\n", position, name);
            return 1;
        }
        // Only the number of words is checked, not their form: in "--user-get --reboot" the second
        // word is taken as the user name.
        if (!run.has(option->arguments)) {
            printf("Missing %s argument\n", name);
            print_help();
            return 1;
        }
        // The default device is opened at most once, on first need, and stays in run.device for
        // later options. A failure to open is reported like a failure of the option itself.
        if (option->needs_device && !run.device && !(run.device = nas_device_open_default())) {
            printf("Failed at argument %d (%s)\n", position, name);
            return 1;
        }
        // Set before the handler runs, so that handlers with optional arguments can raise it.
        run.used = option->arguments;
        switch (option->run(run)) {
        case Outcome::ok:
            break;
        case Outcome::done:
            return 0;
        case Outcome::failed:
            printf("Failed at argument %d (%s)\n", position, name);
            return 1;
        case Outcome::failed_code:
            printf("Failed at argument %d (%s return with error code %d)\n", position, name, int(run.code));
            return 1;
        case Outcome::missing:
            printf("Missing %s argument\n", name);
            print_help();
            return 1;
        case Outcome::bad_argument:
            // The number is relative to the option, unlike the position in the "Failed" and
            // "Unknown" messages, which counts from the start of the command line.
            printf("Bad %s argument %d (%s)\n", name, run.bad_index, run.arg(run.bad_index));
            print_help();
            return 1;
        case Outcome::exit_code:
            // Reduces the code to the eight bits an exit status can carry: -1 becomes 255.
            return run.code & 0xff;
        }
    }
    return 0;
}

} // namespace

// Help is recognized only as the first argument and ends with status 255; later on the line
// "--help" is not in OPTIONS and is reported as unknown.
int main(int argc, char **argv)
{
    setup_sigsegv();
    if (argc < 2 || strcasecmp(argv[1], "--help") == 0 || strcasecmp(argv[1], "-h") == 0) {
        print_help();
        return 255;
    }
    Run run{argc, argv, 1};
    int status = process(run);
    // process() returns on each of its paths instead of exiting, so the handle is released here
    // after failures too.
    nas_device_free(run.device);
    fflush(stdout);
    return status;
}
