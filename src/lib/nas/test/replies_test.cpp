// How the operations read replies that the built-in device never gives: nas-sim serves a
// file for the operation's route instead.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "nas/nas.h"
#include "qnap/qnap.h"
#include "nas_sim_harness.h"

using namespace nastest;

namespace {

// The content goes in unescaped, so it must be well-formed XML. With an empty string the result is
// still a parseable document that holds only authPassed, which is how the cases for an absent
// element are built.
std::string reply(const std::string &content)
{
    return "<?xml version=\"1.0\"?><QDocRoot><authPassed>1</authPassed>" + content + "</QDocRoot>";
}

// The result has no root of its own and must be passed through reply(). own("") yields an
// ownContent that is present but empty, whereas reply("") has none at all; the two test different
// failures.
std::string own(const std::string &content)
{
    return "<func><ownContent>" + content + "</ownContent></func>";
}

// Builds one complete attribute row, or one that lacks a single child. The name is compared
// exactly, so a misspelled one leaves nothing out; nullptr keeps all eight children.
std::string attrs(const char *missing)
{
    std::string a;
    for (const char *e : {"AttrID", "AttrName", "RawValue", "Value", "WorstValue", "Threshold", "Status", "Exists"})
        if (!missing || strcmp(e, missing) != 0)
            a += std::string("<") + e + ">1</" + e + ">";
    return "<Attrs>" + a + "</Attrs>";
}

// One table row: the body served for the route, and the check run against a logged-in device. The
// field requests stays last with a default, so rows can omit it, and it also holds for operations
// that are expected to fail.
struct Case {
    const char *label;
    const char *route;
    std::string body;
    std::function<void(nas_device_t *)> check;
    int requests = 1; // requests the operation sends
};

// Runs one case against its own simulator and device. The body goes to a fixed path that the next
// case overwrites, so cases must run one after another. An ASSERT here ends only this case, and
// one inside check ends only check, so the request count is still compared afterwards.
void run_case(const Case &c)
{
    // All cases share the assertions below, so the label is what tells in a failure message which
    // row it came from.
    SCOPED_TRACE(c.label);
    write_file("/tmp/reply.xml", c.body);
    NasSim sim({"--reply", std::string(c.route) + "=/tmp/reply.xml"});
    nas_device_t *device = nas_device_open_default();
    ASSERT_NE(device, nullptr);
    uint8_t admin;
    ASSERT_EQ(nas_login(device, &admin), 0);
    // Cleared after the login, so that the count below covers only what the operation under test
    // sends.
    sim.clear_log();
    c.check(device);
    EXPECT_EQ(sim.paths().size(), size_t(c.requests));
    nas_device_free(device);
}

// SetUp runs once per TEST_F, not once per table row, so all cases of one test share the settings
// and configuration written here.
class Replies : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_settings();
        write_config();
    }
};

// Several operations share this route, and each reads its own element of the reply:
// Enclosure_Info, Raid_Info, Pool_Index or Volume_Info. A body therefore needs only the element
// that its case is about.
constexpr const char *EXTRA_GET = "cgi-bin/disk/disk_manage.cgi?func=extra_get";

TEST_F(Replies, DisksAndSensors)
{
    std::string rows64;
    // Despite the variable's name this appends 65 complete rows, so one is left over after the 64
    // that the table reports.
    for (int i = 0; i < 65; ++i)
        rows64 += attrs(nullptr);
    const Case cases[] = {
        {"SMART: the first attribute lacks Threshold", "cgi-bin/disk/qsmart.cgi?func=smartinfo",
         reply("<SmartAttrs>" + attrs("Threshold") + attrs(nullptr) + "</SmartAttrs>"),
         [](nas_device_t *d) {
             // The second row is complete but does not rescue the reply: the incomplete first row
             // fails the whole read.
             static nas_smart_table_t t;
             EXPECT_EQ(nas_smart_get(d, &t), NAS_EFAILED);
         }},
        {"SMART: the 64th attribute fills the table", "cgi-bin/disk/qsmart.cgi?func=smartinfo",
         reply("<SmartAttrs>" + rows64 + "</SmartAttrs>"),
         [](nas_device_t *d) {
             static nas_smart_table_t t;
             EXPECT_EQ(nas_smart_get(d, &t), NAS_EFAILED);
             // The count is checked although the call failed: the rows read up to that point stay
             // in the table.
             EXPECT_EQ(t.count, 64);
         }},
        {"SMART: no SmartAttrs", "cgi-bin/disk/qsmart.cgi?func=smartinfo", reply(""),
         [](nas_device_t *d) {
             static nas_smart_table_t t;
             EXPECT_EQ(nas_smart_get(d, &t), NAS_EFAILED);
         }},
        {"drive: no DriveInfo ends before the summary", "cgi-bin/disk/qsmart.cgi?func=driveinfo", reply(""),
         [](nas_device_t *d) {
             // The default of one request matters here, since it shows that nothing more is sent
             // once DriveInfo is found missing.
             nas_id_properties_t p{};
             EXPECT_EQ(nas_drive_get(d, &p), NAS_EFAILED);
         }},
        {"sensors: without FanRPM3, a value beyond 32 bits", EXTRA_GET,
         reply("<Enclosure_Info><CPUTemp>50</CPUTemp><SystemTemp>99999999999</SystemTemp><FanRPM1>1</FanRPM1>"
               "<FanRPM2>2</FanRPM2><Other>x</Other></Enclosure_Info>"),
         [](nas_device_t *d) {
             // Five elements give three sensors. SystemTemp does not fit in 32 bits and Other is
             // not a known sensor, so both are dropped without an error, and the absent FanRPM3 is
             // no error either. Fan1 at index 1 shows that a dropped value leaves no gap.
             nas_sensor_list_t s{};
             EXPECT_EQ(nas_sensors_get(d, &s), 0);
             EXPECT_EQ(s.count, 3);
             EXPECT_STREQ(s.sensors[1].name, "Fan1");
         }},
        {"sensors: a full list", EXTRA_GET, reply("<Enclosure_Info><CPUTemp>50</CPUTemp></Enclosure_Info>"),
         [](nas_device_t *d) {
             nas_sensor_list_t s{};
             // The count is input as well as output: the call adds to what the list already holds
             // and fails when there is no room. Callers must zero it first, as the case above
             // does.
             s.count = NAS_SENSOR_MAX;
             EXPECT_EQ(nas_sensors_get(d, &s), NAS_EFAILED);
         }},
        {"enclosure: hd_no forms and status codes", EXTRA_GET,
         reply("<Enclosure_Info><model>X</model><Disk_Info><row><hd_no>0000:5</hd_no><hd_status>15</hd_status>"
               "</row><row><hd_no>5</hd_no><hd_status>1</hd_status></row></Disk_Info><empty></empty>"
               "</Enclosure_Info>"),
         [](nas_device_t *d) {
             static nas_enclosure_info_t e;
             EXPECT_EQ(nas_enclosure_get(d, &e), 0);
             EXPECT_EQ(e.disk_count, 2);
             // The number is the part after the colon, so 0000:5 gives 5, while a plain 5 without
             // a colon gives 0.
             EXPECT_EQ(e.summaries[0].number, 5u);
             EXPECT_EQ(e.summaries[0].state, NAS_STATE_SYNCHRONIZING);
             EXPECT_EQ(e.summaries[1].number, 0u);
             EXPECT_EQ(e.summaries[1].state, NAS_STATE_UNKNOWN);
             EXPECT_STREQ(nas_state_name(e.summaries[1].state), "unknown");
             // Enclosure_Info has three children here; a count of 1 means that neither Disk_Info
             // nor the empty element is listed as a property.
             EXPECT_EQ(e.enclosure.count, 1);
         }},
    };
    for (const Case &c : cases)
        run_case(c);
}

TEST_F(Replies, RaidPoolsAndVolumes)
{
    const Case cases[] = {
        {"RAID: two rows", EXTRA_GET,
         reply("<Raid_Info><row><raidID>1</raidID><pd_list>1:2:3</pd_list><progress>(42.5%)</progress>"
               "<status>6</status></row><row><raidID>7</raidID><pd_list></pd_list><progress>done</progress>"
               "<status>-8</status></row></Raid_Info>"),
         [](nas_device_t *d) {
             static nas_raid_list_t r;
             EXPECT_EQ(nas_raid_get(d, &r), 0);
             ASSERT_EQ(r.count, 2);
             EXPECT_EQ(r.entries[0].raid_id, 1);
             EXPECT_EQ(r.entries[0].disk_count, 2);
             // The number is taken from inside the parentheses and the percent sign is ignored.
             // Text without such a number, like done in the second row, reads as 0 and does not
             // fail the row.
             EXPECT_FLOAT_EQ(r.entries[0].rebuild_progress, 42.5f);
             EXPECT_EQ(r.entries[0].state, NAS_STATE_REBUILD);
             EXPECT_EQ(r.entries[1].raid_id, 7);
             EXPECT_EQ(r.entries[1].disk_count, 0);
             EXPECT_FLOAT_EQ(r.entries[1].rebuild_progress, 0);
             EXPECT_EQ(r.entries[1].state, NAS_STATE_DEAD);
         }},
        {"RAID: a row without raidID fails", EXTRA_GET,
         reply("<Raid_Info><row><pd_list>1:2</pd_list><progress>(1%)</progress><status>0</status></row>"
               "</Raid_Info>"),
         [](nas_device_t *d) {
             static nas_raid_list_t r;
             EXPECT_EQ(nas_raid_get(d, &r), NAS_EFAILED);
             // The object is static and so starts zeroed; a count of 0 shows that the incomplete
             // row was not counted.
             EXPECT_EQ(r.count, 0);
         }},
        {"RAID: no Raid_Info", EXTRA_GET, reply(""),
         [](nas_device_t *d) {
             static nas_raid_list_t r;
             EXPECT_EQ(nas_raid_get(d, &r), NAS_EFAILED);
         }},
        {"pools: rows 1 and 3 and the NAS's code", EXTRA_GET,
         reply("<Pool_Index><row><poolID>1</poolID></row><row><poolID>3</poolID></row></Pool_Index>"
               "<result>5</result>"),
         [](nas_device_t *d) {
             int32_t ids[NAS_POOL_ID_MAX];
             // The return value is the NAS's own result code, and the ids are filled in even when
             // it is not 0. They are packed in reply order, so pool 3 lands in slot 1, and the
             // unused slots are set to -1.
             EXPECT_EQ(nas_pool_list_get(d, ids), 5);
             EXPECT_EQ(ids[0], 1);
             EXPECT_EQ(ids[1], 3);
             for (int i = 2; i < NAS_POOL_ID_MAX; ++i)
                 EXPECT_EQ(ids[i], -1);
         }},
        {"pools: a reply without result fails", EXTRA_GET,
         reply("<Pool_Index><row><poolID>1</poolID></row></Pool_Index>"),
         [](nas_device_t *d) {
             int32_t ids[NAS_POOL_ID_MAX];
             EXPECT_EQ(nas_pool_list_get(d, ids), NAS_EFAILED);
             // The array is uninitialized, so the call itself must have written -1. Pool 1 is
             // listed in the reply, yet it is not reported when the result is missing.
             EXPECT_EQ(ids[0], -1);
         }},
        {"pools: a row without poolID fails", EXTRA_GET,
         reply("<Pool_Index><row><x>1</x></row></Pool_Index><result>0</result>"),
         [](nas_device_t *d) {
             int32_t ids[NAS_POOL_ID_MAX];
             EXPECT_EQ(nas_pool_list_get(d, ids), NAS_EFAILED);
         }},
        {"pool create: a reply without result fails", "cgi-bin/disk/disk_manage.cgi?func=pool_mgmt_set", reply(""),
         [](nas_device_t *d) { EXPECT_EQ(nas_pool_create(d), NAS_EFAILED); }},
        {"volume remove: the NAS's code", "cgi-bin/disk/disk_manage.cgi?func=volume_mgmt",
         reply("<result>-3</result>"),
         [](nas_device_t *d) {
             nas_volume_t v{};
             EXPECT_EQ(nas_volume_remove(d, &v), -3);
         }},
        {"volumes: no Volume_Info is no volume", EXTRA_GET, reply(""),
         [](nas_device_t *d) {
             static nas_volume_info_t v;
             // A stale count must be reset by the call, unlike in the sensor list, where it is
             // kept and added to. A missing Volume_Info is a success with no volumes, while a
             // missing Raid_Info is a failure.
             v.count = 4;
             EXPECT_EQ(nas_volume_get(d, &v), 0);
             EXPECT_EQ(v.count, 0);
         }},
        {"usage: no volumeList fails", "cgi-bin/management/chartReq.cgi?chart_func=disk_usage", reply(""),
         [](nas_device_t *d) {
             static nas_property_list_set_t u;
             EXPECT_EQ(nas_usage_get(d, &u), NAS_EFAILED);
         }},
        {"shares: no data element is no share", "cgi-bin/priv/privRequest.cgi?subfunc=share", reply(own("")),
         [](nas_device_t *d) {
             static nas_property_list_set_t s;
             EXPECT_EQ(nas_shared_folders_get(d, &s), 0);
             EXPECT_EQ(s.count, 0);
         }},
    };
    for (const Case &c : cases)
        run_case(c);
}

TEST_F(Replies, ServicesAndSystem)
{
    // Builds a row for one updateStatus code. The expected value is captured by copy because the
    // check runs after this lambda has returned, and the code is copied into the body. The rows
    // share one label, so the expected status tells them apart in a failure.
    auto status_case = [](const char *code, int32_t expected) {
        return Case{"package status", "cgi-bin/application/appRequest.cgi?subfunc=qpkg",
                    reply(own("<app><filename>a.qpkg</filename><updateStatus>" + std::string(code) +
                              "</updateStatus></app>")),
                    [expected](nas_device_t *d) {
                        static nas_package_status_t s;
                        // The reply names the file without its directory, so the match must be on
                        // the part after the slash.
                        strcpy(s.file_name, "dir/a.qpkg");
                        EXPECT_EQ(nas_qpkg_install_status(d, &s), 0);
                        EXPECT_EQ(s.status, expected);
                    }};
    };
    const Case cases[] = {
        status_case("-1", NAS_QPKG_STATUS_FAILED),
        status_case("3", NAS_QPKG_STATUS_SUCCEEDED),
        status_case("7", NAS_QPKG_STATUS_UNKNOWN),
        status_case("2", NAS_QPKG_STATUS_UPDATING),
        {"package status without updateStatus", "cgi-bin/application/appRequest.cgi?subfunc=qpkg",
         reply(own("<app><filename>a.qpkg</filename></app>")),
         [](nas_device_t *d) {
             static nas_package_status_t s;
             strcpy(s.file_name, "a.qpkg");
             EXPECT_EQ(nas_qpkg_install_status(d, &s), -2);
         }},
        {"package install refused by the NAS", "cgi-bin/application/appRequest.cgi?subfunc=qpkg",
         reply(own("<retValue>0</retValue>")),
         [](nas_device_t *d) {
             // The package must exist as a local file, so that the failure comes from the retValue
             // of 0 in the reply and not from opening it.
             write_file("/tmp/p.qpkg", "x");
             EXPECT_EQ(nas_qpkg_install(d, "/tmp/p.qpkg"), NAS_EFAILED);
         }},
        {"network: a netmask of 255.255.255.255 fails", "cgi-bin/sys/sysRequest.cgi?subfunc=net_setting",
         reply("<model><displayModelName>M</displayModelName></model>" +
               own("<IPInfo><interfaceId>1</interfaceId><netmask><IP1>255</IP1><IP2>255</IP2><IP3>255</IP3>"
                   "<IP4>255</IP4></netmask></IPInfo>")),
         [](nas_device_t *d) {
             // The model and the interface id are present, and absent addresses are accepted in a
             // later case, so the all-ones netmask alone causes the failure.
             nas_network_conf_t n{};
             EXPECT_EQ(nas_network_get(d, &n), NAS_EFAILED);
         }},
        {"network: no model name fails", "cgi-bin/sys/sysRequest.cgi?subfunc=net_setting", reply(own("")),
         [](nas_device_t *d) {
             nas_network_conf_t n{};
             EXPECT_EQ(nas_network_get(d, &n), NAS_EFAILED);
         }},
        {"network: missing address elements stay 0", "cgi-bin/sys/sysRequest.cgi?subfunc=net_setting",
         reply("<model><displayModelName>M</displayModelName></model>" +
               own("<IPInfo><interfaceId>4</interfaceId><IPType>DHCP</IPType></IPInfo>")),
         [](nas_device_t *d) {
             nas_network_conf_t n{};
             EXPECT_EQ(nas_network_get(d, &n), 0);
             EXPECT_EQ(n.count, 1);
             EXPECT_EQ(n.interfaces[0].type, NAS_ADDRESSING_DHCP);
             EXPECT_EQ(n.interfaces[0].current_ip, 0u);
         }},
        {"ftp: no ftpServerEnabled fails", "cgi-bin/net/networkRequest.cgi?subfunc=ftp_srv",
         reply(own("<enableBandwidthControl>1</enableBandwidthControl>")),
         [](nas_device_t *d) {
             nas_ftp_rate_t r{};
             EXPECT_EQ(nas_ftp_xfer_rate_get(d, &r), NAS_EFAILED);
         }},
        {"ssh: no sshPort fails without the users request", "cgi-bin/net/networkRequest.cgi?subfunc=tel_ssh",
         reply(own("<sshEnabled>1</sshEnabled><sftpEnabled>0</sftpEnabled>")),
         [](nas_device_t *d) {
             // The request count stays at its default of 1, against 2 in the successful case
             // below, which proves that the users request was not sent.
             static nas_ssh_conf_t s;
             EXPECT_EQ(nas_ssh_get(d, &s), NAS_EFAILED);
         }},
        {"ssh: only users whose Enabled is exactly 1, their names cut to the field",
         "cgi-bin/net/networkRequest.cgi?subfunc=tel_ssh",
         reply(own("<sshEnabled>1</sshEnabled><sshPort>22222222222222222222222</sshPort><sftpEnabled>1</sftpEnabled>"
                   "<ssh_allow_user><user><Name>on</Name><Enabled>1</Enabled></user><user><Name>off</Name>"
                   "<Enabled>0</Enabled></user><user><Name>spaced</Name><Enabled> 1</Enabled></user>"
                   "<user><Name>" + std::string(300, 'n') + "</Name><Enabled>1</Enabled></user>"
                   "</ssh_allow_user>")),
         [](nas_device_t *d) {
             static nas_ssh_conf_t s;
             EXPECT_EQ(nas_ssh_get(d, &s), 0);
             EXPECT_STREQ(s.port, "222222222222222222"); // 18 characters
             // Of the four users, off has 0 and spaced has a leading blank before its 1, so two
             // remain. This is an ASSERT because the lines below index the users.
             ASSERT_EQ(s.user_count, 2);
             EXPECT_STREQ(s.users[0], "on");
             // The name of 300 characters is cut to 255 and the user is kept, not rejected.
             EXPECT_EQ(strlen(s.users[1]), 255u);
         }, 2},
        {"user get: no user list fails", "cgi-bin/priv/privRequest.cgi?subfunc=user", reply(""),
         [](nas_device_t *d) {
             static nas_user_t u;
             // The name is input: it selects the user to look up in the reply.
             strcpy(u.name, "admin");
             EXPECT_EQ(nas_user_get(d, &u), NAS_EFAILED);
         }},
        {"user get: no user_enable fails", "cgi-bin/priv/privRequest.cgi?subfunc=user",
         reply("<userroot><data><user><username>admin</username></user></data></userroot>"),
         [](nas_device_t *d) {
             static nas_user_t u;
             strcpy(u.name, "admin");
             EXPECT_EQ(nas_user_get(d, &u), NAS_EFAILED);
         }},
        {"package state: no ownContent fails", "cgi-bin/application/appRequest.cgi?subfunc=qpkg", reply(""),
         [](nas_device_t *d) {
             nas_package_t p{};
             EXPECT_EQ(nas_qpkg_state(d, &p), NAS_EFAILED);
         }},
    };
    for (const Case &c : cases)
        run_case(c);
    // A failed first step of a two-request operation sends nothing more.
    run_case({"hardware set: the read fails", "cgi-bin/sys/sysRequest.cgi?subfunc=hardware", "",
              [](nas_device_t *d) {
                  // The body here is completely empty, without even a root element, so the read
                  // has nothing to parse and the write must not follow.
                  nas_hardware_conf_t hw{};
                  EXPECT_EQ(nas_hardware_set(d, &hw), NAS_EFAILED);
              }});
}

TEST(StatusCodes, MapToStates)
{
    // Codes are matched as text, not as numbers: "0" maps to 0, but "00" falls to 9 like the empty
    // string and the unlisted "1". The states are written as plain numbers, so renumbering the
    // constants makes this test fail.
    const std::pair<const char *, int32_t> codes[] = {
        {"0", 0}, {"-7", 1}, {"-8", 2}, {"6", 3}, {"-5", 4}, {"-9", 5}, {"40", 6}, {"41", 7}, {"15", 8},
        {"1", 9}, {"", 9}, {"00", 9},
    };
    for (const auto &c : codes)
        EXPECT_EQ(qnap_status_code_to_state(c.first), c.second) << c.first;
    // A null code is accepted and gives the same state as an unrecognized one.
    EXPECT_EQ(qnap_status_code_to_state(nullptr), 9);
}

} // namespace
