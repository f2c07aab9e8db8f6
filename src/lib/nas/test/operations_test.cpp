// Every request path of the service and storage operations as nas-sim receives it, and
// what each operation reads from the replies of the built-in device, in one table.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <functional>

#include "nas/nas.h"
#include "nas_sim_harness.h"

using namespace nastest;

namespace {

// Drives the library's operations against a live nas-sim and compares both the requests sent and
// the values read back. Each test is a table of rows, which run_rows takes in order: it empties
// the log, calls the operation, compares the result and the logged paths, and then runs the
// optional check. A test's rows share one logged-in device and one server, so a setting made in
// one row is what a later row reads. Moving or removing a row can therefore break the ones after
// it.
constexpr const char *NET = "/cgi-bin/net/networkRequest.cgi?subfunc=";
constexpr const char *DISK = "/cgi-bin/disk/disk_manage.cgi?";

// Addresses in the library's structs are in host byte order, while inet_addr returns network
// order.
uint32_t ip(const char *text)
{
    return ntohl(inet_addr(text));
}

// One operation with its expected outcome. The operation may call the library more than once and
// checks further results itself; what it returns is compared with the result field.
struct Row {
    const char *label;
    std::function<int32_t(nas_device_t *)> operation;
    int32_t result;
    // Patterns for matches(), in the order of sending. An empty list demands that nothing is sent.
    std::vector<std::string> paths;
    // Runs after the paths have been compared, so its own requests do not count; the next row's
    // clear_log removes them.
    std::function<void(nas_device_t *)> check; // reads back afterwards (optional)
};

// The server is a member, so it is up before SetUp opens the device and is stopped after TearDown
// has freed it.
class Operations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both files must be in place before the device is opened from them.
        write_settings();
        write_config();
        device = nas_device_open_default();
        ASSERT_NE(device, nullptr);
        uint8_t admin = 0;
        // The login requests stay out of the comparisons, because run_rows clears the log before
        // its first row.
        ASSERT_EQ(nas_login(device, &admin), 0);
        EXPECT_EQ(admin, 1);
    }
    void TearDown() override { nas_device_free(device); }

    void run_rows(const std::vector<Row> &rows)
    {
        for (const Row &row : rows) {
            sim.clear_log();
            EXPECT_EQ(row.operation(device), row.result) << row.label;
            std::vector<std::string> sent = sim.paths();
            // The sizes must agree before the loop indexes both lists. A failure here leaves
            // run_rows, so the remaining rows are skipped, whereas a wrong result or path lets
            // them go on.
            ASSERT_EQ(sent.size(), row.paths.size()) << row.label << ": " << (sent.empty() ? "" : sent[0]);
            for (size_t i = 0; i < sent.size(); ++i)
                EXPECT_TRUE(matches(row.paths[i], sent[i])) << row.label << "\n  sent " << sent[i]
                                                            << "\n  want " << row.paths[i];
            if (row.check)
                row.check(device);
        }
    }

    // Declared as a member, not started in SetUp, so each test gets a fresh device state from a
    // new server.
    NasSim sim;
    nas_device_t *device = nullptr;
};

TEST_F(Operations, FileServicesUsersSshAndSnmp)
{
    // Static, so that the lambdas can use these structs without capturing them. They keep their
    // contents between rows, which is why the operations clear them first.
    static nas_user_t user;
    static nas_ssh_conf_t ssh;
    std::string n = NET;
    run_rows({
        {"nfs get", [](nas_device_t *d) {
             // The 9s show that both values are really written. Index 0 is NFS and index 1 is
             // NFSv4; the built-in device starts with the first on and the second off.
             uint8_t nfs[2] = {9, 9};
             int32_t r = nas_nfs_get(d, nfs);
             EXPECT_EQ(nfs[0], 1);
             EXPECT_EQ(nfs[1], 0);
             return r;
         }, 0, {n + "nfs_srv"}, nullptr},
        {"nfs set, NFS off and NFSv4 on", [](nas_device_t *d) {
             // A service is switched off by leaving its parameter out: {0, 1} sends
             // chk_nfsserver_v4=1 and no chk_nfsserver.
             const uint8_t nfs[2] = {0, 1};
             return nas_nfs_set(d, nfs);
         }, 0, {n + "nfs_srv&apply=1&chk_nfsserver_v4=1"}, [](nas_device_t *d) {
             // Reads the state back from the server, which shows that the missing parameter did
             // turn NFS off.
             uint8_t nfs[2];
             ASSERT_EQ(nas_nfs_get(d, nfs), 0);
             EXPECT_EQ(nfs[0], 0);
             EXPECT_EQ(nfs[1], 1);
         }},
        {"nfs set, both on", [](nas_device_t *d) {
             // With both flags set, both parameters appear, NFS before NFSv4.
             const uint8_t nfs[2] = {1, 1};
             return nas_nfs_set(d, nfs);
         }, 0, {n + "nfs_srv&apply=1&chk_nfsserver=1&chk_nfsserver_v4=1"}, nullptr},
        {"smb set off", [](nas_device_t *d) {
             // Off again means that chk_msserver is missing. The doubled ampersand is part of the
             // request and has to match as well.
             const uint8_t on = 0;
             return nas_microsoft_set(d, &on);
         }, 0, {n + "ms_net&apply=1&&option=msset"}, [](nas_device_t *d) {
             // Starts from 9 so that a call that leaves the value alone cannot pass for "off".
             uint8_t on = 9;
             ASSERT_EQ(nas_microsoft_get(d, &on), 0);
             EXPECT_EQ(on, 0);
         }},
        {"smb set on", [](nas_device_t *d) {
             const uint8_t on = 1;
             return nas_microsoft_set(d, &on);
         }, 0, {n + "ms_net&apply=1&&option=msset&chk_msserver=1"}, nullptr},
        {"smb get", [](nas_device_t *d) {
             // Expects the 1 that the row before has set; the variable starts at 0 to make the
             // change visible.
             uint8_t on = 0;
             int32_t r = nas_microsoft_get(d, &on);
             EXPECT_EQ(on, 1);
             return r;
         }, 0, {n + "ms_net"}, nullptr},
        {"afp set on", [](nas_device_t *d) {
             const uint8_t on = 1;
             return nas_apple_set(d, &on);
         }, 0, {n + "apple_net&apply=1&chk_appletalk=1"}, [](nas_device_t *d) {
             // Starts at 0, so the 1 must come from the reply.
             uint8_t on = 0;
             ASSERT_EQ(nas_apple_get(d, &on), 0);
             EXPECT_EQ(on, 1);
         }},
        {"afp get", [](nas_device_t *d) {
             // Just the result and the request are compared here; the value was checked after the
             // set.
             uint8_t on = 0;
             return nas_apple_get(d, &on);
         }, 0, {n + "apple_net"}, nullptr},
        {"ftp set with rate control", [](nas_device_t *d) {
             // The fields are FTP on, rate control on, download rate and upload rate, so 500 goes
             // out as txt_drate and 300 as txt_urate. The count parameter changes from call to
             // call and is matched as digits.
             nas_ftp_rate_t rate{1, 1, 500, 300};
             return nas_ftp_xfer_rate_set(d, &rate);
         }, 0,
         {n + "ftp_srv&apply=1&action=config_ftp&count={N}&chk_ftp=checkbox&&chk_prot_standard=checkbox"
              "&chk_bcontrol=checkbox&txt_drate=500&txt_urate=300"},
         nullptr},
        {"ftp get", [](nas_device_t *d) {
             // Reads back what the row before has set, so it must directly follow it.
             nas_ftp_rate_t rate{};
             int32_t r = nas_ftp_xfer_rate_get(d, &rate);
             EXPECT_EQ(rate.ftp_enabled, 1);
             EXPECT_EQ(rate.rate_control_enabled, 1);
             EXPECT_EQ(rate.download_rate, 500);
             EXPECT_EQ(rate.upload_rate, 300);
             return r;
         }, 0, {n + "ftp_srv"}, nullptr},
        {"ftp set, FTP on without rate control", [](nas_device_t *d) {
             // Without rate control the rates 10 and 20 are not sent, nor is chk_bcontrol.
             nas_ftp_rate_t rate{1, 0, 10, 20};
             return nas_ftp_xfer_rate_set(d, &rate);
         }, 0, {n + "ftp_srv&apply=1&action=config_ftp&count={N}&chk_ftp=checkbox&&chk_prot_standard=checkbox"},
         nullptr},
        {"ftp set, FTP off whatever the rates", [](nas_device_t *d) {
             // FTP off outranks the rate control flag: although that flag is 1, neither it nor the
             // rates are in the request.
             nas_ftp_rate_t rate{0, 1, 10, 20};
             return nas_ftp_xfer_rate_set(d, &rate);
         }, 0, {n + "ftp_srv&apply=1&action=config_ftp&count={N}"}, [](nas_device_t *d) {
             nas_ftp_rate_t rate{};
             ASSERT_EQ(nas_ftp_xfer_rate_get(d, &rate), 0);
             EXPECT_EQ(rate.ftp_enabled, 0);
         }},
        {"user create", [](nas_device_t *d) {
             // The password goes out in base64, "pw1" as cHcx, and the name serves as the
             // description too. Groups and shares are sent as a count followed by numbered
             // parameters, so gp_len=2 goes with gp0 and gp1.
             memset(&user, 0, sizeof user);
             strcpy(user.name, "bob");
             strcpy(user.password, "pw1");
             return nas_user_create(d, &user);
         }, 0,
         {"/cgi-bin/wizReq.cgi?&wiz_func=user_create&action=add_user&FTP=1&a_description=bob&a_username=bob"
          "&a_passwd=cHcx&create_priv=1&recycle_bin=0&recycle_bin_administrator_only=0&hidden=yes&send_mail=yes"
          "&set_application_privilege=1&gp_len=2&gp0=everyone&gp1=administrators&rd_share_len=0&no_share_len=0"
          "&rw_share_len=2&rw_share0=partition_opt&rw_share1=partition_data&recursive=1"},
         nullptr},
        {"user get", [](nas_device_t *d) {
             // The name is the input and must be set again after the clearing. The account exists
             // because the row before created it.
             memset(&user, 0, sizeof user);
             strcpy(user.name, "bob");
             int32_t r = nas_user_get(d, &user);
             EXPECT_EQ(user.enabled, 1);
             EXPECT_STREQ(user.name, "bob");
             return r;
         }, 0,
         {"/cgi-bin/priv/privRequest.cgi?&subfunc=user&getdata=1&sort=13&filter=bob&lower=0&refresh=0&type=0"
          "&upper=10"},
         nullptr},
        {"user get, name differing only in case", [](nas_device_t *d) {
             // The request does go out, with BOB as its filter, but the account "bob" is not
             // accepted as a match: names are compared with their case.
             memset(&user, 0, sizeof user);
             strcpy(user.name, "BOB");
             return nas_user_get(d, &user);
         }, NAS_EFAILED, {"/cgi-bin/priv/privRequest.cgi?&subfunc=user&getdata=1&sort=13&filter=BOB&lower=0&refresh=0"
                          "&type=0&upper=10"}, nullptr},
        {"user delete", [](nas_device_t *d) {
             // Needs just the name. It comes after the lookups, which rely on the account.
             memset(&user, 0, sizeof user);
             strcpy(user.name, "bob");
             return nas_user_del(d, &user);
         }, 0, {"/cgi-bin/priv/privRequest.cgi?subfunc=user&apply=1&del_cnt=1&delete_userhome=true&user_list=bob"},
         [](nas_device_t *d) {
             // The name is copied in again, so the lookup does not depend on what the delete left
             // in the shared struct. A failure now proves that the account is gone.
             strcpy(user.name, "bob");
             EXPECT_EQ(nas_user_get(d, &user), NAS_EFAILED);
         }},
        {"ssh set with two users", [](nas_device_t *d) {
             // Two requests are expected: first the list of allowed users, with one adduser for
             // each name, then the service settings.
             memset(&ssh, 0, sizeof ssh);
             ssh.enabled = 1;
             strcpy(ssh.port, "2222");
             ssh.sftp_enabled = 1;
             ssh.user_count = 2;
             strcpy(ssh.users[0], "alice");
             strcpy(ssh.users[1], "carol");
             return nas_ssh_set(d, &ssh);
         }, 0,
         {n + "tel_ssh&apply=1&action=allowuser&adduser=alice&adduser=carol",
          n + "tel_ssh&apply=1&chk_ssh=1&txt_ssh=2222&chk_sftp=1"},
         nullptr},
        {"ssh get", [](nas_device_t *d) {
             // Reading takes two requests as well, here the settings first and the allowed users
             // second.
             memset(&ssh, 0, sizeof ssh);
             int32_t r = nas_ssh_get(d, &ssh);
             EXPECT_EQ(ssh.enabled, 1);
             EXPECT_STREQ(ssh.port, "2222");
             EXPECT_EQ(ssh.sftp_enabled, 1);
             EXPECT_EQ(ssh.user_count, 2);
             EXPECT_STREQ(ssh.users[1], "carol");
             return r;
         }, 0, {n + "tel_ssh", n + "tel_ssh&action=allowuser"}, nullptr},
        {"ssh set without users, disabled", [](nas_device_t *d) {
             // A disabled service sends neither its port, although "22" is filled in, nor a user
             // list, because the count is 0.
             memset(&ssh, 0, sizeof ssh);
             strcpy(ssh.port, "22");
             return nas_ssh_set(d, &ssh);
         }, 0, {n + "tel_ssh&apply=1"}, nullptr},
        {"snmp set disabled", [](nas_device_t *d) {
             // Setting first reads the current page and then applies, so two paths are expected.
             // When disabled, the second has nothing but apply=1.
             nas_snmp_conf_t snmp{};
             return nas_snmp_set(d, &snmp);
         }, 0, {n + "snmp", n + "snmp&apply=1"}, nullptr},
        {"snmp set enabled", [](nas_device_t *d) {
             // Port and community come from the struct; the version and the event count are sent
             // too, although the row does not set them.
             nas_snmp_conf_t snmp{1, "1161", "cinema"};
             return nas_snmp_set(d, &snmp);
         }, 0,
         {n + "snmp", n + "snmp&apply=1&chk_snmp=on&snmp_port=1161&snmp_community=cinema&select_snmp_version=V1"
                          "&event_count=3"},
         nullptr},
        {"snmp get", [](nas_device_t *d) {
             // Starts from an empty struct, so the three values must come from the server, as the
             // row before left them.
             nas_snmp_conf_t snmp{};
             int32_t r = nas_snmp_get(d, &snmp);
             EXPECT_EQ(snmp.enabled, 1);
             EXPECT_STREQ(snmp.port, "1161");
             EXPECT_STREQ(snmp.community, "cinema");
             return r;
         }, 0, {n + "snmp"}, nullptr},
    });
}

// Settings come first, each followed by a read that depends on it. Reboot and shutdown are in the
// middle on purpose to the extent that the order shows it: nas-sim goes on answering, and the
// later rows need it to.
TEST_F(Operations, SystemAndPackages)
{
    run_rows({
        {"hardware set", [](nas_device_t *d) {
             // The four flags set to 1 appear as reset_en, falert_en, sby_en and buzzer_quiet. The
             // page is read before the settings are applied, hence two paths.
             nas_hardware_conf_t hw{1, 1, 0, 1, 1, 0}; // reset, low space, -, standby, buzzer quiet, -
             return nas_hardware_set(d, &hw);
         }, 0,
         {"/cgi-bin/sys/sysRequest.cgi?subfunc=hardware",
          "/cgi-bin/sys/sysRequest.cgi?subfunc=hardware&apply=1&reset_en=1&sby_en=1&buzzer_quiet=1&falert_en=1"
          "&sby_time=30&falert_size=5&setlogoledmode=1&ext-comp-1434=100&Fan_type=1&Fan_actions=0&Fan_speed=2"
          "&tfan_mode=1&set_bbu_schedule=0&schedule_type=2&month=1&week=0&hour=0&minute=0"},
         nullptr},
        {"hardware get", [](nas_device_t *d) {
             // Reads the flags back by name, which ties the positions in the row above to their
             // fields: the third is write_cache, the last audio_alert_events.
             nas_hardware_conf_t hw{};
             int32_t r = nas_hardware_get(d, &hw);
             EXPECT_EQ(hw.reset_switch, 1);
             EXPECT_EQ(hw.low_space_alarm, 1);
             EXPECT_EQ(hw.write_cache, 0);
             EXPECT_EQ(hw.disk_standby, 1);
             EXPECT_EQ(hw.audio_alert_operations, 1);
             EXPECT_EQ(hw.audio_alert_events, 0);
             return r;
         }, 0, {"/cgi-bin/sys/sysRequest.cgi?subfunc=hardware"}, nullptr},
        {"network set static and dhcp", [](nas_device_t *d) {
             // One request carries both interfaces, in the order of the array: 2 first, then 1.
             // The static one adds its address and netmask, while the DHCP one stops after
             // NetSelect.
             nas_network_conf_t net{};
             net.count = 2;
             net.interfaces[0] = {2, {0}, NAS_ADDRESSING_STATIC, 0, 0, 0,
                                  ip("198.51.100.20"), ip("255.255.255.0"), 0};
             net.interfaces[1] = {1, {0}, NAS_ADDRESSING_DHCP, 0, 0, 0, 0, 0, 0};
             return nas_network_set(d, &net);
         }, 0,
         {"/cgi-bin/sys/sysRequest.cgi?subfunc=net_setting&apply=edit_interface&interfaceId=2&NetSpeed=auto"
          "&mtu=1500&NetSelect=Static&StaticIP=198.51.100.20&Netmask=255.255.255.0&interfaceId=1&NetSpeed=auto"
          "&mtu=1500&NetSelect=DHCP"},
         nullptr},
        {"network get", [](nas_device_t *d) {
             // The order here is the NAS's, not that of the set: interface 1 with DHCP is at index
             // 0 and the static interface 2 at index 1.
             nas_network_conf_t net{};
             int32_t r = nas_network_get(d, &net);
             EXPECT_STREQ(net.model, "NS-880 Cinema Store");
             EXPECT_EQ(net.count, 2);
             EXPECT_EQ(net.interfaces[0].type, NAS_ADDRESSING_DHCP);
             EXPECT_EQ(net.interfaces[1].id, 2);
             EXPECT_EQ(net.interfaces[1].type, NAS_ADDRESSING_STATIC);
             EXPECT_EQ(net.interfaces[1].configured_ip, ip("198.51.100.20"));
             EXPECT_EQ(net.interfaces[1].current_netmask, ip("255.255.255.0"));
             EXPECT_EQ(net.interfaces[0].mac[5], 0x01);
             return r;
         }, 0, {"/cgi-bin/sys/sysRequest.cgi?subfunc=net_setting"}, nullptr},
        {"network set with an interface of type 0 sends nothing", [](nas_device_t *d) {
             // Everything but the count is zero, so the interface's type is 0. The operation
             // refuses this before it sends a request, hence the empty list of paths.
             nas_network_conf_t net{};
             net.count = 1;
             return nas_network_set(d, &net);
         }, NAS_EFAILED, {}, nullptr},
        {"reboot", [](nas_device_t *d) { return nas_reboot(d); }, 0,
         {"/cgi-bin/sys/sysRequest.cgi?subfunc=power_mgmt&apply=restart"}, nullptr},
        {"shutdown", [](nas_device_t *d) { return nas_shutdown(d); }, 0,
         {"/cgi-bin/sys/sysRequest.cgi?subfunc=power_mgmt&apply=shutdown"}, nullptr},
        {"raw", [](nas_device_t *d) {
             // The path is given without a leading slash, and the request has one.
             nas_raw_request_t raw{};
             strcpy(raw.path, "cgi-bin/disk/qsmart.cgi?func=summary&dev_id=1");
             int32_t r = nas_raw(d, &raw);
             // Looks the value up while the tree still exists. A null pointer would mean that the
             // reply had no health element under Summary.
             EXPECT_NE(xml_parser_get_value_va(raw.reply, "Summary", "health", nullptr), nullptr);
             // The reply tree belongs to the caller, who has to delete it.
             xml_parser_node_delete(raw.reply);
             return r;
         }, 0, {"/cgi-bin/disk/qsmart.cgi?func=summary&dev_id=1"}, nullptr},
        {"package state", [](nas_device_t *d) {
             // The name is the input; the state and version are filled in from the reply. Two
             // calls in this row explain the two equal paths.
             nas_package_t p{};
             strcpy(p.name, "TRANSCODER");
             int32_t r = nas_qpkg_state(d, &p);
             EXPECT_EQ(p.installed, 1);
             EXPECT_STREQ(p.version, "1.2.0");
             nas_package_t none{};
             // A package that is not installed is no error: the call returns 0 and reports
             // installed as 0.
             strcpy(none.name, "Absent");
             EXPECT_EQ(nas_qpkg_state(d, &none), 0);
             EXPECT_EQ(none.installed, 0);
             return r;
         }, 0,
         {"/cgi-bin/application/appRequest.cgi?subfunc=qpkg&apply=10",
          "/cgi-bin/application/appRequest.cgi?subfunc=qpkg&apply=10"},
         nullptr},
        {"package install status", [](nas_device_t *d) {
             // A path may be given as the name. Its directory is cut off, so the struct holds
             // "Transcoder_1.2.qpkg" afterwards.
             static nas_package_status_t s;
             strcpy(s.file_name, "/somewhere/Transcoder_1.2.qpkg");
             int32_t r = nas_qpkg_install_status(d, &s);
             EXPECT_STREQ(s.file_name, "Transcoder_1.2.qpkg");
             EXPECT_EQ(s.status, NAS_QPKG_STATUS_UPDATING);
             // For a file that the NAS does not report, the call succeeds with status 0 and
             // empties the name. A caller must therefore fill in the name again before asking once
             // more.
             strcpy(s.file_name, "Other.qpkg");
             EXPECT_EQ(nas_qpkg_install_status(d, &s), 0);
             EXPECT_EQ(s.status, 0);
             EXPECT_STREQ(s.file_name, "");
             return r;
         }, 0,
         {"/cgi-bin/application/appRequest.cgi?subfunc=qpkg&apply=1&getstatus=2",
          "/cgi-bin/application/appRequest.cgi?subfunc=qpkg&apply=1&getstatus=2"},
         nullptr},
        {"package install uploads the file", [](nas_device_t *d) {
             // The text has 12 bytes, which the log must show as size=12. This row has to stay
             // last, because the search after run_rows needs its log line and a further row would
             // clear it.
             write_file("/tmp/Player_2.0.qpkg", "package body");
             return nas_qpkg_install(d, "/tmp/Player_2.0.qpkg");
         }, 0, {"/cgi-bin/application/appRequest.cgi?subfunc=qpkg&apply=1"}, [](nas_device_t *d) {
             // Asks with the bare file name, the same one under which the upload was sent.
             static nas_package_status_t s;
             strcpy(s.file_name, "Player_2.0.qpkg");
             ASSERT_EQ(nas_qpkg_install_status(d, &s), 0);
             EXPECT_EQ(s.status, NAS_QPKG_STATUS_SUCCEEDED);
         }},
    });
    // The upload arrived as the "file" field, its content hashed into the log.
    bool logged = false;
    // Compares the start of the raw log line, since paths() would drop the file name and size. The
    // hash that follows is left open.
    for (const std::string &line : sim.log())
        logged |= line.rfind("POST /cgi-bin/application/appRequest.cgi?subfunc=qpkg&apply=1&sid=SID live "
                             "file=Player_2.0.qpkg size=12 sha256=", 0) == 0;
    EXPECT_TRUE(logged);
}

// Pools, volumes and shared folders go through create, read and remove, so the order of the rows
// matters. Pool 2 is removed twice: the first call succeeds, and the second passes on the NAS's
// own code -1.
TEST_F(Operations, Storage)
{
    std::string d = DISK;
    run_rows({
        {"smart get", [](nas_device_t *dev) {
             // Static storage keeps its old contents, so the table is cleared before the disk
             // number, its one input, is set.
             static nas_smart_table_t t;
             memset(&t, 0, sizeof t);
             t.disk_id = 2;
             int32_t r = nas_smart_get(dev, &t);
             EXPECT_EQ(t.disk_id, 2);
             EXPECT_EQ(t.count, 4);
             EXPECT_EQ(t.attributes[3].id, 194u);
             EXPECT_STREQ(t.attributes[3].name, "Temperature_Celsius"); // cut at its first blank
             EXPECT_STREQ(t.attributes[3].raw_value, "35");
             // The numbers stay text as the NAS wrote them, with leading zeros.
             EXPECT_STREQ(t.attributes[0].threshold, "016");
             EXPECT_EQ(t.attributes[0].exists, 1);
             return r;
         }, 0, {"/cgi-bin/disk/qsmart.cgi?func=smartinfo&kick=1&cound={N}&dev_id=2"}, nullptr},
        {"drive get", [](nas_device_t *dev) {
             // Two replies are joined into one list of five properties. The health entry at index
             // 3 is the value that the raw request in the other test finds in the summary reply,
             // so the second request's properties follow the first's.
             nas_id_properties_t p{};
             p.id = 3;
             int32_t r = nas_drive_get(dev, &p);
             EXPECT_EQ(p.properties.count, 5);
             EXPECT_STREQ(p.properties.items[1].value, "ZX403");
             EXPECT_STREQ(p.properties.items[3].name, "health");
             return r;
         }, 0,
         {"/cgi-bin/disk/qsmart.cgi?func=driveinfo&kick=1&cound={N}&dev_id=3",
          "/cgi-bin/disk/qsmart.cgi?func=summary&kick=1&cound={N}&dev_id=3"},
         nullptr},
        {"enclosure get", [](nas_device_t *dev) {
             // One reply fills three parts: the enclosure's properties, the disks' properties and
             // a short summary for each disk. Indexes start at 0 and disk numbers at 1, so summary
             // 2 is disk 3. The dc parameter changes from call to call.
             static nas_enclosure_info_t e;
             int32_t r = nas_enclosure_get(dev, &e);
             EXPECT_EQ(e.enclosure.count, 7);
             EXPECT_EQ(e.disk_count, 4);
             EXPECT_EQ(e.summaries[2].number, 3u);
             EXPECT_EQ(e.summaries[2].state, NAS_STATE_READY);
             EXPECT_STREQ(e.disks[0].items[0].name, "hd_no");
             return r;
         }, 0, {d + "func=extra_get&enclosureID=0&Enclosure_Info=1&dc=0.{N}"}, nullptr},
        {"sensors get", [](nas_device_t *dev) {
             // The parameters are those of the enclosure request in another order and without dc,
             // so this needs a pattern of its own.
             nas_sensor_list_t s{};
             int32_t r = nas_sensors_get(dev, &s);
             EXPECT_EQ(s.count, 5);
             EXPECT_STREQ(s.sensors[0].name, "CPU");
             EXPECT_EQ(s.sensors[0].value, 48);
             EXPECT_EQ(s.sensors[4].type, NAS_SENSOR_FAN);
             return r;
         }, 0, {d + "func=extra_get&Enclosure_Info=1&enclosureID=0"}, nullptr},
        {"raid get", [](nas_device_t *dev) {
             // One RAID group of three disks is expected. Its progress of 100 is a float, so it is
             // compared with a small tolerance.
             static nas_raid_list_t raids;
             int32_t r = nas_raid_get(dev, &raids);
             EXPECT_EQ(raids.count, 1);
             EXPECT_EQ(raids.entries[0].disk_count, 3);
             EXPECT_FLOAT_EQ(raids.entries[0].rebuild_progress, 100.0f);
             return r;
         }, 0, {d + "func=extra_get&Raid_Info=1&raidID=1"}, nullptr},
        {"pool create", [](nas_device_t *dev) { return nas_pool_create(dev); }, 0,
         {d + "func=pool_mgmt_set&pool_create=1&raidLevel=5&dataDisks=00000001,00000002,00000003,00000004"},
         nullptr},
        {"pool list get", [](nas_device_t *dev) {
             // The list ends with -1: pools 1 and 2 give {1, 2, -1}, and a reader must stop there.
             int32_t ids[NAS_POOL_ID_MAX];
             int32_t r = nas_pool_list_get(dev, ids);
             EXPECT_EQ(ids[0], 1);
             EXPECT_EQ(ids[1], 2);
             EXPECT_EQ(ids[2], -1);
             return r;
         }, 0, {d + "func=extra_get&extra_pool_index=1"}, nullptr},
        {"pool get", [](nas_device_t *dev) {
             // The id is the input and selects the pool. It appears again as the first property of
             // the reply.
             nas_id_properties_t p{};
             p.id = 2;
             int32_t r = nas_pool_get(dev, &p);
             EXPECT_STREQ(p.properties.items[0].name, "poolID");
             EXPECT_STREQ(p.properties.items[0].value, "2");
             // Pool 9 does not exist. This is found out from the reply, so the request is still
             // sent and a second path is expected.
             p.id = 9;
             EXPECT_EQ(nas_pool_get(dev, &p), NAS_EFAILED);
             return r;
         }, 0, {d + "func=extra_get&Pool_Info=1&poolID=2", d + "func=extra_get&Pool_Info=1&poolID=9"}, nullptr},
        {"pool remove", [](nas_device_t *dev) { return nas_pool_remove(dev, 2); }, 0,
         {d + "func=pool_mgmt_set&pool_remove=1&poolID=2"}, nullptr},
        {"pool remove of an unknown pool gives the NAS's code", [](nas_device_t *dev) { return nas_pool_remove(dev, 2); },
         -1, {d + "func=pool_mgmt_set&pool_remove=1&poolID=2"}, nullptr},
        {"volume create", [](nas_device_t *dev) {
             // The fields are label, pool and capacity, and the capacity goes out unchanged as
             // text. The remaining parameters of the request are not set by this row.
             nas_volume_t v{"Trailers", "1", "500000000000", 0};
             return nas_volume_create(dev, &v);
         }, 0,
         {d + "func=volume_mgmt&vol_create=1&poolID=1&lv_type=2&lv_capacity=500000000000&lv_threshold=80"
              "&lv_ifssd=no&volumeLabel=Trailers&writeCache=yes&inodeRatio=32768"},
         nullptr},
        {"volume get", [](nas_device_t *dev) {
             // Three volumes are listed, and the one created above is the last, with number 3. The
             // volume remove row relies on that number.
             static nas_volume_info_t v;
             int32_t r = nas_volume_get(dev, &v);
             EXPECT_EQ(v.count, 3);
             EXPECT_STREQ(v.summaries[2].label, "Trailers");
             EXPECT_EQ(v.summaries[2].number, 3);
             EXPECT_EQ(v.summaries[2].state, NAS_STATE_READY);
             return r;
         }, 0,
         {d + "store=localVolumeInfo&func=extra_get&Volume_Info=1&qpkg_list=0&volumeID=all&dc=0.{N}"}, nullptr},
        {"volume remove", [](nas_device_t *dev) {
             // The volume is chosen by its number alone; label and pool stay empty.
             nas_volume_t v{};
             v.volume_id = 3;
             return nas_volume_remove(dev, &v);
         }, 0, {d + "func=volume_mgmt&vol_remove=1&volumeID=3&stop_service=yes"}, nullptr},
        {"shared folder create", [](nas_device_t *dev) {
             // Needs a name and the volume's number as text. The comment is sent even though it is
             // empty.
             nas_share_t s{};
             strcpy(s.name, "dcp");
             strcpy(s.volume, "1");
             return nas_shared_folder_create(dev, &s);
         }, 0,
         {"/cgi-bin/wizReq.cgi?wiz_func=share_create&action=add_share&access_r=nolimit&hidden=0&oplocks=1"
          "&share_name=dcp&vol_no=1&comment=&guest=deny&img_file_path=&path_type=auto"},
         nullptr},
        {"nfs properties set", [](nas_device_t *dev) {
             // Works on the folder created in the row before. An nfs_access of 1 is sent as
             // access=TRUE, and the texts for address, permission and squash option go out as
             // given.
             nas_share_t s{};
             strcpy(s.name, "dcp");
             s.nfs_access = 1;
             strcpy(s.allowed_ip, "192.0.2.5");
             strcpy(s.squash_option, "no_root_squash");
             strcpy(s.permission, "ro");
             return nas_shared_folder_properties_set(dev, &s);
         }, 0,
         {"/cgi-bin/priv/privWizard.cgi?wiz_func=share_nfs_control&action=set_share_nfs_control&sharename=dcp"
          "&access=TRUE&allowIp=192.0.2.5&permission=ro&squash_option=no_root_squash&anonymous_group=65534"
          "&anonymous_user=65534"},
         nullptr},
        {"nfs properties get", [](nas_device_t *dev) {
             // Only the name is filled in, so the access settings must come from the server.
             nas_share_t s{};
             strcpy(s.name, "dcp");
             int32_t r = nas_shared_folder_properties_get(dev, &s);
             EXPECT_EQ(s.nfs_access, 1);
             EXPECT_STREQ(s.allowed_ip, "192.0.2.5");
             EXPECT_STREQ(s.squash_option, "no_root_squash");
             EXPECT_STREQ(s.permission, "ro");
             // A folder that does not exist gives an error after its request has been sent, hence
             // the second path.
             strcpy(s.name, "absent");
             EXPECT_EQ(nas_shared_folder_properties_get(dev, &s), NAS_EFAILED);
             return r;
         }, 0,
         {"/cgi-bin/priv/privWizard.cgi?wiz_func=share_nfs_control&action=get_share_nfs_control&sharename=dcp",
          "/cgi-bin/priv/privWizard.cgi?wiz_func=share_nfs_control&action=get_share_nfs_control&sharename=absent"},
         nullptr},
        {"shared folders get", [](nas_device_t *dev) {
             // The new folder is last of three, at index 2, and its name is the first property of
             // its list.
             static nas_property_list_set_t s;
             int32_t r = nas_shared_folders_get(dev, &s);
             EXPECT_EQ(s.count, 3);
             EXPECT_STREQ(s.lists[2].items[0].value, "dcp");
             return r;
         }, 0, {"/cgi-bin/priv/privRequest.cgi?subfunc=share&count=0.{N}"}, nullptr},
        {"shared folder delete", [](nas_device_t *dev) {
             // Comes after the rows that use the folder, and names it just by its name.
             nas_share_t s{};
             strcpy(s.name, "dcp");
             return nas_shared_folder_delete(dev, &s);
         }, 0, {"/cgi-bin/priv/privRequest.cgi?subfunc=share&apply=1&del_cnt=1&share_list=dcp"}, nullptr},
        {"usage get", [](nas_device_t *dev) {
             // Volume 3 has been removed by now, and two lists come back. The first property of a
             // list is the volume's name.
             static nas_property_list_set_t u;
             int32_t r = nas_usage_get(dev, &u);
             EXPECT_EQ(u.count, 2);
             EXPECT_STREQ(u.lists[1].items[0].value, "OptVol");
             return r;
         }, 0, {"/cgi-bin/management/chartReq.cgi?chart_func=disk_usage&disk_select=all&include=all"}, nullptr},
    });
}

} // namespace
