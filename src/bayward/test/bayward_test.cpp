// bayward against nas-sim: the help text, every option's output, left-to-right settings,
// the common messages and their statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "nas_sim_harness.h"

using namespace nastest;

namespace {

const std::string DATA = BAYWARD_TEST_DATA;

// The argument vector is taken by value so that the program path can be put in front. The path
// holds position 0, so the argument numbers in the expected messages count from 1 at the first
// option.
Result bayward(std::vector<std::string> args)
{
    args.insert(args.begin(), BAYWARD_PATH);
    return run(args);
}

class Bayward : public ::testing::Test {
protected:
    // Written anew before each fixture test, because some tests delete the configuration or put
    // something else in its place.
    void SetUp() override
    {
        write_settings();
        write_config();
    }
    const std::string help = readFile(DATA + "/help.txt");
};

TEST_F(Bayward, HelpText)
{
    // If the expected text were empty, a program that printed nothing would pass the comparisons
    // below.
    ASSERT_FALSE(help.empty());
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}, {"--HELP"}, {"-H", "--login"}}) {
        // No simulator runs here, so the last case also shows that help ends the run before
        // --login is acted on.
        Result r = bayward(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, help);
    }
    EXPECT_EQ(help.find("--logout"), std::string::npos);
}

TEST_F(Bayward, EveryReadingOptionPrintsItsFormat)
{
    NasSim sim;
    // One command line holds all these options, so an option that took one argument too many or
    // too few would shift the ones after it and change the output.
    Result r = bayward({"--login", "--nfs-get", "--ftp-get", "--user-get", "admin", "--ssh-get", "--smart-get", "1",
                        "--drive-get", "1", "--enclosure-get", "--volume-get", "--pool-list-get", "--pool-get", "1",
                        "--shared-folders-get", "--shared-folder-nfs-properties-get", "partition_data", "--raid-get",
                        "--usage-get", "--pkg-state", "transcoder", "--pkg-install-status", "Transcoder_1.2.qpkg",
                        "--snmp-get", "--hw-get", "--sensors-get", "--network-get"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, readFile(DATA + "/gets.txt"));

    r = bayward({"--raw", "cgi-bin/disk/qsmart.cgi?func=summary&dev_id=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QDocRoot>\n  <authPassed>1</authPassed>\n"
                     "  <Summary>\n    <health>Good</health>\n    <temperature>36</temperature>\n  </Summary>\n"
                     "</QDocRoot>\n");
}

TEST_F(Bayward, SettingOptionsAreReadBack)
{
    // The simulator outlives the separate program runs below, so values set by one process can
    // only come back to the next through it.
    NasSim sim;
    write_file("/tmp/Demo_1.0.qpkg", "qpkg");
    Result r = bayward({"--nfs-set", "0", "1", "0", "1", "--ftp-set", "1", "1", "100", "200", "--user-set", "1", "op",
                        "pw", "--snmp-set", "1", "1161", "cinema", "--hw-set", "1", "0", "1", "0", "1", "0",
                        "--network-set", "1", "static", "192.0.2.50", "255.255.255.0", "192.0.2.1", "--network-set",
                        "2", "DHCP", "--pool-create", "--volume-create", "2", "Ads", "1000", "--shared-folder-create",
                        "3", "ads", "--shared-folder-nfs-properties-set", "ads", "1", "192.0.2.9", "all_squash", "ro",
                        "--pkg-install", "/tmp/Demo_1.0.qpkg", "--reboot", "--shutdown"});
    // Fatal, because the read-backs below mean nothing if a setting failed.
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    r = bayward({"--nfs-get", "--ftp-get", "--user-get", "op", "--snmp-get", "--hw-get", "--pool-list-get",
                 "--shared-folder-nfs-properties-get", "ads", "--pkg-install-status", "Demo_1.0.qpkg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 1 0 1\n1 1 100 200\n1 op\n1 1161 cinema\n1 0 1 0 1 0\n"
                     "Number of storage pool defined: 2\nPool id list : 1, 2, \nads 1 192.0.2.9 all_squash ro\n"
                     "succeeded\n");
    r = bayward({"--network-get"});
    // Interfaces count from 1 in --network-set but from 0 in the output: interface 1 is read back
    // as "0:", interface 2 as "1:". The type given as DHCP comes back in lower case.
    EXPECT_NE(r.out.find("0: Type:static\n0: CurIP:192.0.2.50\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1: Type:dhcp\n"), std::string::npos);
    // The failure is intended: reading the user just deleted shows that --user-del worked. Option
    // values count as arguments too, so four options with one value each fill positions 1 to 8 and
    // --user-get is argument 9.
    r = bayward({"--volume-remove", "3", "--pool-remove", "2", "--shared-folder-delete", "ads", "--user-del", "op",
                 "--user-get", "op"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failed at argument 9 (--user-get)\n");
    std::vector<std::string> paths = sim.paths();
    // --reboot prints nothing, so the request recorded by the simulator is its evidence. It must
    // appear exactly once.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/cgi-bin/sys/sysRequest.cgi?subfunc=power_mgmt&apply=restart"), 1);
}

TEST_F(Bayward, SshUsersAreTheArgumentsUpToTheNextOption)
{
    NasSim sim;
    // The user list carries no count. If --ssh-get were taken as a third user, nothing would be
    // printed.
    Result r = bayward({"--ssh-set", "1", "2200", "0", "alice", "bob", "--ssh-get"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 2200 0 alice bob\n");
}

TEST_F(Bayward, SettingsApplyFromLeftToRight)
{
    NasSim sim({"--delay", "cgi-bin/net/networkRequest.cgi?subfunc=ftp_srv=1500"});
    // Without auto-login the NAS answers nothing but its refusal, which then reads as zeros;
    // a new --device starts with auto-login on again.
    Result r = bayward({"--no-login", "--nfs-get", "--device", "--nfs-get"});
    // The --device above is followed by an option, so it takes no file name and uses the default
    // configuration.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 0 0 0\n1 0 1 0\n");
    // The delayed answer arrives in time under the default limit but too late once --timeout 1 is
    // in force. The same option therefore succeeds as argument 1 and fails as argument 4.
    r = bayward({"--ftp-get", "--timeout", "1", "--ftp-get"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1 0 0 0\nFailed at argument 4 (--ftp-get)\n");
    EXPECT_NE(r.err.find("curl_easy_perform(ftp_xfer_rate_get) failed: "), std::string::npos);
    r = bayward({"--nfs-get", "--report", "--ftp-get"});
    EXPECT_EQ(r.status, 0);
    // The match stops at "sid=", leaving the session value out of the comparison.
    size_t send = r.out.find("libnas-qnap-127.0.0.1: Send 'http://127.0.0.1:8180/cgi-bin/net/networkRequest.cgi"
                             "?subfunc=ftp_srv&sid=");
    EXPECT_NE(send, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("subfunc=nfs_srv"), std::string::npos); // before --report: quiet
    // A device from a file keeps its own session file.
    write_config(Config(), "/tmp/other.xml");
    r = bayward({"--device", "/tmp/other.xml", "--login"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(access("/tmp/nas_cookie_tmp", F_OK), 0);
}

TEST_F(Bayward, CommonMessagesAndStatuses)
{
    NasSim sim({"--user", "op:right", "--drop", "cgi-bin/priv/privRequest.cgi?subfunc=share"}, false);
    // Each row runs in its own process against the same simulator. The password options end the
    // run at once, so the --bogus after the first is never reported. In the --LOGIN-EXT row,
    // --help comes fourth and is an unknown argument, since it asks for help only in first place.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"--hide-password", "abc", "--bogus"}, 0, "CxMb"},
        {{"--clear-password", "CxMb", "--login"}, 0, "abc"},
        {{"--timeout"}, 1, "Missing --timeout argument\n" + help},
        {{"--login", "--bogus"}, 244, "login on NAS failed\n"},          // -12 modulo 256
        {{"--login-ext", "op", "wrong"}, 1, "login on NAS failed\n"},   // only --login ends with its code
        {{"--LOGIN-EXT", "op", "right", "--help"}, 1, "login on NAS succeed\nUnknown argument 4 (--help)\n"},
        {{"--shared-folder-delete", "x"}, 1, "Failed at argument 1 (--shared-folder-delete return with error code -12)\n"},
        {{"--network-set", "1", "bogus"}, 1, "Bad --network-set argument 2 (bogus)\n" + help},
        {{"--network-set", "1", "static", "192.0.2.1"}, 1, "Missing --network-set argument\n" + help},
        {{"--device", "/tmp/missing.xml"}, 1, "Failed at argument 1 (--device)\n"},
        {{"--verbose", "--frobnicate"}, 1, "Unknown argument 2 (--frobnicate)\n"},
    };
    for (const auto &c : cases) {
        Result r = bayward(c.args);
        // Non-fatal checks let the remaining rows run; the row's first option identifies a
        // mismatch.
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

TEST_F(Bayward, WithoutAConfigurationTheFirstDeviceOptionFails)
{
    unlink(CONFIG_PATH);
    // --verbose needs no device, so the missing configuration only shows at argument 2.
    Result r = bayward({"--verbose", "--nfs-get"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failed at argument 2 (--nfs-get)\n");
    // A FIFO planted at the file in the shared /tmp counts as no configuration at once.
    ASSERT_EQ(mkfifo(CONFIG_PATH, 0666), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang this run.
    r = bayward({"--nfs-get"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failed at argument 1 (--nfs-get)\n");
    // The FIFO has to go before the configuration is written again, or the write would go to the
    // pipe instead of a regular file.
    unlink(CONFIG_PATH);
    // --device then --detect: the default file again, and --detect is processed next.
    write_config();
    r = bayward({"--device", "--detect"});
    EXPECT_EQ(r.status, 1);
    // On Linux errno 19 is ENODEV, no such device. The failure at argument 2 shows that --device
    // itself succeeded.
    EXPECT_TRUE(matches("qnap/qnap:{N} errno:19\nFailed at argument 2 (--detect)\n", r.out)) << r.out; // no eth1
}

// A plain TEST without the fixture, as it reads the built files and runs none of them.
TEST(Binaries, HoldNoDefaultPassword)
{
    for (const char *path : {BAYWARD_PATH, NAS_SIM_PATH, LIBNAS_PATH}) {
        std::string content = readFile(path);
        // A search in empty content finds nothing, so an unreadable file would otherwise pass.
        ASSERT_FALSE(content.empty()) << path;
        EXPECT_EQ(content.find(ADMIN_PASSWORD), std::string::npos) << path;
        // The hidden form is searched for as well, because it can be turned back into the
        // password, as --clear-password does.
        EXPECT_EQ(content.find(hide(ADMIN_PASSWORD)), std::string::npos) << path;
    }
}

} // namespace
