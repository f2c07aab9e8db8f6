// ifacewriter's output for the replace and merge cases, refused values, the save operation
// and the whole-file reader.
#include "ifacewriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test_process.h"

namespace {

// The fixed text that iface_write puts before the definitions. Expected outputs are this header
// followed by the bodies of the cases.
const std::string kHeader =
    "# This file describes the network interfaces available on your system\n"
    "# and how to activate them. For more information, see interfaces(5).\n\n"
    "# The loopback network interface\nauto lo\niface lo inet loopback\n\n";

// The blocks drive the parser's different branches. The loopback, "inet6", "manual" and wlan0
// definitions are not accepted, so neither they nor their address lines may show up in an output.
// The "up route" line ends eth1 after its gateway was already taken, so eth1 keeps all three
// fields.
const std::string kInput = R"(# comment
auto lo
iface lo inet loopback

allow-hotplug eth1
iface eth1 inet static
      address 192.0.2.10
      netmask 255.255.255.0
      gateway 192.0.2.1
      up route add default gw 192.0.2.1

iface eth0 inet dhcp
iface eth2 inet6 static
      address 2001:db8::1
iface eth3 inet manual
      address 198.51.100.3
iface eth4 inet static
      address 198.51.100.4
      netmask 255.255.0.0
      dns-nameservers 192.0.2.53
      gateway 198.51.100.1
iface eth5 inet static
	address 198.51.100.5
      netmask 255.255.0.0
iface wlan0 inet static
      address 203.0.113.9
)";

// The process id keeps test runs that overlap from sharing a file, while the same tag within one
// run overwrites the earlier file. The stream is a temporary object, so the content is flushed and
// closed before the path is returned.
std::string temp(const std::string &tag, const std::string &content)
{
    std::string path = "/tmp/ifacewriter-" + std::to_string(getpid()) + "-" + tag;
    std::ofstream(path) << content;
    return path;
}

const int RUN_LIMIT_MS = 10000;  // longest the program may run before it is killed

testsupport::RunResult run(const std::vector<std::string> &args)
{
    return testsupport::runProgram(IFACEWRITER_PATH, args, RUN_LIMIT_MS);
}

TEST(Ifacewriter, ReplaceAndMergeCases)
{
    std::string in = temp("in", kInput);
    // One run of the program; body is the expected output after kHeader.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string body;
    };
    // The "up" line of the input is missing here because the writer prints only the fields it
    // keeps.
    const std::string eth1 =
        "allow-hotplug eth1\niface eth1 inet static\n      address 192.0.2.10\n      netmask 255.255.255.0\n"
        "      gateway 192.0.2.1\n\n";
    // The name-server line ends eth4's definition before its gateway; eth5's tab-indented
    // address is not recognised and ends its definition too.
    const std::string eth4 = "allow-hotplug eth4\niface eth4 inet static\n      address 198.51.100.4\n"
                             "      netmask 255.255.0.0\n\nallow-hotplug eth5\niface eth5 inet static\n\n";
    const std::string eth0dhcp = "# The primary network interface\nallow-hotplug eth0\niface eth0 inet dhcp\n\n";
    // The expected order shows how the two modes differ. A replaced or new interface comes first,
    // so eth0 moves ahead of eth1, while a merged eth1 stays where the file had it. In the gateway
    // case the text of eth1 is cut just before its gateway line and the new one is appended.
    const std::vector<Case> cases = {
        {"replace eth0 with the address only", {"-i", in, "--addr=192.0.2.99", "eth0"},
         "# The primary network interface\nallow-hotplug eth0\niface eth0 inet static\n      address 192.0.2.99\n\n" +
             eth1 + eth4},
        {"replace without a file", {"--address=192.0.2.5", "--netmask=255.255.255.0", "--broadcast=192.0.2.255",
                                    "--gateway=192.0.2.1", "--hostname=booth-1", "eth1"},
         "allow-hotplug eth1\niface eth1 inet static\n      address 192.0.2.5\n      netmask 255.255.255.0\n"
         "      broadcast 192.0.2.255\n      gateway 192.0.2.1\n      hostname booth-1\n\n"},
        {"merge only the gateway", {"-m", "-i", in, "--gateway=192.0.2.254", "eth1"},
         eth1.substr(0, eth1.find("      gateway")) + "      gateway 192.0.2.254\n\n" + eth0dhcp + eth4},
        {"merge a name that is not in the file", {"-m", "-i", in, "--addr=10.0.0.1", "eth7"},
         "allow-hotplug eth7\niface eth7 inet static\n      address 10.0.0.1\n\n" + eth1 +
             "# The primary network interface\nallow-hotplug eth0\niface eth0 inet dhcp\n\n" + eth4},
        {"DHCP in capitals drops the field lines", {"-i", in, "--addr=DHCP", "--hostname=booth", "eth1"},
         "allow-hotplug eth1\niface eth1 inet dhcp\n\n" + eth0dhcp + eth4},
        {"missing file loads nothing", {"-i", "/nonexistent", "--addr=dhcp", "eth0"}, eth0dhcp},
    };
    for (const auto &c : cases) {
        testsupport::RunResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.name;
        // The whole output is compared, so an extra line or a changed order fails as well as a
        // missing one.
        EXPECT_EQ(r.out, kHeader + c.body) << c.name;
    }
}

TEST(Ifacewriter, UsageAndRefusedValues)
{
    std::string in = temp("in", kInput);
    // The first three rows fail on the form of the command: help, no interface name, and a merge
    // without a file. The others each carry one bad value, such as a host name with a line break,
    // an octet of 256, or an interface name of 21 characters where 15 is the limit.
    const std::vector<std::vector<std::string>> refused = {
        {"-h"},
        {"--addr=1.2.3.4"},
        {"-m", "eth0"},
        {"--hostname=x\n    up reboot", "eth0"},
        {"--hostname=a b", "eth0"},
        {"--hostname=bad_name", "eth0"},
        {"--addr=1.2.3", "eth0"},
        {"--addr=1.2.3.4\n", "eth0"},
        {"--netmask=255.255.255.256", "eth0"},
        {"--broadcast=0x1.2.3.4", "eth0"},
        {"--gateway=", "eth0"},
        {"--addr=1.2.3.4", "eth0 up"},
        {"--addr=1.2.3.4", "averyveryverylongname"},
        {"-i", in, "eth0\n"},
    };
    const std::string usage = "\nUSAGE: " + std::string(IFACEWRITER_PATH) + " [OPTIONS] interface\nQuorin ifacewriter";
    for (const auto &args : refused) {
        testsupport::RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "") << testing::PrintToString(args);
        // rfind with position 0 returns 0 only when the error text starts with the usage line, so
        // what follows it is not compared. Standard output has to stay empty, since it may be
        // redirected into a configuration file.
        EXPECT_EQ(r.err.rfind(usage, 0), 0u) << testing::PrintToString(args) << r.err;
    }
}

// Owns a list for one test. The destructor frees the head and the definitions pushed into it, even
// when a failed ASSERT leaves the test early, so a pushed definition must not be freed separately.
struct List {
    struct list_head *head = list_head_create();
    ~List() { iface_list_free(head); }
};

TEST(IfacewriterSave, KeepsModeAndOwnerAndLeavesNoTemporaryFile)
{
    std::string dir = "/tmp/ifacewriter-save-" + std::to_string(getpid());
    // Leftovers of an earlier run with the same process id are removed first, so the directory
    // starts empty.
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
    List l;
    IFACE_T *eth0 = iface_new("eth0");
    eth0->dhcp = 1;
    iface_push_front(l.head, eth0);

    std::string fresh = dir + "/new";
    // Under this umask a file created with 0644 would end as 0600. Finding 0644 below shows that
    // the save sets the mode explicitly. The umask stays in force for the rest of the test
    // process.
    umask(077);
    ASSERT_EQ(ifacewriter_save(l.head, fresh.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The expected owner 0, the chown to a foreign user and the mounts below all need the test to
    // run as root.
    EXPECT_EQ(st.st_uid, 0u);

    std::string kept = dir + "/kept";
    std::ofstream(kept) << "old";
    chmod(kept.c_str(), 0600);
    // The user and group numbers differ, so swapping them in the save would be noticed.
    ASSERT_EQ(chown(kept.c_str(), 12, 34), 0);
    ASSERT_EQ(ifacewriter_save(l.head, kept.c_str()), 0);
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 12u);
    EXPECT_EQ(st.st_gid, 34u);
    char *text = nullptr;
    size_t size = 0;
    // The terminating zero is requested here so that text can be used as a C string.
    ASSERT_EQ(iface_read_file(kept.c_str(), &text, &size, 1, "test"), 0);
    EXPECT_EQ(std::string(text), kHeader + "# The primary network interface\nallow-hotplug eth0\niface eth0 inet dhcp\n\n");
    EXPECT_EQ(size, strlen(text) + 1) << "the zero byte is counted";
    free(text);

    // A directory that cannot take the temporary file: the old file stays whole.
    std::string locked = dir + "/locked";
    mkdir(locked.c_str(), 0755);
    // Root is not held back by directory permission bits, so a mode change could not make the save
    // fail. A small filesystem of its own can be switched to read-only instead.
    ASSERT_EQ(system(("mount -t tmpfs -o size=4k,mode=0755 none " + locked).c_str()), 0);
    std::ofstream(locked + "/interfaces") << "old";
    // The switch comes after the old content was written. The save then fails when it creates its
    // temporary file, before the target is touched.
    ASSERT_EQ(system(("mount -o remount,ro " + locked).c_str()), 0);
    EXPECT_EQ(ifacewriter_save(l.head, (locked + "/interfaces").c_str()), -1);
    // Without the terminating zero the text has to be built from the pointer and the size
    // together.
    ASSERT_EQ(iface_read_file((locked + "/interfaces").c_str(), &text, &size, 0, "test"), 0);
    EXPECT_EQ(std::string(text, size), "old");
    free(text);
    // The mount is released before the directory is listed, and so that a later run can remove it.
    system(("umount " + locked).c_str());
    std::string listing;
    ASSERT_EQ(system(("ls -a " + dir + " | grep -c XXXX > " + dir + "-count || true").c_str()), 0);
    std::ifstream(dir + "-count") >> listing;
    EXPECT_EQ(listing, "0") << "no temporary file is left";
}

TEST(IfacewriterSave, WholeFileReaderErrors)
{
    char *text = nullptr;
    size_t size = 0;
    EXPECT_EQ(iface_read_file("/nonexistent/file", &text, &size, 0, "reader"), -1);
    std::string empty = temp("empty", "");
    // For an empty file the read loop does not run. The one byte comes from the extra allocation
    // and is already zero, hence the size of 1.
    ASSERT_EQ(iface_read_file(empty.c_str(), &text, &size, 1, "reader"), 0);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(text[0], '\0');
    free(text);
    // A FIFO is refused at once, never waited on.
    std::string fifo = "/tmp/ifacewriter-" + std::to_string(getpid()) + "-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(iface_read_file(fifo.c_str(), &text, &size, 0, "reader"), -1);
    unlink(fifo.c_str());
}

// The caller redirects the output into the real interfaces file: a full disk or a closed
// output is a failure, said on standard error; the same run into a file succeeds.
TEST(Ifacewriter, AnOutputNotWrittenWholeFails)
{
    const std::string out = "/tmp/ifacewriter-" + std::to_string(getpid()) + "-out";
    // Each row pairs a shell redirection with the expected exit status and the message after the
    // program's path. An empty message means that nothing may appear on standard error.
    const struct {
        const char *redirect;
        int status;
        const char *said;
    } cases[] = {
        {">/dev/full", 1, ": could not write the output: No space left on device\n"},
        {">&-", 1, ": could not write the output: Bad file descriptor\n"},
        {">\"$OUT\"", 0, ""},
    };
    for (const auto &c : cases) {
        // The word "sh" becomes $0 and the output path $1. After the shift, "$@" holds the program
        // and its arguments. exec replaces the shell, so the status seen is the program's own.
        testsupport::RunResult r = testsupport::runProgram(
            "/bin/sh", {"-c", "OUT=\"$1\"; shift; exec \"$@\" " + std::string(c.redirect), "sh", out, IFACEWRITER_PATH,
                        "--addr=192.0.2.7", "eth0"},
            RUN_LIMIT_MS);
        EXPECT_EQ(r.status, c.status) << c.redirect;
        EXPECT_EQ(r.err, *c.said ? IFACEWRITER_PATH + std::string(c.said) : "") << c.redirect;
    }
    // Of the three rows only the last redirects into this file, so its content comes from the
    // successful run.
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, kHeader + "# The primary network interface\nallow-hotplug eth0\niface eth0 inet static\n"
                              "      address 192.0.2.7\n\n");
    unlink(out.c_str());
}

// An output whose reader went away (the caller ended, or its shell pipeline did) is a failed
// write like the others, whether SIGPIPE came ignored or not: said, status 1, no crash.
TEST(Ifacewriter, AnOutputWhoseReaderWentAwayFails)
{
    // Both rounds must end alike because main ignores SIGPIPE itself before it writes. The write
    // then reports a broken pipe instead of the signal ending the process.
    for (bool ignored : {true, false}) {
        testsupport::RunResult r =
            testsupport::runWithClosedOutput({IFACEWRITER_PATH, "--addr=192.0.2.7", "eth0"}, ignored, RUN_LIMIT_MS);
        EXPECT_EQ(r.status, 1) << ignored;
        EXPECT_EQ(r.err, IFACEWRITER_PATH + std::string(": could not write the output: Broken pipe\n")) << ignored;
    }
}

// A write cut short part way (a file size limit, as a nearly full disk gives): the bytes
// that did land are not taken for the whole file.
TEST(Ifacewriter, AnOutputCutShortFails)
{
    const std::string out = "/tmp/ifacewriter-" + std::to_string(getpid()) + "-cut";
    // The script makes the output file descriptor 1, limits file sizes to 100 bytes and then
    // becomes the program under test. Limits and ignored signals survive exec. With SIGXFSZ
    // ignored, passing the limit gives a "File too large" error rather than a fatal signal.
    const char *limited = "import os,resource,signal,sys\n"
                          "os.dup2(os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 1)\n"
                          "resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))\n"
                          "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
                          "os.execv(sys.argv[2], sys.argv[2:])\n";
    testsupport::RunResult r = testsupport::runProgram(
        "/usr/bin/python3", {"-c", limited, out, IFACEWRITER_PATH, "--addr=192.0.2.7", "eth0"}, RUN_LIMIT_MS);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, IFACEWRITER_PATH + std::string(": could not write the output: File too large\n"));
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The fixed header alone is longer than 100 bytes, so a size of exactly 100 means that the
    // start was written and the rest refused.
    EXPECT_EQ(st.st_size, 100);  // the output really was longer
    unlink(out.c_str());
}

}  // namespace
