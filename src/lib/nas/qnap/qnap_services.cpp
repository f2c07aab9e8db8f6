// QNAP file services, users, SSH, SNMP, hardware, network, packages, power and the raw
// request.
#include "qnap_internal.h"

#include <cstring>
#include <strings.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace qnap {
namespace {

// Given to request_timed when NFS, Microsoft, Apple, FTP or SSH settings are applied. The SNMP,
// hardware, network, user and package calls go through request and name no timeout here.
constexpr int32_t SET_TIMEOUT = 60;
constexpr int32_t RAW_TIMEOUT = 30;
// Ends in "subfunc=", so callers append the subfunction name directly, then further parameters
// that each bring their own "&".
constexpr const char *NETWORK = "cgi-bin/net/networkRequest.cgi?subfunc=";

// Value of func/ownContent/name in a networkRequest or package reply, or null when the element is
// missing. Callers that must tell "off" from "missing" test the pointer before passing it to flag,
// as ssh_get and ftp_xfer_rate_get do.
const char *own(const xml_parser_node *root, const char *name)
{
    return xml_parser_get_value_va(root, "func", "ownContent", name, nullptr);
}

// The ownContent node itself, for replies whose settings are nested deeper or come as repeated
// children. It can be null, which network_get and the package calls treat as a failed reply.
xml_parser_node *own_content(const xml_parser_node *root)
{
    return xml_parser_node_find_va(root, XML_PARSER_FORWARD, "func", "ownContent", nullptr);
}

// ---- file services ----

int32_t read_flag(nas_ops_t *ops, const char *name, const char *subfunc, const char *element, uint8_t *out)
{
    if (!out)
        return NAS_EINVAL;
    Reply reply;
    int32_t r = request(ops, name, std::string(NETWORK) + subfunc, reply.out());
    if (r == 0)
        *out = flag(own(reply.root(), element));
    return r;
}

// One request answers both flags: nfs[0] is the general NFS server switch and nfs[1] the V4
// switch. nfs_set takes the array in the same order, so the result of a get can be changed and
// handed straight back.
int32_t nfs_get(nas_ops_t *ops, uint8_t nfs[2])
{
    if (!nfs)
        return NAS_EINVAL;
    Reply reply;
    int32_t r = request(ops, "nfs_get", std::string(NETWORK) + "nfs_srv", reply.out());
    if (r == 0) {
        nfs[0] = flag(own(reply.root(), "nfsServerEnabled"));
        nfs[1] = flag(own(reply.root(), "nfsServerEnabledV4"));
    }
    return r;
}

// Sends the complete wanted state, not a difference. A switch that is off is expressed by leaving
// its parameter out, so {1, 0} sends "nfs_srv&apply=1&chk_nfsserver=1" with nothing about V4. A
// caller who wants to change one switch has to supply the current value of the other.
int32_t nfs_set(nas_ops_t *ops, const uint8_t nfs[2])
{
    if (!nfs)
        return NAS_EINVAL;
    std::string path = std::string(NETWORK) + "nfs_srv&apply=1";
    if (nfs[0])
        path += "&chk_nfsserver=1";
    if (nfs[1])
        path += "&chk_nfsserver_v4=1";
    return request_timed(ops, SET_TIMEOUT, "nfs_set", path, nullptr);
}

int32_t microsoft_get(nas_ops_t *ops, uint8_t *on)
{
    return read_flag(ops, "microsoft_get", "ms_net", "msServerEnabled", on);
}

// Sets one service flag: the base path, and the flag's parameter when it is on.
int32_t write_flag(nas_ops_t *ops, const char *name, const char *base, const char *when_on, const uint8_t *on)
{
    if (!on)
        return NAS_EINVAL;
    std::string path = std::string(NETWORK) + base;
    if (*on)
        path += when_on;
    return request_timed(ops, SET_TIMEOUT, name, path, nullptr);
}

int32_t microsoft_set(nas_ops_t *ops, const uint8_t *on)
{
    return write_flag(ops, "microsoft_set", "ms_net&apply=1&&option=msset", "&chk_msserver=1", on);
}

int32_t apple_get(nas_ops_t *ops, uint8_t *on)
{
    return read_flag(ops, "apple_get", "apple_net", "appletalkEnabled", on);
}

int32_t apple_set(nas_ops_t *ops, const uint8_t *on)
{
    return write_flag(ops, "apple_set", "apple_net&apply=1", "&chk_appletalk=1", on);
}

// Fills the record only after the reply has been found to hold ftpServerEnabled. Without that
// element the call fails and the caller's record is left as it was.
int32_t ftp_xfer_rate_get(nas_ops_t *ops, nas_ftp_rate_t *rate)
{
    if (!rate)
        return NAS_EINVAL;
    Reply reply;
    int32_t r = request(ops, "ftp_xfer_rate_get", std::string(NETWORK) + "ftp_srv", reply.out());
    if (r != 0)
        return r;
    // Kept as a pointer first, because a missing element has to become NAS_EFAILED instead of
    // being read as a disabled server.
    const char *enabled = own(reply.root(), "ftpServerEnabled");
    if (!enabled)
        return NAS_EFAILED;
    rate->ftp_enabled = flag(enabled);
    rate->rate_control_enabled = flag(own(reply.root(), "enableBandwidthControl"));
    rate->download_rate = int32_t(integer(own(reply.root(), "downloadRatePerConnection")));
    rate->upload_rate = int32_t(integer(own(reply.root(), "uploadRatePerConnection")));
    return 0;
}

// Builds the form from nested switches: the rates are sent only if rate control is on, and rate
// control only if FTP is on. With both on and rates 100 and 50 the tail is
// "&chk_bcontrol=checkbox&txt_drate=100&txt_urate=50". With FTP off, the rate fields of the record
// are ignored.
int32_t ftp_xfer_rate_set(nas_ops_t *ops, const nas_ftp_rate_t *rate)
{
    if (!rate)
        return NAS_EINVAL;
    // The count parameter carries the cache breaker; the cast to int makes std::to_string write it
    // as a plain whole number.
    std::string path = std::string(NETWORK) + "ftp_srv&apply=1&action=config_ftp&count=" +
                       std::to_string(int(cache_breaker()));
    if (rate->ftp_enabled) {
        path += "&chk_ftp=checkbox&&chk_prot_standard=checkbox";
        if (rate->rate_control_enabled)
            path += "&chk_bcontrol=checkbox&txt_drate=" + std::to_string(rate->download_rate) +
                    "&txt_urate=" + std::to_string(rate->upload_rate);
    }
    return request_timed(ops, SET_TIMEOUT, "ftp_xfer_rate_set", path, nullptr);
}

// ---- users, SSH, SNMP ----

int32_t user_get(nas_ops_t *ops, nas_user_t *user)
{
    if (!user)
        return NAS_EINVAL;
    // The name has to be saved before the memset, since it is both the search key and part of the
    // record being cleared.
    char name[NAS_NAME_SIZE];
    copy(name, user->name);
    memset(user, 0, sizeof *user);
    Reply reply;
    int32_t r = request(ops, "user_get",
                        "cgi-bin/priv/privRequest.cgi?&subfunc=user&getdata=1&sort=13&filter=" + escape(name) +
                            "&lower=0&refresh=0&type=0&upper=10",
                        reply.out());
    if (r != 0)
        return r;
    xml_parser_node *data = xml_parser_node_find_va(reply.root(), XML_PARSER_FORWARD, "userroot", "data", nullptr);
    if (!data)
        return NAS_EFAILED;
    const xml_parser_node *found = nullptr;
    // The name is sent as a filter, but the reply is still searched for an exact, case-sensitive
    // match, so a listed user with a merely similar name is not taken. Returning false from the
    // callback ends the walk at the first match.
    each_child(data, "user", [&](const xml_parser_node *entry) {
        const char *username = xml_parser_get_value(entry, "username");
        if (username && strcmp(username, name) == 0) {
            found = entry;
            return false;
        }
        return true;
    });
    // An account that is not in the list and an entry without user_enable end the same way, in
    // NAS_EFAILED.
    const char *enabled = found ? xml_parser_get_value(found, "user_enable") : nullptr;
    if (!enabled)
        return NAS_EFAILED;
    user->enabled = flag(enabled);
    copy(user->name, name);
    return 0;
}

// Creates the account with the user name also as its description, membership of the groups
// everyone and administrators, and write access to two shares. Apart from the name and password,
// everything in the request is fixed here.
int32_t user_create(nas_ops_t *ops, const nas_user_t *user)
{
    if (!user)
        return NAS_EINVAL;
    char password[NAS_NAME_SIZE];
    copy(password, user->password);
    // Base64 turns every 3 bytes into 4 characters, so 48 bytes become 64; twice the name size
    // leaves room for that growth and the terminator.
    char encoded[2 * NAS_NAME_SIZE];
    qnap_base64_encode(password, encoded, sizeof encoded);
    char name[NAS_NAME_SIZE];
    copy(name, user->name);
    // The encoded password is escaped as well, because Base64 text can contain "+", "/" and "=",
    // which have a meaning of their own in a query string. gp_len and rw_share_len state how many
    // numbered gp and rw_share parameters follow, so adding or removing one means changing its
    // length too.
    std::string path = "cgi-bin/wizReq.cgi?&wiz_func=user_create&action=add_user&FTP=1&a_description=" +
                       escape(name) + "&a_username=" + escape(name) + "&a_passwd=" + escape(encoded) +
                       "&create_priv=1&recycle_bin=0&recycle_bin_administrator_only=0&hidden=yes&send_mail=yes"
                       "&set_application_privilege=1&gp_len=2&gp0=everyone&gp1=administrators&rd_share_len=0"
                       "&no_share_len=0&rw_share_len=2&rw_share0=partition_opt&rw_share1=partition_data"
                       "&recursive=1";
    return request(ops, "user_create", path, nullptr);
}

// Removes one account, as del_cnt=1 says, and asks for its home folder to be deleted along with it
// (delete_userhome=true). Only the name in the record is used.
int32_t user_del(nas_ops_t *ops, const nas_user_t *user)
{
    if (!user)
        return NAS_EINVAL;
    char name[NAS_NAME_SIZE];
    copy(name, user->name);
    return request(ops, "user_del",
                   "cgi-bin/priv/privRequest.cgi?subfunc=user&apply=1&del_cnt=1&delete_userhome=true&user_list=" +
                       escape(name),
                   nullptr);
}

// Needs two requests: one for the service settings, one for the list of users allowed to log in.
// If the second fails, the settings from the first are already in the record and user_count is 0.
int32_t ssh_get(nas_ops_t *ops, nas_ssh_conf_t *conf)
{
    if (!conf)
        return NAS_EINVAL;
    {
        Reply reply;
        int32_t r = request(ops, "ssh_get_conf", std::string(NETWORK) + "tel_ssh", reply.out());
        if (r != 0)
            return r;
        const char *enabled = own(reply.root(), "sshEnabled");
        const char *port = own(reply.root(), "sshPort");
        const char *sftp = own(reply.root(), "sftpEnabled");
        // All three elements are checked before the first is stored, so an incomplete reply leaves
        // the record unchanged.
        if (!enabled || !port || !sftp)
            return NAS_EFAILED;
        conf->enabled = flag(enabled);
        copy(conf->port, port);
        conf->sftp_enabled = flag(sftp);
    }
    // Must be cleared before the walk, which uses it as the index of the next free slot.
    conf->user_count = 0;
    Reply reply;
    int32_t r = request(ops, "ssh_get_users", std::string(NETWORK) + "tel_ssh&action=allowuser", reply.out());
    if (r != 0)
        return r;
    xml_parser_node *allowed =
        xml_parser_node_find_va(reply.root(), XML_PARSER_FORWARD, "func", "ownContent", "ssh_allow_user", nullptr);
    // Only entries with Enabled equal to "1" and a name are kept. The count is compared with the
    // limit after each entry, so the walk stops as soon as the array is full and the index never
    // reaches NAS_SSH_USER_MAX.
    each_child(allowed, "user", [&](const xml_parser_node *entry) {
        const char *enabled = xml_parser_get_value(entry, "Enabled");
        const char *name = xml_parser_get_value(entry, "Name");
        if (enabled && strcmp(enabled, "1") == 0 && name)
            copy(conf->users[conf->user_count++], name);
        return conf->user_count < NAS_SSH_USER_MAX;
    });
    return 0;
}

// Sends the allowed users first and the service settings second; if the user request fails, the
// settings are not touched. With a count of 0 the user request is skipped entirely, so this call
// cannot be used to empty the list on the NAS.
int32_t ssh_set(nas_ops_t *ops, const nas_ssh_conf_t *conf)
{
    if (!conf)
        return NAS_EINVAL;
    // The caller's count is forced into 0 to NAS_SSH_USER_MAX before it is used as a loop bound:
    // -3 becomes 0, and a count above the limit becomes the limit.
    int32_t count = conf->user_count < 0 ? 0 : conf->user_count > NAS_SSH_USER_MAX ? NAS_SSH_USER_MAX : conf->user_count;
    if (count > 0) {
        std::string path = std::string(NETWORK) + "tel_ssh&apply=1&action=allowuser";
        for (int32_t i = 0; i < count; ++i) {
            char name[NAS_NAME_SIZE];
            copy(name, conf->users[i]);
            // The adduser parameter is repeated once per user rather than numbered.
            path += "&adduser=" + escape(name);
        }
        int32_t r = request(ops, "ssh_set_users", path, nullptr);
        if (r != 0)
            return r;
    }
    std::string path = std::string(NETWORK) + "tel_ssh&apply=1";
    // Port and SFTP are sent only with SSH enabled. With it disabled the path ends at "apply=1",
    // and the absent chk_ssh stands for "off".
    if (conf->enabled) {
        char port[sizeof conf->port];
        copy(port, conf->port);
        path += "&chk_ssh=1&txt_ssh=" + escape(port);
        if (conf->sftp_enabled)
            path += "&chk_sftp=1";
    }
    return request_timed(ops, SET_TIMEOUT, "ssh_set_conf", path, nullptr);
}

// Holds more than nas_snmp_conf_t shows: event_count is kept so that snmp_set can send back the
// value the NAS already has.
struct SnmpState {
    char event_count[32];
    uint8_t enabled;
    char port[32];
    char community[64];
};

// The SNMP settings as the NAS holds them, read for a get or a set: NAS_EINVAL (nothing
// sent) when the caller gave no record.
int32_t snmp_read(nas_ops_t *ops, bool given, SnmpState &state)
{
    if (!given)
        return NAS_EINVAL;
    // Cleared before the request, so elements are read into a record with no leftover stack
    // contents.
    memset(&state, 0, sizeof state);
    Reply reply;
    int32_t r = request(ops, "snmp_get", std::string(NETWORK) + "snmp", reply.out());
    if (r != 0)
        return r;
    state.enabled = flag(own(reply.root(), "snmp_enable"));
    copy(state.port, own(reply.root(), "snmp_port"));
    copy(state.community, own(reply.root(), "snmp_community"));
    copy(state.event_count, own(reply.root(), "snmp_event_count"));
    return 0;
}

// Passes on the caller's part of the state. The event count is dropped here because the public
// record is not given it.
int32_t snmp_get(nas_ops_t *ops, nas_snmp_conf_t *conf)
{
    SnmpState state;
    int32_t r = snmp_read(ops, conf != nullptr, state);
    if (r != 0)
        return r;
    conf->enabled = state.enabled;
    copy(conf->port, state.port);
    copy(conf->community, state.community);
    return 0;
}

// Reads before it writes, because the apply request includes an event count the caller does not
// supply. A failed read therefore stops the set before anything is changed.
int32_t snmp_set(nas_ops_t *ops, const nas_snmp_conf_t *conf)
{
    SnmpState state;
    int32_t r = snmp_read(ops, conf != nullptr, state);
    if (r != 0)
        return r;
    std::string path = std::string(NETWORK) + "snmp&apply=1";
    // When SNMP is turned off, neither port nor community is sent. When it is on, the version
    // parameter is V1 whatever was configured before.
    if (conf->enabled) {
        char port[sizeof conf->port], community[sizeof conf->community];
        copy(port, conf->port);
        copy(community, conf->community);
        path += "&chk_snmp=on&snmp_port=" + escape(port) + "&snmp_community=" + escape(community) +
                "&select_snmp_version=V1&event_count=" + escape(state.event_count);
    }
    return request(ops, "snmp_set", path, nullptr);
}

// ---- system ----

constexpr size_t HW_TEXT = 16;
// The texts are values that hardware_set sends back without the caller seeing them; the bytes are
// the switches exposed through nas_hardware_conf_t. The texts are partly read from the NAS and
// partly constants filled in by hardware_read.
struct HardwareState {
    char led_logo_mode[HW_TEXT], ext_comp_1434[HW_TEXT], standby_time[HW_TEXT], fan_type[HW_TEXT],
        fan_speed[HW_TEXT], fan_mode[HW_TEXT], battery_schedule[HW_TEXT], schedule_type[HW_TEXT], month[HW_TEXT],
        week[HW_TEXT], hour[HW_TEXT], minute[HW_TEXT], low_space_size[HW_TEXT], fan_actions[HW_TEXT];
    uint8_t reset, low_space_alarm, write_cache, standby, buzzer_quiet, buzzer;
};

// The hardware settings as the NAS holds them, read for a get or a set: NAS_EINVAL (nothing
// sent) when the caller gave no record.
int32_t hardware_read(nas_ops_t *ops, bool given, HardwareState &hw)
{
    if (!given)
        return NAS_EINVAL;
    memset(&hw, 0, sizeof hw);
    Reply reply;
    int32_t r = request(ops, "hardware_get", "cgi-bin/sys/sysRequest.cgi?subfunc=hardware", reply.out());
    if (r != 0)
        return r;
    xml_parser_node *content = own_content(reply.root());
    // Shorthand for a value two levels below ownContent, such as standby/timeInterval.
    auto sub = [&](const char *a, const char *b) { return xml_parser_get_value_va(content, a, b, nullptr); };
    hw.reset = flag(sub("reset", "enable"));
    hw.standby = flag(sub("standby", "enable"));
    hw.low_space_alarm = flag(sub("freesizeAlert", "enable"));
    hw.buzzer_quiet = flag(sub("buzzer_quiet", "enable"));
    hw.buzzer = flag(sub("buzzer", "enable"));
    hw.write_cache = flag(sub("writeCache", "enable"));
    copy(hw.standby_time, sub("standby", "timeInterval"));
    copy(hw.low_space_size, sub("freesizeAlert", "size"));
    copy(hw.led_logo_mode, xml_parser_get_value(content, "ledlogoModel"));
    copy(hw.fan_speed, sub("Smart_Fan", "Fan_Speed"));
    copy(hw.fan_mode, sub("Smart_Fan", "tfan_mode"));
    // From here on the values do not come from the reply. They are constants that hardware_set
    // submits with every change, so whatever the NAS holds for these parameters is not consulted.
    copy(hw.ext_comp_1434, "100");
    copy(hw.fan_type, "1");
    copy(hw.fan_actions, "0");
    copy(hw.battery_schedule, "0");
    copy(hw.schedule_type, "2");
    copy(hw.month, "1");
    copy(hw.week, "0");
    copy(hw.hour, "0");
    copy(hw.minute, "0");
    return 0;
}

// Maps the six switches to the caller's record. buzzer_quiet becomes the alert for operations and
// buzzer the alert for events; hardware_set uses the same pairing in reverse.
int32_t hardware_get(nas_ops_t *ops, nas_hardware_conf_t *conf)
{
    HardwareState hw;
    int32_t r = hardware_read(ops, conf != nullptr, hw);
    if (r != 0)
        return r;
    conf->reset_switch = hw.reset;
    conf->low_space_alarm = hw.low_space_alarm;
    conf->write_cache = hw.write_cache;
    conf->disk_standby = hw.standby;
    conf->audio_alert_operations = hw.buzzer_quiet;
    conf->audio_alert_events = hw.buzzer;
    return 0;
}

// Reads the current settings first, then sends one request with the caller's switches and the
// texts from that read. This way the standby time, low-space size, LED mode and fan settings are
// repeated instead of being left out of the form.
int32_t hardware_set(nas_ops_t *ops, const nas_hardware_conf_t *conf)
{
    HardwareState hw;
    int32_t r = hardware_read(ops, conf != nullptr, hw);
    if (r != 0)
        return r;
    std::string path = "cgi-bin/sys/sysRequest.cgi?subfunc=hardware&apply=1";
    const std::pair<uint8_t, const char *> flags[] = {
        {conf->reset_switch, "&reset_en=1"},           {conf->disk_standby, "&sby_en=1"},
        {conf->write_cache, "&write_cache_en=1"},      {conf->audio_alert_operations, "&buzzer_quiet=1"},
        {conf->audio_alert_events, "&buzzer_en=1"},    {conf->low_space_alarm, "&falert_en=1"},
    };
    // A switch that is 0 adds no parameter at all, so every switch in the record takes part in the
    // change, not just those that are 1.
    for (const auto &f : flags)
        if (f.first)
            path += f.second;
    const std::pair<const char *, const char *> texts[] = {
        {"sby_time", hw.standby_time},       {"falert_size", hw.low_space_size},
        {"setlogoledmode", hw.led_logo_mode}, {"ext-comp-1434", hw.ext_comp_1434},
        {"Fan_type", hw.fan_type},           {"Fan_actions", hw.fan_actions},
        {"Fan_speed", hw.fan_speed},         {"tfan_mode", hw.fan_mode},
        {"set_bbu_schedule", hw.battery_schedule}, {"schedule_type", hw.schedule_type},
        {"month", hw.month},                 {"week", hw.week},
        {"hour", hw.hour},                   {"minute", hw.minute},
    };
    // Empty texts are skipped, so an element that had no value in the reply is not submitted as an
    // empty parameter.
    for (const auto &t : texts)
        if (t.second[0])
            path += std::string("&") + t.first + "=" + escape(t.second);
    return request(ops, "hardware_set", path, nullptr);
}

// Host-order address of an element with the octet children IP1-IP4; false when the
// joined text does not convert (255.255.255.255 included).
bool octets_address(const xml_parser_node *element, uint32_t &address)
{
    address = 0;
    if (!element)
        return true;
    std::string text;
    for (const char *octet : {"IP1", "IP2", "IP3", "IP4"}) {
        const char *v = xml_parser_get_value(element, octet);
        if (!text.empty())
            text += ".";
        text += v ? v : "";
    }
    // inet_addr gives network byte order and uses INADDR_NONE for failure, which is also the bit
    // pattern of 255.255.255.255. That is why the test comes before ntohl.
    in_addr_t converted = inet_addr(text.c_str());
    if (converted == INADDR_NONE)
        return false;
    address = ntohl(converted);
    return true;
}

// Reports the model and up to NAS_INTERFACE_MAX interfaces. An address that does not convert fails
// the whole call, although the interfaces read up to then remain in the record; callers should use
// it only when the result is 0.
int32_t network_get(nas_ops_t *ops, nas_network_conf_t *conf)
{
    if (!conf)
        return NAS_EINVAL;
    memset(conf, 0, sizeof *conf);
    Reply reply;
    int32_t r = request(ops, "network_get", "cgi-bin/sys/sysRequest.cgi?subfunc=net_setting", reply.out());
    if (r != 0)
        return r;
    const char *model = xml_parser_get_value_va(reply.root(), "model", "displayModelName", nullptr);
    xml_parser_node *content = own_content(reply.root());
    if (!model || !content)
        return NAS_EFAILED;
    copy(conf->model, model);
    // The callback's return value can only say whether to go on, so this flag carries the reason
    // for stopping early.
    bool ok = true;
    each_child(content, "IPInfo", [&](const xml_parser_node *info) {
        nas_interface_t &iface = conf->interfaces[conf->count++];
        iface.id = int32_t(integer(xml_parser_get_value(info, "interfaceId")));
        if (const char *mac = xml_parser_get_value(info, "macAddress")) {
            unsigned m[6] = {0};
            // The address is stored only if all six hexadecimal pairs were read; otherwise it
            // keeps the zeros from the memset.
            if (sscanf(mac, "%02x:%02x:%02x:%02x:%02x:%02x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6)
                for (int i = 0; i < 6; ++i)
                    iface.mac[i] = uint8_t(m[i]);
        }
        const char *type = xml_parser_get_value(info, "IPType");
        // Anything but "static" or "dhcp", a missing element included, becomes
        // NAS_ADDRESSING_UNKNOWN, which network_set refuses to send.
        iface.type = type && strcasecmp(type, "static") == 0 ? NAS_ADDRESSING_STATIC
                     : type && strcasecmp(type, "dhcp") == 0 ? NAS_ADDRESSING_DHCP
                                                             : NAS_ADDRESSING_UNKNOWN;
        // The first three are the addresses in use, the last three the ones stored for static
        // addressing. Only the stored ones are sent by network_set.
        const std::pair<const char *, uint32_t *> addresses[] = {
            {"IP", &iface.current_ip},           {"netmask", &iface.current_netmask},
            {"gateway", &iface.current_gateway}, {"StaticIP", &iface.configured_ip},
            {"StaticNetmask", &iface.configured_netmask}, {"StaticGateway", &iface.configured_gateway},
        };
        for (const auto &a : addresses)
            if (!octets_address(xml_parser_node_find_child(info, a.first), *a.second)) {
                ok = false;
                return false;
            }
        return conf->count < NAS_INTERFACE_MAX;
    });
    return ok ? 0 : NAS_EFAILED;
}

std::string dotted(uint32_t host_order)
{
    in_addr a;
    a.s_addr = htonl(host_order);
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

// Puts all interfaces into a single request. The path is complete before anything is sent, so one
// interface of unknown type fails the call without changing the others. Speed and MTU are not in
// the record and always go out as auto and 1500.
int32_t network_set(nas_ops_t *ops, const nas_network_conf_t *conf)
{
    if (!conf)
        return NAS_EINVAL;
    std::string path = "cgi-bin/sys/sysRequest.cgi?subfunc=net_setting&apply=edit_interface";
    int32_t count = conf->count < 0 ? 0 : conf->count > NAS_INTERFACE_MAX ? NAS_INTERFACE_MAX : conf->count;
    for (int32_t i = 0; i < count; ++i) {
        const nas_interface_t &iface = conf->interfaces[i];
        path += "&interfaceId=" + std::to_string(iface.id) + "&NetSpeed=auto&mtu=1500";
        if (iface.type == NAS_ADDRESSING_DHCP) {
            path += "&NetSelect=DHCP";
        } else if (iface.type == NAS_ADDRESSING_STATIC) {
            path += "&NetSelect=Static&StaticIP=" + escape(dotted(iface.configured_ip)) +
                    "&Netmask=" + escape(dotted(iface.configured_netmask));
            // A gateway of 0 means none, matching what network_get reports for a missing gateway
            // element.
            if (iface.configured_gateway)
                path += "&Gateway=" + escape(dotted(iface.configured_gateway));
        } else {
            return NAS_EFAILED;
        }
    }
    return request(ops, "network_set", path, nullptr);
}

// No reply is asked for, so 0 tells only that the request succeeded, not that the NAS has come
// back up.
int32_t reboot(nas_ops_t *ops)
{
    return request(ops, "reboot", "cgi-bin/sys/sysRequest.cgi?subfunc=power_mgmt&apply=restart", nullptr);
}

int32_t shutdown(nas_ops_t *ops)
{
    return request(ops, "shutdown", "cgi-bin/sys/sysRequest.cgi?subfunc=power_mgmt&apply=shutdown", nullptr);
}

// Sends a caller-supplied path as it stands, without escaping, so the caller must have encoded it
// already.
int32_t raw(nas_ops_t *ops, nas_raw_request_t *raw_request)
{
    if (!raw_request)
        return NAS_EINVAL;
    char path[NAS_RAW_PATH_SIZE];
    copy(path, raw_request->path);
    // Cleared first, so a pointer from an earlier call cannot be mistaken for this reply. The new
    // reply is not wrapped in Reply as elsewhere: it is left in the record for the caller.
    raw_request->reply = nullptr;
    return request_timed(ops, RAW_TIMEOUT, "raw", path, &raw_request->reply);
}

// ---- packages ----

constexpr const char *QPKG = "cgi-bin/application/appRequest.cgi?subfunc=qpkg";

// Looks for the package by name, ignoring case. A package that is not listed still gives 0 and
// leaves installed and version as the caller set them, so the caller should clear installed before
// the call.
int32_t qpkg_state(nas_ops_t *ops, nas_package_t *package)
{
    if (!package)
        return NAS_EINVAL;
    Reply reply;
    int32_t r = request(ops, "qpkg_state", std::string(QPKG) + "&apply=10", reply.out());
    if (r != 0)
        return r;
    xml_parser_node *content = own_content(reply.root());
    if (!content)
        return NAS_EFAILED;
    char name[sizeof package->name];
    copy(name, package->name);
    each_child(content, "qItem", [&](const xml_parser_node *item) {
        const char *item_name = xml_parser_get_value(item, "name");
        if (!item_name || strcasecmp(item_name, name) != 0)
            return true;
        package->installed = 1;
        copy(package->version, xml_parser_get_value_va(item, "attr", "version", nullptr));
        return false;
    });
    return 0;
}

// Uploads a package file as a multipart form. The form is attached to the shared curl handle
// before request is called, and the handle is thrown away afterwards so that later requests do not
// carry the form.
int32_t qpkg_install(nas_ops_t *ops, const char *file)
{
    if (!file)
        return NAS_EINVAL;
    // An existing handle is reset so that options from the previous request do not mix with the
    // upload; a handle is made only if there is none.
    qnap_state *state = state_of(ops);
    if (state->curl)
        curl_easy_reset(state->curl);
    else if (!(state->curl = curl_easy_init()))
        return NAS_EFAILED;
    // Starts as a failure, so any step that breaks the chain below falls through to the cleanup
    // with the right result.
    int32_t result = NAS_EFAILED;
    curl_mime *form = curl_mime_init(state->curl);
    curl_mimepart *part = form ? curl_mime_addpart(form) : nullptr;
    if (part && curl_mime_name(part, "file") == CURLE_OK && curl_mime_filedata(part, file) == CURLE_OK &&
        curl_easy_setopt(state->curl, CURLOPT_MIMEPOST, form) == CURLE_OK) {
        Reply reply;
        if (request(ops, "qpkg_install", std::string(QPKG) + "&apply=1", reply.out()) == 0) {
            // Here "1" is the success value; other values, or none, count as failure.
            const char *ret = own(reply.root(), "retValue");
            result = ret && strcmp(ret, "1") == 0 ? 0 : NAS_EFAILED;
        }
    }
    // The form and the handle go together; the next request makes a new handle.
    curl_easy_cleanup(state->curl);
    state->curl = nullptr;
    // The form may be null if curl_mime_init failed; curl_mime_free accepts that.
    curl_mime_free(form);
    return result;
}

// Finds the entry of an uploaded file in the NAS's installation list. With no entry for the file
// the result is 0 and the record stays zeroed, so an empty file_name tells the caller that nothing
// was found.
int32_t qpkg_install_status(nas_ops_t *ops, nas_package_status_t *status)
{
    if (!status)
        return NAS_EINVAL;
    // The name is copied out because the memset below clears the record, and base must point into
    // the copy. Only the part after the last slash is compared: "/tmp/app.qpkg" is looked up as
    // "app.qpkg".
    char file[sizeof status->file_name];
    copy(file, status->file_name);
    const char *slash = strrchr(file, '/');
    const char *base = slash ? slash + 1 : file;
    memset(status, 0, sizeof *status);
    Reply reply;
    int32_t r = request(ops, "qpkg_install_status", std::string(QPKG) + "&apply=1&getstatus=2", reply.out());
    if (r != 0)
        return r;
    xml_parser_node *content = own_content(reply.root());
    if (!content)
        return NAS_EFAILED;
    int32_t result = 0;
    each_child(content, "app", [&](const xml_parser_node *app) {
        const char *name = xml_parser_get_value(app, "filename");
        if (!name || strcmp(name, base) != 0)
            return true;
        copy(status->file_name, base);
        const char *update = xml_parser_get_value(app, "updateStatus");
        if (!update) {
            // A listed file without a status gets its own result, distinct from a failed request,
            // with file_name already filled in.
            result = -2;
            return false;
        }
        long code = integer(update);
        // Codes 0 to 2 mean still updating, 3 succeeded and -1 failed; a code such as 7 becomes
        // unknown instead of an error.
        status->status = code >= 0 && code <= 2 ? NAS_QPKG_STATUS_UPDATING
                         : code == -1           ? NAS_QPKG_STATUS_FAILED
                         : code == 3            ? NAS_QPKG_STATUS_SUCCEEDED
                                                : NAS_QPKG_STATUS_UNKNOWN;
        return false;
    });
    return result;
}

} // namespace

// The functions above are local to this source file and reach the rest of the program through
// these pointers. Only the members named here are assigned, so other groups of operations can be
// filled in separately, in any order.
void fill_service_operations(nas_operations_t &op)
{
    op.raw = raw;
    op.nfs_get = nfs_get;
    op.nfs_set = nfs_set;
    op.microsoft_get = microsoft_get;
    op.microsoft_set = microsoft_set;
    op.apple_get = apple_get;
    op.apple_set = apple_set;
    op.ftp_xfer_rate_get = ftp_xfer_rate_get;
    op.ftp_xfer_rate_set = ftp_xfer_rate_set;
    op.user_get = user_get;
    op.user_create = user_create;
    op.user_del = user_del;
    op.ssh_get = ssh_get;
    op.ssh_set = ssh_set;
    op.snmp_get = snmp_get;
    op.snmp_set = snmp_set;
    op.hardware_get = hardware_get;
    op.hardware_set = hardware_set;
    op.network_get = network_get;
    op.network_set = network_set;
    op.reboot = reboot;
    op.shutdown = shutdown;
    op.qpkg_state = qpkg_state;
    op.qpkg_install = qpkg_install;
    op.qpkg_install_status = qpkg_install_status;
}

} // namespace qnap
