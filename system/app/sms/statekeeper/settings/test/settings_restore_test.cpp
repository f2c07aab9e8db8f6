// The settings restore against the real tar and unzip, in the sandbox's appliance paths.
#include "archive_extraction.h"
#include "archive_members.h"
#include "settings_backup.h"
#include "settings_restore.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace persistence {
namespace settings {
namespace {

using namespace test;
using Names = std::vector<std::string>;

const std::string DATA = "/quorin/kq/data/";
const std::string ARCHIVE = "/tmp/kq/tavixVeltoConfiguration.tvz";
const std::string UUID = "0a1b2c3d-0000-4000-8000-00000000abcd";

// A store with mute and gain, one damaged ping file, a room configuration and the
// agent file, backed up into ARCHIVE.
void makeBackup() {
    writeFile(DATA + "parameters/ping/param1004_ver10", parameterFile(1004, 10, "\x01"));
    writeFile(DATA + "parameters/ping/param1003_ver10",
              parameterFile(1003, 10, std::string("\x00\x00\x80\x3f\x46\x00\x00\x00", 8)));
    std::string damaged = parameterFile(1033, 10, std::string(4, '\x07'));
    damaged.back() ^= 0x55;
    writeFile(DATA + "parameters/ping/param1033_ver10", damaged);
    writeFile(DATA + "parameters/text/1004.txt", "GlobalMuteMessage_10 : {mute : 1, }\n");
    writeFile(DATA + "velto_config.xml", "<room version=\"old\"/>");
    writeFile(DATA + "zolt_agent.conf", "agent=archived\n");
    LogCapture log;
    RecordingHost host;
    performBackup(false, host, log.logger());
    ASSERT_EQ(host.events.back(), "backup-status " + ARCHIVE + " (work dir present)");
}

void installConverter() {
    writeFile("/quorin/kq/bin/config_version_converter.py",
              "#!/bin/sh\necho \"$1\" >> /tmp/converter.log\n");
    ::chmod("/quorin/kq/bin/config_version_converter.py", 0755);
}

// A gzip tarball of the tree below `root`, holding `member` (relative to root).
std::string tarball(const std::string& root, const std::string& member) {
    const std::string path = root + ".tgz";
    EXPECT_TRUE(run({"/bin/tar", "-czf", path, "-C", root, member}));
    return readFile(path);
}

// Zip archives of hostile shapes, made by python3's zipfile. `shape` is one of:
// "bomb" (one deflated member of `size` zero bytes), "liar" (the same, its sizes in the
// headers claiming 10 bytes), "liars" (three such members) or "padded" (a small archive
// after a hole of `size` bytes).
void writeHostileZip(const std::string& path, const std::string& shape, uint64_t size) {
    const std::string script = R"(
import struct, sys, zipfile
path, shape, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path, 'wb') as f:
    if shape == 'padded':
        f.seek(size)
        with zipfile.ZipFile(f, 'w') as z:
            z.writestr('kq420/parameters.txt', 'x')
    else:
        with zipfile.ZipFile(f, 'w', zipfile.ZIP_DEFLATED) as z:
            for name in ['kq420/big%d' % i for i in range(3)] if shape == 'liars' else ['kq420/big']:
                with z.open(name, 'w', force_zip64=False) as m:
                    chunk = bytes(1 << 20)
                    left = size
                    while left > 0:
                        m.write(chunk[:min(left, len(chunk))])
                        left -= len(chunk)
if shape.startswith('liar'):
    data = bytearray(open(path, 'rb').read())
    for signature, field in ((b'PK\x03\x04', 22), (b'PK\x01\x02', 24)):
        at = data.find(signature)
        while at >= 0:
            struct.pack_into('<I', data, at + field, 10)
            at = data.find(signature, at + 4)
    open(path, 'wb').write(data)
)";
    ASSERT_TRUE(run({"/usr/bin/python3", "-c", script, path, shape, std::to_string(size)}));
}

Names failureEvents(uint32_t groups) {
    return {"disable 1", "pause 1", "groups " + std::to_string(groups), "disable 0", "pause 3",
            "restore-status " + UUID + " error"};
}

TEST(SettingsRestore, CurrentArchiveRestoresEverythingSelected) {
    makeBackup();
    installConverter();
    writeFile(DATA + "zolt_agent.conf", "agent=changed\n");
    LogCapture log;
    RecordingHost host;
    performRestore({UUID, ARCHIVE, 255}, false, host, log.logger());

    const std::string candidate = "/tmp/kq/kq420/tavixVeltoConfiguration.xml";
    ASSERT_GE(host.events.size(), 9u);
    EXPECT_EQ(Names(host.events.begin(), host.events.begin() + 5),
              (Names{"disable 1", "pause 1", "groups 255", "propose " + UUID + " " + candidate,
                     "pause 8"}));
    EXPECT_EQ(Names(host.events.end() - 3, host.events.end()),
              (Names{"disable 0", "pause 3", "restore-status " + UUID + " ok"}));
    Names dispatched = host.matching("dispatch ");
    std::sort(dispatched.begin(), dispatched.end());
    EXPECT_EQ(dispatched, (Names{"dispatch 1003 10", "dispatch 1004 10"}));
    for (const std::string& path : host.dispatchedPaths)
        EXPECT_EQ(path.rfind("/tmp/kq/quorin/kq/data/parameters/ping/", 0), 0u) << path;

    EXPECT_EQ(readFile("/tmp/converter.log"), candidate + "\n");
    EXPECT_EQ(readFile(DATA + "zolt_agent.conf"), "agent=archived\n");
    EXPECT_TRUE(log.contains("WARN File \"param1033_ver10\" contains a bad checksum. Skipping..."));
    EXPECT_TRUE(log.contains("INFO Proposed Velto Config Message sent for " + UUID));
    EXPECT_TRUE(log.contains("INFO Restore process complete"));
    EXPECT_TRUE(log.matching("ERROR").empty());

    // Clean-up leaves the archive and removes the temporary copies.
    EXPECT_TRUE(pathExists(ARCHIVE));
    EXPECT_FALSE(pathExists("/tmp/kq/kq420"));
    EXPECT_FALSE(pathExists("/tmp/kq/quorin/kq/data/parameters/ping"));
}

TEST(SettingsRestore, NoGroupsStillDispatchesWithoutProposal) {
    makeBackup();  // no converter installed
    LogCapture log;
    RecordingHost host;
    performRestore({UUID, ARCHIVE, 0}, false, host, log.logger());
    EXPECT_EQ(host.matching("propose").size(), 0u);
    EXPECT_EQ(host.matching("dispatch").size(), 2u);
    EXPECT_EQ(host.events[2], "groups 0");
    EXPECT_EQ(host.events.back(), "restore-status " + UUID + " ok");
}

TEST(SettingsRestore, OlderLayoutComesFromCommonAndTheBaseDirectory) {
    installConverter();
    // An archive from before the ping copy: the base directory in the tarball, whose
    // files are taken without their checksum, and the room configuration in common/.
    writeFile("/tmp/src/quorin/kq/data/parameters/param1004_ver10",
              parameterFile(1004, 10, "\x01").substr(0, 9));
    writeFile("/tmp/src/quorin/kq/data/version.txt", "0.9\n");
    writeZip("/tmp/old.tvz", {{"common/tavixVeltoConfiguration.xml", "<old/>", S_IFREG | 0644},
                              {"kq420/settings.tgz", tarball("/tmp/src", "quorin"), S_IFREG | 0644}});
    writeFile(DATA + "zolt_agent.conf", "agent=current\n");
    LogCapture log;
    RecordingHost host;
    performRestore({UUID, "/tmp/old.tvz", 32 | 8 | 16}, false, host, log.logger());

    const std::string candidate = "/tmp/kq/common/tavixVeltoConfiguration.xml";
    EXPECT_EQ(host.matching("propose"), Names{"propose " + UUID + " " + candidate});
    EXPECT_EQ(host.matching("dispatch"), Names{"dispatch 1004 10"});
    EXPECT_EQ(host.events.back(), "restore-status " + UUID + " ok");
    EXPECT_EQ(readFile("/tmp/converter.log"), candidate + "\n");
    EXPECT_TRUE(log.contains("INFO Attempting to load an older version of the configuration file "
                             "from \"" + candidate + "\""));
    EXPECT_TRUE(log.contains("WARN Could not extract conf files"));
    EXPECT_EQ(readFile(DATA + "zolt_agent.conf"), "agent=current\n");
    EXPECT_FALSE(pathExists("/tmp/kq/quorin/kq/data/parameters"));
    EXPECT_FALSE(pathExists(candidate));
}

TEST(SettingsRestore, RoomConfigurationMissingFromArchive) {
    writeFile("/tmp/src/quorin/kq/data/parameters/ping/param1004_ver10",
              parameterFile(1004, 10, "\x01"));
    writeZip("/tmp/a.tvz", {{"kq420/settings.tgz", tarball("/tmp/src", "quorin"), S_IFREG | 0644}});
    LogCapture log;
    RecordingHost host;
    performRestore({UUID, "/tmp/a.tvz", 32}, false, host, log.logger());
    EXPECT_TRUE(host.matching("propose").empty());
    EXPECT_TRUE(log.contains("WARN Did not find Tavix Velto configuration file in archive to restore"));
    EXPECT_EQ(host.events.back(), "restore-status " + UUID + " ok");
}

TEST(SettingsRestore, UnusableArchivesFailBeforeAnythingIsUnpacked) {
    writeFile("/tmp/kq/kq420/marker", "stays");
    writeFile("/tmp/corrupt.tvz", "this is not a zip archive at all, only text");
    writeFile("/tmp/f", "x");
    writeZip("/tmp/link.tvz", {{"kq420/settings.tgz", "x", S_IFREG | 0644},
                               {"quorin", "/quorin", S_IFLNK | 0777}});
    writeZip("/tmp/dotdot.tvz", {{"kq420/../../evil", "x", S_IFREG | 0644}});
    writeZip("/tmp/absolute.tvz", {{"/tmp/evil", "x", S_IFREG | 0644}});
    writeZip("/tmp/fifo.tvz", {{"kq420/fifo", "", S_IFIFO | 0644}});
    // An archive name that is a FIFO must not hold the server waiting for a writer.
    ASSERT_EQ(::mkfifo("/tmp/pipe.tvz", 0600), 0);
    const Names names{"/tmp/corrupt.tvz", "/tmp/missing.tvz", "relative.tvz", "-o.tvz",
                      "", "/tmp/link.tvz", "/tmp/dotdot.tvz", "/tmp/absolute.tvz",
                      "/tmp/fifo.tvz", "/tmp/pipe.tvz"};
    for (const std::string& name : names) {
        LogCapture log;
        RecordingHost host;
        performRestore({UUID, name, 255}, false, host, log.logger());
        EXPECT_EQ(host.events, failureEvents(255)) << name;
        EXPECT_TRUE(log.contains("ERROR Failed to unzip settings file " + name)) << name;
    }
    EXPECT_FALSE(pathExists("/tmp/kq/quorin"));
    EXPECT_FALSE(pathExists("/tmp/evil"));
    EXPECT_FALSE(pathExists("/tmp/kq/kq420/settings.tgz"));
    EXPECT_EQ(readFile("/tmp/kq/kq420/marker"), "stays");

    // A temporary area that is not a real directory of the server's own.
    writeZip("/tmp/good.tvz", {{"kq420/parameters.txt", "x", S_IFREG | 0644}});
    std::filesystem::remove_all("/tmp/kq");
    std::filesystem::create_directories("/tmp/elsewhere");
    ASSERT_EQ(::symlink("/tmp/elsewhere", "/tmp/kq"), 0);
    LogCapture log;
    RecordingHost host;
    performRestore({UUID, "/tmp/good.tvz", 255}, false, host, log.logger());
    EXPECT_EQ(host.events, failureEvents(255));
    EXPECT_TRUE(std::filesystem::is_empty("/tmp/elsewhere"));
}

TEST(SettingsRestore, ArchivesWithoutUsableParametersFail) {
    // No tarball at all, and a tarball whose parameters hold a link.
    writeZip("/tmp/notar.tvz", {{"kq420/parameters.txt", "x", S_IFREG | 0644}});
    writeFile("/tmp/src/quorin/kq/data/parameters/ping/param1004_ver10",
              parameterFile(1004, 10, "\x01"));
    ASSERT_EQ(::symlink("/etc/shadow", "/tmp/src/quorin/kq/data/parameters/ping/param1003_ver10"), 0);
    writeZip("/tmp/tarlink.tvz",
             {{"kq420/settings.tgz", tarball("/tmp/src", "quorin"), S_IFREG | 0644}});
    for (const std::string name : {"/tmp/notar.tvz", "/tmp/tarlink.tvz"}) {
        LogCapture log;
        RecordingHost host;
        performRestore({UUID, name, 16}, false, host, log.logger());
        EXPECT_EQ(host.events, (Names{"disable 1", "pause 1", "groups 16", "disable 0",
                                      "disable 0", "pause 3",
                                      "restore-status " + UUID + " error"}))
            << name;
        EXPECT_TRUE(log.contains("ERROR Could not extract parameters from the archive")) << name;
        EXPECT_FALSE(pathExists("/tmp/kq/quorin/kq/data/parameters/ping/param1003_ver10"));
        EXPECT_FALSE(pathExists("/tmp/kq/kq420"));
    }
}

// What a backup can hold bounds what a restore reads and unpacks: the named file, the
// sizes its directory declares, what a member really inflates to, and the members taken
// from the settings tarball.
TEST(SettingsRestore, ArchivesPastWhatABackupHoldsAreRefused) {
    const uint64_t past = MAX_BACKUP_BYTES + 1;
    writeFile("/tmp/kq/kq420/marker", "stays");
    // A content file, no archive at all, and a zip archive that is large for its size alone.
    ASSERT_TRUE(run({"/usr/bin/truncate", "-s", std::to_string(2 * past), "/tmp/content.mxf"}));
    writeHostileZip("/tmp/padded.tvz", "padded", past);
    writeHostileZip("/tmp/bomb.tvz", "bomb", past);
    writeHostileZip("/tmp/liar.tvz", "liar", past + 1024 * 1024);
    for (const std::string name : {"/tmp/content.mxf", "/tmp/padded.tvz", "/tmp/bomb.tvz",
                                   "/tmp/liar.tvz"}) {
        LogCapture log;
        RecordingHost host;
        performRestore({UUID, name, 16}, false, host, log.logger());
        EXPECT_EQ(host.events, failureEvents(16)) << name;
        EXPECT_TRUE(log.contains("ERROR Failed to unzip settings file " + name)) << name;
        EXPECT_FALSE(pathExists("/tmp/kq/kq420/big")) << name;
        EXPECT_FALSE(pathExists("/tmp/kq/kq420/parameters.txt")) << name;
        // Only the archive's own members went: nothing else below the temporary area.
        EXPECT_EQ(readFile("/tmp/kq/kq420/marker"), "stays") << name;
        Names left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator("/tmp/kq"))
            left.push_back(entry.path().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (Names{"/tmp/kq/kq420", "/tmp/kq/kq420/marker"})) << name;
    }
    std::filesystem::remove("/tmp/content.mxf");

    // A tarball whose parameter directory expands past a backup.
    const std::string sparse = "/tmp/src/quorin/kq/data/parameters/ping/param1004_ver10";
    writeFile(sparse, "");
    ASSERT_TRUE(run({"/usr/bin/truncate", "-s", std::to_string(past), sparse}));
    writeZip("/tmp/tarbomb.tvz", {{"kq420/settings.tgz", tarball("/tmp/src", "quorin"), S_IFREG | 0644}});
    LogCapture log;
    RecordingHost host;
    performRestore({UUID, "/tmp/tarbomb.tvz", 16}, false, host, log.logger());
    EXPECT_TRUE(host.matching("dispatch").empty());
    EXPECT_EQ(host.events.back(), "restore-status " + UUID + " error");
    EXPECT_TRUE(log.contains("ERROR Could not extract parameters from the archive"));
    EXPECT_FALSE(pathExists("/tmp/kq/quorin/kq/data/parameters/ping/param1004_ver10"));
}

// An unpacking that fails half-way (a member with a flipped checksum after a good one)
// removes the members it wrote and the directories it made, and nothing else.
TEST(SettingsRestore, FailedUnpackingRemovesWhatItWrote) {
    writeFile("/tmp/kq/kq420/marker", "stays");
    writeFile("/tmp/kq/common/tavixVeltoConfiguration.xml", "<earlier/>");
    writeFile("/tmp/kq/tavixVeltoConfiguration.tvz", "an earlier backup");
    writeZip("/tmp/flipped.tvz", {{"kq420/parameters.txt", "good", S_IFREG | 0644},
                                  {"fresh/dir/file", "good", S_IFREG | 0644},
                                  {"kq420/settings.tgz", "damaged", S_IFREG | 0644}});
    // The last member's content changes after its checksum was taken.
    std::string bytes = readFile("/tmp/flipped.tvz");
    const size_t at = bytes.find("damaged");
    ASSERT_NE(at, std::string::npos);
    bytes[at] ^= 0x20;
    writeFile("/tmp/flipped.tvz", bytes);

    LogCapture log;
    RecordingHost host;
    performRestore({UUID, "/tmp/flipped.tvz", 16}, false, host, log.logger());
    EXPECT_EQ(host.events, failureEvents(16));
    EXPECT_FALSE(pathExists("/tmp/kq/kq420/parameters.txt"));
    EXPECT_FALSE(pathExists("/tmp/kq/kq420/settings.tgz"));
    EXPECT_FALSE(pathExists("/tmp/kq/fresh"));
    EXPECT_EQ(readFile("/tmp/kq/kq420/marker"), "stays");
    EXPECT_EQ(readFile("/tmp/kq/common/tavixVeltoConfiguration.xml"), "<earlier/>");
    EXPECT_EQ(readFile("/tmp/kq/tavixVeltoConfiguration.tvz"), "an earlier backup");
}

// Members are unpacked one by one, each under its own name (names unzip would read as
// patterns or options included), and each within the size its headers declare: one
// inflating past it is cut there and fails the unpacking, however many members the
// archive holds; unzip itself checks only the data.
TEST(SettingsRestore, MembersUnpackOneByOneWithinTheirDeclaredSize) {
    // Read as patterns, the one-byte members would also select the two-byte one.
    writeZip("/tmp/patterns.tvz", {{"kq420/a*b?[c]", "1", S_IFREG | 0644},
                                   {"kq420/abxc", "22", S_IFREG | 0644},
                                   {"-x", "3", S_IFREG | 0644},
                                   {"kq420/empty/", "", S_IFDIR | 0755}});
    LogCapture log;
    std::string reason;
    ASSERT_TRUE(unpackZipArchive("/tmp/patterns.tvz", log.logger(), reason)) << reason;
    EXPECT_EQ(readFile("/tmp/kq/kq420/a*b?[c]"), "1");
    EXPECT_EQ(readFile("/tmp/kq/kq420/abxc"), "22");
    EXPECT_EQ(readFile("/tmp/kq/-x"), "3");
    EXPECT_TRUE(std::filesystem::is_directory("/tmp/kq/kq420/empty"));
    std::filesystem::remove_all("/tmp/kq");

    writeHostileZip("/tmp/liars.tvz", "liars", 1 << 20);
    EXPECT_FALSE(unpackZipArchive("/tmp/liars.tvz", log.logger(), reason));
    EXPECT_EQ(reason, "unzip failed at kq420/big0");
    EXPECT_TRUE(std::filesystem::is_empty("/tmp/kq"));
}

// Backslashes in member names, which unzip turns into directories for archives made on
// FAT, are refused before anything is written.
TEST(SettingsRestore, MemberNamesWithBackslashesAreRefused) {
    const std::string script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, data in (('fresh\\dir\\file', 'good'), ('kq420\\settings.tgz', 'damaged')):
        i = zipfile.ZipInfo(name)
        i.create_system = 0
        z.writestr(i, data)
data = bytearray(open(sys.argv[1], 'rb').read())
data[data.find(b'damaged')] ^= 0x20
open(sys.argv[1], 'wb').write(data)
)";
    ASSERT_TRUE(run({"/usr/bin/python3", "-c", script, "/tmp/fat.tvz"}));
    LogCapture log;
    RecordingHost host;
    performRestore({UUID, "/tmp/fat.tvz", 16}, false, host, log.logger());
    EXPECT_EQ(host.events, failureEvents(16));
    EXPECT_TRUE(log.contains(
        "ERROR Refused or failed unpacking: member with a backslash in its name: fresh\\dir\\file"));
    EXPECT_TRUE(std::filesystem::is_empty("/tmp/kq"));
}

// Values the store refuses make the restore fail; the others are still handed on.
TEST(SettingsRestore, ValuesThatCouldNotBeStoredFailTheRestore) {
    makeBackup();
    LogCapture log;
    RecordingHost host;
    host.unstoredTypes = {1003};
    performRestore({UUID, ARCHIVE, 16}, false, host, log.logger());
    EXPECT_EQ(host.matching("dispatch").size(), 2u);
    EXPECT_EQ(host.events.back(), "restore-status " + UUID + " error");
    EXPECT_TRUE(log.contains("INFO Restore process complete"));
    EXPECT_TRUE(log.contains("ERROR Restored parameters could not all be stored"));
}

// Odd archive shapes: those that unpack stay within the temporary area and leave nothing
// once the restore is over, those that do not are refused with nothing written; a member
// whose local header names another place than the directory escapes nowhere.
TEST(SettingsRestore, OddArchiveShapesEscapeNothingAndLeaveNothing) {
    const std::string script = R"(
# Writes the zip archive of one odd shape to argv[1]; shapes as named in argv[2].
import io, struct, sys, zipfile
path, shape = sys.argv[1], sys.argv[2]
def plain(entries, comment=b''):
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
        z.comment = comment
    return bytearray(b.getvalue())
if shape == 'empty':          # the 22-byte end record alone
    out = plain([])
elif shape == 'directory':    # one directory entry only
    out = plain([('kq420/', b'')])
elif shape == 'comment':      # a member and a comment of 65535 bytes
    out = plain([('kq420/parameters.txt', b'x')], b'c' * 65535)
elif shape == 'trailing':     # garbage after the end record
    out = plain([('kq420/parameters.txt', b'x')]) + b'garbage after the end'
elif shape == 'duplicate':    # one name twice, the second past a backup
    out = plain([('kq420/dup', b'x'), ('kq420/dup', bytes(65 << 20))])
elif shape == 'local-name':   # the local header names another place than the directory
    out = plain([('kq420/aaaaaaaaaaa', b'x')])
    at = out.find(b'PK\x03\x04')
    out[at + 30:at + 41] = b'../../evil1'
elif shape == 'many':         # more members than a backup holds, each empty
    out = plain([('m%d' % i, b'') for i in range(20001)])
else:
    raise SystemExit('unknown shape ' + shape)
open(path, 'wb').write(out)
)";
    struct Case {
        const char* shape;
        bool unpacks;
    };
    for (const Case c : {Case{"empty", false}, Case{"directory", true}, Case{"comment", true},
                         Case{"trailing", true}, Case{"duplicate", false},
                         Case{"local-name", false}, Case{"many", false}}) {
        const std::string path = std::string("/tmp/odd-") + c.shape + ".tvz";
        ASSERT_TRUE(run({"/usr/bin/python3", "-c", script, path, c.shape}));
        LogCapture log;
        RecordingHost host;
        performRestore({UUID, path, 16}, false, host, log.logger());
        EXPECT_EQ(log.contains("ERROR Failed to unzip settings file " + path), !c.unpacks) << c.shape;
        EXPECT_EQ(host.events.back(), "restore-status " + UUID + " error") << c.shape;
        EXPECT_FALSE(pathExists("/tmp/evil1")) << c.shape;
        EXPECT_FALSE(pathExists("/evil1")) << c.shape;
        EXPECT_TRUE(std::filesystem::is_empty("/tmp/kq")) << c.shape;
    }
}

// An archive of exactly MAX_BACKUP_BYTES is judged by what it holds; one byte more is
// refused for its size.
TEST(SettingsRestore, AnArchiveOfExactlyABackupIsTaken) {
    const std::string script = R"(
import os, sys, zipfile
target = int(sys.argv[2])
for extra in (0, 1):
    path = sys.argv[1] + str(extra)
    n = target - 200
    for _ in range(3):
        with zipfile.ZipFile(path, 'w') as z:
            z.writestr('kq420/parameters.txt', bytes(n))
        n += target + extra - os.path.getsize(path)
    print(os.path.getsize(path))
)";
    std::string sizes;
    ASSERT_TRUE(run({"/usr/bin/python3", "-c", script, "/tmp/exact", std::to_string(MAX_BACKUP_BYTES)},
                    &sizes));
    ASSERT_EQ(sizes, std::to_string(MAX_BACKUP_BYTES) + "\n" + std::to_string(MAX_BACKUP_BYTES + 1) + "\n");
    for (int extra : {0, 1}) {
        const std::string path = "/tmp/exact" + std::to_string(extra);
        LogCapture log;
        RecordingHost host;
        performRestore({UUID, path, 16}, false, host, log.logger());
        EXPECT_EQ(log.contains("ERROR Failed to unzip settings file " + path), extra == 1) << extra;
        EXPECT_EQ(log.contains("ERROR Refused or failed unpacking: " + path + " holds " +
                               std::to_string(MAX_BACKUP_BYTES + 1) + " bytes, more than a backup"),
                  extra == 1) << extra;
        EXPECT_TRUE(log.contains("ERROR Could not extract parameters from the archive") == (extra == 0))
            << extra;
    }
}

// A settings tarball cut short in its second member: the restore fails and the area is
// left empty.
TEST(SettingsRestore, ACutTarballFailsAndLeavesNothing) {
    writeFile("/tmp/src/quorin/kq/data/parameters/ping/param1004_ver10", std::string(4 << 20, 'p'));
    writeFile("/tmp/src/quorin/kq/data/parameters/ping/param1005_ver10", std::string(4 << 20, 'q'));
    const std::string tgz = tarball("/tmp/src", "quorin");
    writeZip("/tmp/cut.tvz", {{"kq420/settings.tgz", tgz.substr(0, tgz.size() * 3 / 4), S_IFREG | 0644}});
    LogCapture log;
    RecordingHost host;
    performRestore({UUID, "/tmp/cut.tvz", 16}, false, host, log.logger());
    EXPECT_TRUE(host.matching("dispatch").empty());
    EXPECT_EQ(host.events.back(), "restore-status " + UUID + " error");
    EXPECT_TRUE(std::filesystem::is_empty("/tmp/kq"));
}

}  // namespace
}  // namespace settings
}  // namespace persistence
