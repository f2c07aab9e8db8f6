// pacerd as a program: usage, verbosity, the NAS's FTP rates while the player runs, and a
// NAS that fails.
#include <algorithm>

#include <sys/mman.h>

#include "pacerd_harness.h"

namespace {

TEST_F(PacerdProgram, UsageText)
{
    const std::string usage = std::string("\nUSAGE: ") + PACERD_PATH +
                              " [OPTIONS]\nOPTIONS:\n\t-d, --daemonize\n\t  Start as daemon.\n\t-v, --verbose\n\t  "
                              "Verbose mode on.\n\t-h, --help\n\t  Display this help and exit.\n\n";
    for (const char *option : {"--help", "-h", "-x", "--bogus"}) {
        Result r = run({PACERD_PATH, option});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, usage) << option;
        EXPECT_EQ(r.out, "") << option;
    }
}

TEST_F(PacerdProgram, VerboseShowsTheDebugLines)
{
    playback({"--status", "1", "--level", "100", "--capacity", "100"});
    {
        Pacerd quiet;
        ASSERT_TRUE(eventually([] { return Pacerd::output().find("(task_dyntot): enable network") != std::string::npos; }));
        EXPECT_EQ(quiet.stop(), 0);
        EXPECT_EQ(Pacerd::output().find("[DEBUG]"), std::string::npos);
        EXPECT_NE(Pacerd::output().find("[INFO ]\033[0m: Started\n"), std::string::npos);
    }
    Pacerd verbose({"-v"});
    ASSERT_TRUE(eventually(
        [] { return Pacerd::output().find("[DEBUG]\033[0m: Playback status changed to 'Playing'\n") != std::string::npos; }));
    EXPECT_EQ(verbose.stop(), 0);
}

// A network script that leaves a helper in the background (holding its output) does not
// hold up the poll loop: while the helper lives, pacerd settles the buffer, writes the
// disk limit and runs the script again. The helper lives until the test ends it.
TEST_F(PacerdProgram, AScriptsBackgroundHelperDoesNotStallThePollLoop)
{
    write_file("/quorin/sbin/dyntot-net.sh",
               "#!/bin/sh\necho \"$1\" >> /tmp/network.calls\n"
               "if [ \"$1\" = enable ]; then sleep 100000 & echo $! > /tmp/helper.pid; fi\n",
               0755);
    playback({"--status", "1", "--level", "60", "--capacity", "100"}); // Warning
    Pacerd pacerd;
    auto helper = [] { return pid_t(atoi(readFile("/tmp/helper.pid").c_str())); };
    bool started = eventually([&] { return helper() > 0; });
    bool throttled = started && eventually([] { return readFile("/tmp/cuelinkd/ioband") == "5\n"; });
    if (throttled)
        playback({"--status", "2"});
    bool called_again = throttled && eventually([] { return readFile("/tmp/network.calls") == "enable\ndisable\n"; });
    bool helper_alive = started && kill(helper(), 0) == 0;
    if (started)
        kill(helper(), SIGKILL); // also frees a pacerd that waited for it
    ASSERT_TRUE(started);
    EXPECT_TRUE(throttled) << readFile("/tmp/cuelinkd/ioband");
    EXPECT_TRUE(called_again) << readFile("/tmp/network.calls");
    EXPECT_TRUE(helper_alive);
    EXPECT_EQ(pacerd.stop(), 0);
}

// A shaper the network script leaves running prints, on the output and error it
// inherited, after the script and then pacerd have ended, and lives on to its end.
TEST_F(PacerdProgram, AProgramTheScriptLeavesRunningPrintsAfterPacerdEnded)
{
    write_file("/quorin/sbin/dyntot-net.sh",
               "#!/bin/sh\necho \"$1\" >> /tmp/network.calls\n"
               "if [ \"$1\" = enable ]; then (while [ ! -e /tmp/shaper.go ]; do sleep 0.05; done; "
               "i=0; while [ $i -lt 20000 ]; do echo shaper; echo shaper >&2; i=$((i+1)); done; "
               "echo lived > /tmp/shaper.lived) & fi\n",
               0755);
    playback({"--status", "1", "--level", "60", "--capacity", "100"}); // Warning
    Pacerd pacerd;
    ASSERT_TRUE(eventually([] { return readFile("/tmp/network.calls") == "enable\n"; }));
    EXPECT_TRUE(eventually([] { return readFile("/tmp/cuelinkd/ioband") == "5\n"; })); // the loop went on
    EXPECT_EQ(pacerd.stop(), 0);
    write_file("/tmp/shaper.go", "");
    EXPECT_TRUE(testsupport::waitForText("/tmp/shaper.lived", "lived\n", 20000)) << "the shaper died writing";
}

// The playback engine makes its page in two steps: created, then sized. In between the
// page reads as missing; once it is whole, it is read.
TEST_F(PacerdProgram, AStatusPageWithoutItsSizeYetReadsAsMissing)
{
    int fd = shm_open("cuelinkd.out", O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    Pacerd pacerd({"-v"});
    // Later polls happen: the player flag is seen coming and going.
    write_file(PLAYER_FLAG, "");
    ASSERT_TRUE(eventually([] { return Pacerd::output().find("Player status changed to 'Running'") != std::string::npos; }));
    unlink(PLAYER_FLAG);
    ASSERT_TRUE(eventually([] { return Pacerd::output().find("Player status changed to 'NotRunning'") != std::string::npos; }));
    EXPECT_TRUE(pacerd.alive());
    EXPECT_EQ(Pacerd::output().find("Playback status changed"), std::string::npos);
    EXPECT_NE(access("/tmp/network.calls", F_OK), 0);

    ASSERT_EQ(ftruncate(fd, 4096), 0);
    close(fd);
    playback({"--status", "1", "--level", "100", "--capacity", "100"});
    EXPECT_TRUE(eventually([] { return readFile("/tmp/network.calls") == "enable\n"; }));
    EXPECT_EQ(pacerd.stop(), 0);
}

// A writer that cuts the page short and restores it, again and again, while pacerd polls:
// pacerd reads a copy each poll and lives on.
TEST_F(PacerdProgram, APageCutShortWhileItIsReadIsNoFault)
{
    int fd = shm_open("cuelinkd.out", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    const uint8_t playing = 1;
    ASSERT_EQ(pwrite(fd, &playing, 1, 0), 1);
    Pacerd pacerd;
    auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until && pacerd.alive())
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(ftruncate(fd, 0), 0);
            ASSERT_EQ(ftruncate(fd, 4096), 0);
            ASSERT_EQ(pwrite(fd, &playing, 1, 0), 1);
        }
    close(fd);
    EXPECT_EQ(pacerd.stop(), 0);
    EXPECT_EQ(Pacerd::output().find("Program received signal"), std::string::npos) << Pacerd::output();
}

// FIFOs planted at the page (in the world-writable /dev/shm) and at the storage type file:
// pacerd says so once for the page, polls on, and ends on SIGTERM.
TEST_F(PacerdProgram, FifosAtThePageAndTheStorageTypeHoldNothingUp)
{
    mkdir("/tmp/mainStorage", 0755);
    ASSERT_EQ(mkfifo("/tmp/mainStorage/ms-type", 0666), 0);
    ASSERT_EQ(mkfifo("/dev/shm/cuelinkd.out", 0666), 0);
    Pacerd pacerd;
    write_file(PLAYER_FLAG, "");
    EXPECT_TRUE(eventually([] { return Pacerd::output().find("Player status changed to 'Running'") != std::string::npos; }));
    unlink(PLAYER_FLAG);
    EXPECT_TRUE(eventually([] { return Pacerd::output().find("Player status changed to 'NotRunning'") != std::string::npos; }));
    EXPECT_EQ(pacerd.stop(), 0);
    EXPECT_EQ(testsupport::countOf(Pacerd::output(), "Status page /dev/shm/cuelinkd.out is not a regular file"), 1u)
        << Pacerd::output();
    EXPECT_EQ(testsupport::countOf(Pacerd::output(), "/tmp/mainStorage/ms-type is not a regular file"), 1u);
    unlink("/dev/shm/cuelinkd.out");
}

TEST_F(PacerdProgram, FtpRatesFollowThePlayer)
{
    NasSim sim;
    write_file("/tmp/mainStorage/ms-type", "NAS\n");
    playback({"--status", "0"});
    Pacerd pacerd;
    // The first poll turns rate control off at once.
    ASSERT_TRUE(eventually([&] { return ftp_sets(sim).size() == 1; }));
    EXPECT_TRUE(matches(FTP_SET, ftp_sets(sim)[0])) << ftp_sets(sim)[0];

    // Unreadable rate files give 1000 KB/s each way; the ingest file appears.
    write_file(PLAYER_FLAG, "");
    ASSERT_TRUE(eventually([&] { return ftp_sets(sim).size() == 2; }));
    EXPECT_TRUE(matches(FTP_SET + "&chk_bcontrol=checkbox&txt_drate=1000&txt_urate=1000", ftp_sets(sim)[1]));
    EXPECT_TRUE(eventually([] { return access(INGEST, F_OK) == 0; }));
    struct stat st;
    ASSERT_EQ(stat(INGEST, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    write_file("/quorin/etc/bayward/ftp_xfer_rate_download", "700\n");
    write_file("/quorin/etc/bayward/ftp_xfer_rate_upload", "300\n");
    for (int cycle = 0; cycle < 3; ++cycle) {
        unlink(PLAYER_FLAG);
        size_t before = ftp_sets(sim).size();
        ASSERT_TRUE(eventually([&] { return ftp_sets(sim).size() == before + 1; }));
        EXPECT_TRUE(matches(FTP_SET, ftp_sets(sim).back()));
        EXPECT_NE(access(INGEST, F_OK), 0); // gone once the player stops
        write_file(PLAYER_FLAG, "");
        ASSERT_TRUE(eventually([&] { return ftp_sets(sim).size() == before + 2; }));
        EXPECT_TRUE(matches(FTP_SET + "&chk_bcontrol=checkbox&txt_drate=700&txt_urate=300", ftp_sets(sim).back()));
        EXPECT_TRUE(eventually([] { return access(INGEST, F_OK) == 0; }));
    }
    EXPECT_TRUE(pacerd.alive());
    EXPECT_NE(Pacerd::output().find("(task_nas): enable ftp throttling (300KB/s up - 700KB/s down)\n"),
              std::string::npos);
    EXPECT_EQ(pacerd.stop(), 0);
}

TEST_F(PacerdProgram, AFailingNasIsDroppedUntilTheNextPlayerChange)
{
    write_file("/tmp/mainStorage/ms-type", "NAS\n");
    playback({"--status", "0"});
    auto sim = std::make_unique<NasSim>();
    Pacerd pacerd;
    ASSERT_TRUE(eventually([&] { return ftp_sets(*sim).size() == 1; }));
    sim.reset(); // the NAS goes away
    write_file(PLAYER_FLAG, "");
    ASSERT_TRUE(eventually([] {
        return Pacerd::output().find("curl_easy_perform(ftp_xfer_rate_set) failed") != std::string::npos;
    }));
    sim = std::make_unique<NasSim>();
    unlink(PLAYER_FLAG);
    // A new device: its own login and FTP read before the setting.
    ASSERT_TRUE(eventually([&] { return ftp_sets(*sim).size() == 1; }));
    std::vector<std::string> paths = sim->paths();
    ASSERT_GE(paths.size(), 3u);
    EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [](const std::string &p) {
        return p.rfind("/cgi-bin/authLogin.cgi?user=admin", 0) == 0;
    }));
    EXPECT_EQ(paths[paths.size() - 2], "/cgi-bin/net/networkRequest.cgi?subfunc=ftp_srv");
    EXPECT_TRUE(pacerd.alive());
}

} // namespace
