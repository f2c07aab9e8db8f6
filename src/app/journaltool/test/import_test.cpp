// journalmigrate on old files written here from their layouts, in the sandbox (the
// appliance's journal, certificate and composition database paths); the journals it writes
// are read with the sqlite3 program.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/parser.h"
#include "journal_test_support.h"
#include "oldlog_fixture.h"

using namespace ldbtest;
using namespace fixture;

namespace {

const std::string MIGRATE = JOURNALMIGRATE_PATH;
const std::string QUORIN_DB = "/quorin/opt/dbs/quorin.db";
const std::string SMPTE_DB = "/quorin/opt/dbs/smpte.db";
const std::string CPL_DB = "/quorin/opt/dbs/cpl.db";
const char *const A = "11111111-2222-4333-8444-555555555555";
const char *const B = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
// In the form deviceId() returns: 28 Base64 characters with one "=" stand for 20 bytes, the length
// of a SHA-1 digest.
const char *const ZERO_ID = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
// A moment in September 2020. The slots take their times from it plus small offsets, so they lie
// in the past and are not skipped as future records, and the expected time stamps can be exact.
constexpr int32_t T = 1600000000;

// Each test gets its own old files in the temporary directory, while the journals and certificates
// sit at fixed absolute paths. Two tests running at once in the same root would therefore
// overwrite each other's databases, so they must run one after another or in separate roots.
class ImportTest : public TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        // Only the directories are made here. The journals themselves are left for the tool to
        // create, which lets a test check that a failed run created none.
        std::filesystem::create_directories("/quorin/opt/dbs");
        std::filesystem::create_directories("/quorin/etc/certs/mine");
        // Clock steps are read as local time: this root's local time is UTC.
        unlink("/etc/localtime");
        // symlink() does not replace an existing name, so the old entry has to be unlinked first.
        // The zone matters to the payload of code 6, whose two clock readings are written as local
        // time.
        symlink("/usr/share/zoneinfo/UTC", "/etc/localtime");
        records = path("record_db");
        payloads = path("payload_db");
    }
    void TearDown() override
    {
        // A journal left behind would already hold records that the next test imports again, since
        // the tests reuse the same times and UUIDs; its import would then be taken for a repeated
        // one.
        std::filesystem::remove_all("/quorin/opt/dbs");
        std::filesystem::remove_all("/quorin/etc/certs");
        TempDir::TearDown();
    }
    // Runs the tool on this test's two old files, with any further options after them. It can be
    // called repeatedly in a test: the journals stay between calls, and repeated imports are
    // tested that way.
    RunResult migrate(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {MIGRATE, "-r", records, "-p", payloads};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return run(argv);
    }
    // The subtype names of a journal's records, in id order, one per line.
    static std::string subtypes(const std::string &db)
    {
        // The order by id is the order of insertion, so one string comparison checks which records
        // were written, how many and in what sequence. An inner join is used: a record whose
        // subtype has no row in t_EventSubtype would be missing from the list.
        return sqlite(db, "SELECT s.name FROM RecordList r JOIN t_EventSubtype s ON s.id = r.eventSubtype ORDER BY r.id;");
    }
    // Gives one line for each record of the subtype that has the property, in id order. Two
    // AssetIngested records give two lines; a record without the property gives no line, so a
    // missing value shows up as a shorter result, not as an empty line.
    static std::string value(const std::string &db, const std::string &subtype, const std::string &name)
    {
        return sqlite(db, "SELECT p.value FROM RecordList r JOIN t_EventSubtype s ON s.id = r.eventSubtype "
                          "JOIN PropertyList p ON p.tbid = 2 AND p.fkid = r.id WHERE s.name = '" +
                              subtype + "' AND p.name = '" + name + "' ORDER BY r.id;");
    }
    // One old log imported after the ones before it into the same journals: the "imported
    // already" line expected (empty: none at all) and the journals' record counts afterwards.
    struct LogStep {
        const char *what;
        // Keyed by slot number. Numbers may be left out, which gives a file with gaps.
        std::map<int, Slot> slots;
        std::string message;
        // Both counts are totals over the steps so far, in the form sqlite prints them, with the
        // newline. The Quorin total includes the record that the migration adds about itself
        // whenever it writes to that journal.
        const char *quorin;
        const char *smpte;
    };
    // The record file is rewritten for each step but the journals are kept, so the steps depend on
    // their order and a wrong count in one carries on into the later ones. The payload file must
    // exist before the call. The same header is used for every step.
    void importInTurn(const std::vector<LogStep> &steps, RecordHeader header)
    {
        for (const LogStep &step : steps) {
            writeRecordFile(records, step.slots, header);
            const RunResult r = migrate();
            EXPECT_EQ(r.status, 0) << step.what << "\n" << r.err;
            if (step.message.empty())
                EXPECT_EQ(r.err.find("imported already"), std::string::npos) << step.what << "\n" << r.err;
            else
                EXPECT_NE(r.err.find(step.message), std::string::npos) << step.what << "\n" << r.err;
            EXPECT_EQ(sqlite(QUORIN_DB, "SELECT count(*) FROM RecordList;"), step.quorin) << step.what;
            EXPECT_EQ(sqlite(SMPTE_DB, "SELECT count(*) FROM RecordList;"), step.smpte) << step.what;
        }
    }
    std::string records, payloads;
};

std::string urn(const char *uuid) { return std::string("urn:uuid:") + uuid; }

// One log holds each code the test covers, and some codes more than once with payloads that take
// another branch. Of its 19 records some go to both journals, some to one and some to neither:
// "standby" and the unknown code leave no trace. The result is 13 Quorin records plus the
// migration's own, and 12 SMPTE records.
TEST_F(ImportTest, EveryEventCodeWithItsPayloadRules)
{
    const std::vector<Chunk> chunks = {
        {"localtime adjusted from \"Mon Jan 04 10:00:00 2021\" to \"Mon Jan 04 10:01:40 2021\""},  // 0
        {"ON"},                                                                                       // 1
        {"off"},                                                                                      // 2
        {"standby"},                                                                                  // 3
        {"fw:4.2.1:rest"},                                                                            // 4
        {"a,b, 00:00:10.00, 00:01:00.12, 3, 4, CE, extra"},                                           // 5
        {"x TrackFileID:" + std::string(B) + " Parameters:FirstFrame:10:LastFrame:20:ImageMark:true"},  // 6
        {"01234567890123456789012345678projector-1"},                                                 // 7
        {"short"},                                                                                    // 8
        {"no markers here"},                                                                          // 9
        {"clock untouched"},                                                                          // 10
    };
    // The returned values are what a slot stores to refer to its chunk, in the order of the chunks
    // above; the numbers beside those are the indexes passed to add().
    const std::vector<uint32_t> at = writePayloadFile(payloads, chunks);
    std::map<int, Slot> slots;
    int i = 0;
    uint32_t id = 1;
    auto add = [&](uint32_t code, int chunk, const std::string &a = A, const std::string &b = B) {
        // The members of a braced list are evaluated from left to right, so id++ has already
        // happened when the time is computed. The first record gets id 1 and time T + 2, the
        // second id 2 and T + 3. A negative chunk index stores 0, meaning no payload.
        slots[i++] = Slot{id++, T + int32_t(id), code, chunk >= 0 ? at[size_t(chunk)] : 0, a, b};
    };
    add(6, 0);
    add(6, 10);
    add(100, 1);
    add(100, 2);
    add(100, 3);
    add(105, 4);
    add(1000, 5);
    add(2000, -1);
    add(2002, -1);
    add(2003, -1);
    add(2005, -1);
    add(10000, 6);
    add(10000, 9);
    add(10001, -1);
    add(10001, -1, B);  // a composition the database does not hold
    add(10002, -1);
    add(10300, 7);
    add(10301, 8);
    add(4242, -1);  // an unknown code is skipped
    // After the loop of add() calls id is one past the last id used and i one past the last slot,
    // so the header gets 19 and 19.
    writeRecordFile(records, slots, {id - 1, uint32_t(i), 0});
    // Filled before the import because the tool looks up titles and kinds while converting. Only A
    // has a row; B is left out to exercise the fallback.
    sqlite(CPL_DB, "CREATE TABLE CompositionPlaylist (id INTEGER PRIMARY KEY AUTOINCREMENT, Uuid CHAR(36) NOT NULL "
                   "UNIQUE, ContentTitleText VARCHAR(255), ContentKind VARCHAR(32), Ratings VARCHAR(255), Encrypted "
                   "BOOL DEFAULT 0, VirtualAsset BOOL DEFAULT 0);"
                   "INSERT INTO CompositionPlaylist (Uuid, ContentTitleText, ContentKind) VALUES ('" +
                       std::string(A) + "', 'The Feature', 'feature');");

    const RunResult r = migrate();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Could not get device source id; using " + std::string(ZERO_ID) + " as default.\n"),
              std::string::npos)
        << r.err;
    // The code 6 record without two clock readings and the code 10000 record without markers
    // cannot become SMPTE records. Each is reported and dropped on its own: the status stays 0 and
    // the records after it are still imported.
    EXPECT_NE(r.err.find("Could not serialize SMPTE record SPBClockAdjust.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Could not serialize SMPTE record FrameSequencePlayed.\n"), std::string::npos) << r.err;

    // Code 1000 is the one that gives two Quorin records, CPLEnd followed by CPLSequencePlayed.
    // Codes 10000, 10002, 10300 and 10301 give none here, which is why the list goes from the
    // CPLStart pair straight to Alert.
    EXPECT_EQ(subtypes(QUORIN_DB),
              "TimeAdjust\nTimeAdjust\nSystemPowerUp\nSystemPowerDown\nFirmwareUpdate\nCPLEnd\nCPLSequencePlayed\n"
              "AssetIngested\nAssetIngested\nAssetRemoved\nAssetRemoved\nCPLStart\nCPLStart\nAlert\n");
    EXPECT_EQ(subtypes(SMPTE_DB), "SPBClockAdjust\nSPBStartup\nSPBShutdown\nSPBSoftware\nKDMKeysReceived\nKDMDeleted\n"
                                  "FrameSequencePlayed\nCPLStart\nCPLStart\nCPLEnd\nLinkOpened\nLinkClosed\n");
    // From 10:00:00 to 10:01:40 is 100 seconds. The payload without clock readings still gives a
    // Quorin record, with 0, while its SMPTE counterpart is dropped.
    EXPECT_EQ(value(QUORIN_DB, "TimeAdjust", "TimeAdjust"), "100\n0\n");
    EXPECT_EQ(value(SMPTE_DB, "SPBClockAdjust", "TimeOffset"), "100\n");
    EXPECT_EQ(value(QUORIN_DB, "FirmwareUpdate", "FirmwareVersion"), "4.2.1\n");
    EXPECT_EQ(value(SMPTE_DB, "SPBSoftware", "SoftwareVersion"), "4.2.1\n");
    // The times in the code 1000 payload are hours, minutes, seconds and frames at 24 frames a
    // second: 00:00:10.00 is 10 * 24 = 240, and 00:01:00.12 is 60 * 24 + 12 = 1452.
    EXPECT_EQ(value(QUORIN_DB, "CPLSequencePlayed", "FirstFrame"), "240\n");
    EXPECT_EQ(value(QUORIN_DB, "CPLSequencePlayed", "LastFrame"), "1452\n");
    EXPECT_EQ(value(QUORIN_DB, "CPLEnd", "DecoderCrash"), "3\n");
    EXPECT_EQ(value(QUORIN_DB, "CPLEnd", "FrameUnderflow"), "4\n");
    EXPECT_EQ(value(QUORIN_DB, "CPLEnd", "ContentTitleText"), "The Feature\n");
    // B has no row in the composition database, so its record shows the UUID as the title and, in
    // the next check, "unknown" as the kind.
    EXPECT_EQ(value(QUORIN_DB, "CPLStart", "ContentTitleText"), "The Feature\n" + std::string(B) + "\n");
    EXPECT_EQ(value(QUORIN_DB, "CPLStart", "ContentKind"), "feature\nunknown\n");
    // The two UUIDs of a slot are used differently: code 2000, the KDM, is listed under the second
    // one, B, and code 2002, the CPL, under the first, A.
    EXPECT_EQ(value(QUORIN_DB, "AssetIngested", "AssetID"), urn(B) + "\n" + urn(A) + "\n");
    EXPECT_EQ(value(QUORIN_DB, "AssetIngested", "AssetType"), "text/xml;kind=KDM\ntext/xml;kind=CPL\n");
    EXPECT_EQ(value(SMPTE_DB, "FrameSequencePlayed", "FirstFrame"), "10\n");
    EXPECT_EQ(value(SMPTE_DB, "FrameSequencePlayed", "LastFrame"), "20\n");
    // The first 29 characters of the payload are cut off and the rest is the connected device. The
    // payload of the following LinkClosed record, "short", has fewer characters than that and the
    // record is written all the same.
    EXPECT_EQ(value(SMPTE_DB, "LinkOpened", "DeviceConnectedID"), "projector-1\n");
    EXPECT_EQ(value(QUORIN_DB, "Alert", "Process"), "journalmigrate.out\n");
    EXPECT_EQ(value(QUORIN_DB, "Alert", "Description"), "Quorin log database migrated.\n");
    // T + 2 is the time of the first slot. It became a single Quorin record, so the count of 1
    // shows that the old time stamp is carried over unchanged.
    EXPECT_EQ(sqlite(QUORIN_DB, "SELECT count(*) FROM RecordList WHERE timestamp = " + std::to_string(T + 2) + ";"),
              "1\n");
    EXPECT_EQ(sqlite(QUORIN_DB, "SELECT DISTINCT identifier FROM DeviceList;"), std::string(ZERO_ID) + "\n");
    EXPECT_EQ(sqlite(SMPTE_DB, "SELECT DISTINCT identifier FROM DeviceList;"), std::string(ZERO_ID) + "\n");

    // A second run adds nothing; with -f it imports again.
    RunResult again = migrate();
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(sqlite(QUORIN_DB, "SELECT count(*) FROM RecordList;"), "14\n");
    // The upper-case spelling also checks that long options are matched without regard to case. A
    // forced import repeats both batches and the migration's record: 14 becomes 28, and 12 becomes
    // 24.
    again = migrate({"--FORCE"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(sqlite(QUORIN_DB, "SELECT count(*) FROM RecordList;"), "28\n");
    EXPECT_EQ(sqlite(SMPTE_DB, "SELECT count(*) FROM RecordList;"), "24\n");
}

// Makes a self-signed certificate with a fresh key, so two calls give different fingerprints.
// EXPECT is used because the ASSERT macros return without a value and do not compile in a function
// that returns a string.
std::string certificate(const std::string &dir, const std::string &name)
{
    const std::string key = dir + "/" + name + ".key", pem = dir + "/" + name + ".pem";
    EXPECT_EQ(run({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", key, "-out", pem, "-days",
                   "1", "-subj", "/CN=" + name})
                  .status,
              0);
    return pem;
}

// Base64 of the SHA-1 of the certificate's DER form.
std::string deviceId(const std::string &pem)
{
    // openssl prints a label, "=" and then hex pairs separated by colons. The label has to be cut
    // off first, since it contains letters that are hex digits too and would pass the filter
    // below; the filter then drops the colons and the newline.
    const std::string fingerprint = run({"openssl", "x509", "-in", pem, "-noout", "-fingerprint", "-sha1"}).out;
    std::string hex;
    for (char c : fingerprint.substr(fingerprint.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += c;
    std::string bytes;
    // Two digits make one byte, for example "A1" gives 161. The 40 digits of a SHA-1 fingerprint
    // become 20 bytes.
    for (size_t k = 0; k + 1 < hex.size(); k += 2)
        bytes += char(std::stoi(hex.substr(k, 2), nullptr, 16));
    // With -A the encoder writes no line breaks, so the result can be compared directly; callers
    // add the newline that sqlite prints.
    std::string out = run({"openssl", "base64", "-A"}, bytes).out;
    return out;
}

TEST_F(ImportTest, DeviceSourceIdFromTheFirstReadableCertificateFile)
{
    writePayloadFile(payloads, {});
    writeRecordFile(records, {{0, {1, T, 2000, 0, A, B}}}, {1, 1, 0});
    const std::string sha1 = certificate(path(""), "one"), spb = certificate(path(""), "two");
    // Two different certificates are installed, so the identifier found in the journals tells
    // which file was read: the one named cert.sha1.pem goes before cert.spb.pem.
    std::filesystem::copy_file(sha1, "/quorin/etc/certs/mine/cert.sha1.pem");
    std::filesystem::copy_file(spb, "/quorin/etc/certs/mine/cert.spb.pem");
    RunResult r = migrate();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Could not get device source id"), std::string::npos) << r.err;
    EXPECT_EQ(sqlite(QUORIN_DB, "SELECT DISTINCT identifier FROM DeviceList;"), deviceId(sha1) + "\n");
    EXPECT_EQ(sqlite(SMPTE_DB, "SELECT DISTINCT identifier FROM DeviceList;"), deviceId(sha1) + "\n");

    // Only the first readable file is tried: one without a certificate gives the zero id.
    std::filesystem::remove_all("/quorin/opt/dbs");
    std::filesystem::create_directories("/quorin/opt/dbs");
    // This name comes before cert.sha1.pem in the tool's order. The good certificate is still in
    // place, so getting the zero id proves that the tool does not go on to the next file when the
    // first readable one fails to parse.
    std::ofstream("/quorin/etc/certs/mine/cert.sha256.pem") << "not a certificate\n";
    r = migrate();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Could not get device source id; using " + std::string(ZERO_ID) + " as default.\n"),
              std::string::npos);
    EXPECT_EQ(sqlite(QUORIN_DB, "SELECT DISTINCT identifier FROM DeviceList;"), std::string(ZERO_ID) + "\n");
}

// Each slot fails in its own way except id 4, and the failures must not stop the import. Slot 4 is
// left out of the file as well, so the run also passes over a gap.
TEST_F(ImportTest, SkippedAndDamagedRecords)
{
    // Taken before the tool starts, so its clock is at or after this value and the distance it
    // reports to now + 100 can only shrink.
    const int64_t now = time(nullptr);
    const std::vector<uint32_t> at =
        writePayloadFile(payloads, {{"ON"}, {"huge", 1, 0, -1, 0xFFFFFFFFll}, {"1234567890123456789012345678901234", 2, 0, -1, 1000}});
    writeRecordFile(records,
                    {{0, {1, int32_t(now + 100), 2000, 0, A, B}},
                     {1, {2, T, 100, at[1], A, B}},
                     {2, {3, T, 10300, at[2], A, B}},
                     {3, {4, T, 100, at[0], A, B}},
                     {5, {5, T, 2002, 0, A, B}}},
                    {5, 6, 0});
    // The file starts with a 256-byte header and slot n follows at (n + 1) * 256. Slot 5 thus
    // begins at 1536 and the byte changed is 40 into it. The repair lets the run go on, but the
    // record's AssetIngested does not reach the journal.
    flipByte(records, 6 * 256 + 40);  // slot 5
    const RunResult r = migrate();
    EXPECT_EQ(r.status, 0) << r.err;
    // 100 s after this test's clock reading; the tool reads its clock up to a second later.
    const std::string skip = "Skipping record id 1: time stamp " + std::to_string(now + 100) + " is ";
    EXPECT_TRUE(r.err.find(skip + "100 s in the future.\n") != std::string::npos ||
                r.err.find(skip + "99 s in the future.\n") != std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("record_db_repair_records(): Record 5 repaired.\n"), std::string::npos) << r.err;
    // The tool asks for one byte more than the length the chunk claims: 0xFFFFFFFF + 1 =
    // 4294967296. In 32 bits that sum would wrap to 0, so the message also shows that it is
    // computed in a wider type.
    EXPECT_NE(r.err.find("Could not allocate 4294967296 bytes of payload for record id 2.\n"
                         "Could not read chunk data for record id 2\n"),
              std::string::npos)
        << r.err;
    // The chunk claims 1000 bytes while its text has 34; the same extra byte makes 1001.
    EXPECT_NE(r.err.find("Could not allocate 1001 bytes of payload for record id 3.\n"), std::string::npos) << r.err;
    // Only id 4, "ON", is converted, once for each journal. The Alert is the migration's own
    // record.
    EXPECT_EQ(subtypes(QUORIN_DB), "SystemPowerUp\nAlert\n");
    EXPECT_EQ(subtypes(SMPTE_DB), "SPBStartup\n");
}

// Whatever is wrong with the old files has to be found before the journals are created: an aborted
// run must leave no journal file behind.
TEST_F(ImportTest, UnusableOldFilesEndTheRunBeforeAnyJournal)
{
    writeRecordFile(records, {{0, {1, T, 2000, 0, A, B}}}, {1, 1, 0});
    struct Case {
        const char *what;
        std::vector<Chunk> chunks;
        bool flipFirst;
    } cases[] = {
        {"damaged chunk header", {{"aa"}, {"bbb"}}, true},
        {"loop behind the head", {{"aa"}, {"bbb"}, {"cccc", 3, 0, 256 + 258}}, false},
    };
    // The record file is good throughout this loop, so the payload file alone causes the failure.
    // In the second case the third chunk links to 256 + 258 = 514, where the second chunk starts:
    // 256 bytes of file header, then 256 + 2 for the chunk with "aa". The chain circles without
    // returning to its head, so comparing with the head alone would not end the walk.
    for (const Case &c : cases) {
        writePayloadFile(payloads, c.chunks);
        if (c.flipFirst)
            flipByte(payloads, 256 + 9);
        const RunResult r = migrate();
        EXPECT_EQ(r.status, 255) << c.what;
        // The whole error output is compared, which fixes the order: the device id is looked up
        // first, then the payload file is rejected, and nothing else is printed.
        EXPECT_EQ(r.err, "Could not get device source id; using " + std::string(ZERO_ID) +
                             " as default.\nCould not import a corrupted payload database.\n")
            << c.what;
        EXPECT_FALSE(std::filesystem::exists(QUORIN_DB)) << c.what;
    }
    const RunResult missing = run({MIGRATE, "-r", path("none"), "-p", payloads});
    EXPECT_EQ(missing.status, 255);
    EXPECT_NE(missing.err.find("Could not open database " + path("none") + ".\n"), std::string::npos);

    // A record file that cannot be repaired: its missing slots cannot be written.
    writePayloadFile(payloads, {});
    {
        // Just the header block is written, so the file ends where slot 0 should begin and a
        // repair has to extend it.
        const Block head = recordHeader({});
        std::ofstream out(records, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(head.data()), 256);
    }
    testsupport::ChildOptions smallFiles;  // no file may grow past the header
    // A write beyond 256 bytes then fails even for root. SIGXFSZ must be ignored for this: its
    // default action kills the process at the first such write, and the tool would have no chance
    // to report the failed repair.
    smallFiles.limits = {{RLIMIT_FSIZE, 256}};
    smallFiles.ignoredSignals = {SIGXFSZ};
    const RunResult limited = testsupport::run({MIGRATE, "-r", records, "-p", payloads}, 60000, smallFiles);
    EXPECT_EQ(limited.status, 255);
    EXPECT_NE(limited.err.find("record_db_repair_records(): Failed to repair record entry 0.\n"
                               "Could not import a corrupted database.\n"),
              std::string::npos)
        << limited.err;
    EXPECT_FALSE(std::filesystem::exists(QUORIN_DB));
}

// The exit status is a sum of bits: 1 when the Quorin batch is refused, 2 when the SMPTE batch is
// refused, and 3 for both.
TEST_F(ImportTest, RefusedBatchesSetTheResultBits)
{
    writePayloadFile(payloads, {});
    writeRecordFile(records, {{0, {1, T, 2000, 0, A, B}}}, {1, 1, 0});
    const std::string refuse = "CREATE TRIGGER refuse BEFORE INSERT ON RecordList BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    // This first run creates the tables, without which the trigger could not be attached. The
    // trigger is stored in the database file and so takes effect in the tool's later runs. Those
    // need -f, as the batch is held already and would not be inserted otherwise.
    ASSERT_EQ(migrate().status, 0);
    sqlite(QUORIN_DB, refuse);
    RunResult r = migrate({"-f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not insert record into Quorin database: "), std::string::npos) << r.err;
    // Quorin keeps the asset record and the Alert of the first run. SMPTE goes from 1 to 2: a
    // batch refused by one journal does not hold back the other.
    EXPECT_EQ(sqlite(QUORIN_DB, "SELECT count(*) FROM RecordList;"), "2\n");
    EXPECT_EQ(sqlite(SMPTE_DB, "SELECT count(*) FROM RecordList;"), "2\n");
    sqlite(SMPTE_DB, refuse);
    r = migrate({"-f"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("Could not insert record into SMPTE database: "), std::string::npos) << r.err;
}

// A composition title stored in ISO-8859-1 with a control byte: the dump of the journal it
// was imported into is a document that xmllint and the library's reader take, the title as
// characters.
TEST_F(ImportTest, ALatin1CompositionTitleDumpsWellFormed)
{
    writePayloadFile(payloads, {});
    writeRecordFile(records, {{0, {1, T, 10001, 0, A, B}}}, {1, 1, 0});
    // The cast from a blob stores the bytes as text without checking their encoding, which a
    // string literal in UTF-8 could not do.
    sqlite(CPL_DB, "CREATE TABLE CompositionPlaylist (id INTEGER PRIMARY KEY AUTOINCREMENT, Uuid CHAR(36) NOT NULL "
                   "UNIQUE, ContentTitleText VARCHAR(255), ContentKind VARCHAR(32));"
                   "INSERT INTO CompositionPlaylist (Uuid, ContentTitleText, ContentKind) VALUES ('" +
                       std::string(A) + "', CAST(X'4C6120466F6EE874652001' AS TEXT), 'feature');");
    ASSERT_EQ(migrate().status, 0);
    // journaltool is expected in the same directory as journalmigrate.
    const std::string tool = std::filesystem::path(MIGRATE).parent_path() / "journaltool";
    const RunResult r = run({tool, "-d", QUORIN_DB});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(run({"xmllint", "--noout", "-"}, r.out).status, 0) << r.out;
    // The single byte E8 comes out as the two UTF-8 bytes of the same letter. The control byte 01,
    // which XML 1.0 does not allow, comes out as U+FFFD, the replacement character.
    EXPECT_NE(r.out.find("<Value xsi:type=\"string\">La Fon\xc3\xa8te \xef\xbf\xbd</Value>"), std::string::npos)
        << r.out;
    // The stream reads straight from r.out, which must stay alive and unchanged until fclose. The
    // cast is needed because fmemopen takes a non-const buffer; mode "r" does not write to it.
    FILE *in = fmemopen(const_cast<char *>(r.out.data()), r.out.size(), "r");
    LDB_RECORD_LIST *list = nullptr;
    EXPECT_EQ(LDB_deserialize(in, &list, nullptr), 0);
    std::fclose(in);
    size_t n = 0;
    LDB_RECORD_LIST *record;
    // After a failed read the list can still be null; n then stays 0 and the last check fails
    // instead of the test crashing.
    if (list) {
        LDB_RECORD_LIST_foreach(record, list)++ n;
        LDB_RECORD_LIST_delete(list);
    }
    EXPECT_EQ(n, 2u);  // CPLStart and the migration's record
}

// One batch refused, then the cause gone: a run without -f completes the short journal and
// adds nothing to the other; the run after it finds both complete.
TEST_F(ImportTest, ARerunCompletesTheShortJournalOnly)
{
    const std::string refuse = "CREATE TRIGGER refuse BEFORE INSERT ON RecordList BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    struct Case {
        std::string refusing;  // the journal whose first batch is refused
        int firstResult;
    };
    for (const Case &c : {Case{SMPTE_DB, 2}, Case{QUORIN_DB, 1}}) {
        // Both rounds use the same fixed paths, so the journals and the trigger of the round
        // before have to go first.
        std::filesystem::remove(QUORIN_DB);
        std::filesystem::remove(SMPTE_DB);
        writePayloadFile(payloads, {});
        writeRecordFile(records, {{0, {1, T, 2000, 0, A, B}}}, {1, 1, 0});
        // Opening a journal through the library creates its tables. That is needed here because
        // the trigger must be in place before the very first import.
        for (const auto &[file, name] : {std::pair{QUORIN_DB, "Quorin"}, std::pair{SMPTE_DB, "SMPTE"}}) {
            LDB *db = LDB_create();
            ASSERT_EQ(LDB_open(db, file.c_str(), name), 0);
            LDB_close(db);
            LDB_delete(db);
        }
        sqlite(c.refusing, refuse);
        EXPECT_EQ(migrate().status, c.firstResult) << c.refusing;
        sqlite(c.refusing, "DROP TRIGGER refuse;");

        RunResult r = migrate();
        EXPECT_EQ(r.status, 0) << r.err;
        // The journal that was not refused took its batch in the first run, and it alone is named
        // as complete in the second.
        const std::string done = c.refusing == SMPTE_DB ? "Quorin" : "SMPTE";
        EXPECT_NE(r.err.find("The old log database was imported already into the " + done + " database.\n"),
                  std::string::npos)
            << r.err;
        // The totals equal those of one undisturbed run, so the refused batch had left nothing
        // behind and the accepted one was not repeated.
        EXPECT_EQ(sqlite(QUORIN_DB, "SELECT count(*) FROM RecordList;"), "2\n") << c.refusing;  // AssetIngested, Debug
        EXPECT_EQ(sqlite(SMPTE_DB, "SELECT count(*) FROM RecordList;"), "1\n") << c.refusing;   // KDMKeysReceived

        r = migrate();
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("The old log database was imported already; -f imports it again.\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(sqlite(QUORIN_DB, "SELECT count(*) FROM RecordList;"), "2\n");
        EXPECT_EQ(sqlite(SMPTE_DB, "SELECT count(*) FROM RecordList;"), "1\n");
    }
}

// A log whose only maker record is the migration's own: a run whose security batch was
// refused, run again, writes that record once.
TEST_F(ImportTest, ARerunOfALogWithoutMakerRecordsWritesTheMigrationRecordOnce)
{
    writePayloadFile(payloads, {});
    // Code 10002 converts to an SMPTE record only, which leaves the migration's own record as the
    // entire Quorin batch.
    writeRecordFile(records, {{0, {1, T + 30, 10002, 0, A, B}}}, {1, 1, 0});
    for (const auto &[file, name] : {std::pair{QUORIN_DB, "Quorin"}, std::pair{SMPTE_DB, "SMPTE"}}) {
        LDB *db = LDB_create();
        ASSERT_EQ(LDB_open(db, file.c_str(), name), 0);
        LDB_close(db);
        LDB_delete(db);
    }
    sqlite(SMPTE_DB, "CREATE TRIGGER refuse BEFORE INSERT ON RecordList BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(migrate().status, 2);
    sqlite(SMPTE_DB, "DROP TRIGGER refuse;");
    // The order of the two rounds matters. The first completes the SMPTE journal and must not
    // claim an earlier import, although Quorin already has its record; the second finds both
    // complete and says so.
    for (const char *message : {"", "The old log database was imported already; -f imports it again.\n"}) {
        const RunResult r = migrate();
        EXPECT_EQ(r.status, 0) << r.err;
        if (*message)
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find("imported already"), std::string::npos) << r.err;
        EXPECT_EQ(subtypes(QUORIN_DB), "Alert\n") << r.err;  // the migration's Debug record, once
        EXPECT_EQ(subtypes(SMPTE_DB), "CPLEnd\n");
    }
}

// Logs that share records with logs imported before, at their ends or anywhere else: a
// journal counts as holding a log's batch only when it holds every record of it; any other
// batch goes in whole (duplicates of held records included), none of its records lost.
TEST_F(ImportTest, ALogWithARecordNotHeldGoesInWhole)
{
    writePayloadFile(payloads, {});
    const std::string quorinHeld = "The old log database was imported already into the Quorin database.\n";
    const std::string smpteHeld = "The old log database was imported already into the SMPTE database.\n";
    // The totals can be traced step by step. Log A gives 3 Quorin records plus the migration's, 4,
    // and 2 for SMPTE. In the second step code 2005 is new to Quorin, so its three records and
    // another migration record go in, 4 + 4 = 8; SMPTE's only record, from code 2000, is held and
    // it stays at 2.
    const std::vector<LogStep> steps = {
        {"log A", {{0, {1, T, 2002, 0, A, B}}, {1, {2, T + 1, 2003, 0, A, B}}, {2, {3, T + 2, 2000, 0, A, B}}}, "",
         "4\n", "2\n"},
        {"the ring again, slot 1 overwritten by a newer event",
         {{0, {1, T, 2002, 0, A, B}}, {1, {4, T + 100, 2005, 0, A, B}}, {2, {3, T + 2, 2000, 0, A, B}}}, smpteHeld,
         "8\n", "2\n"},
        {"log B", {{0, {5, T + 20, 2000, 0, B, A}}, {1, {6, T + 21, 2003, 0, B, A}}}, "", "11\n", "4\n"},
        {"A's first record, a new one, B's last",
         {{0, {1, T, 2002, 0, A, B}}, {1, {7, T + 50, 2005, 0, B, A}}, {2, {6, T + 21, 2003, 0, B, A}}}, smpteHeld,
         "15\n", "4\n"},
        {"B with a new security record between its own",
         {{0, {5, T + 20, 2000, 0, B, A}}, {1, {8, T + 60, 10002, 0, B, A}}, {2, {6, T + 21, 2003, 0, B, A}}},
         quorinHeld, "15\n", "7\n"},
        {"that log again",
         {{0, {5, T + 20, 2000, 0, B, A}}, {1, {8, T + 60, 10002, 0, B, A}}, {2, {6, T + 21, 2003, 0, B, A}}},
         "The old log database was imported already; -f imports it again.\n", "15\n", "7\n"},
    };
    importInTurn(steps, {9, 3, 0});
    // The records only the later logs held are there.
    EXPECT_EQ(sqlite(QUORIN_DB, "SELECT count(*) FROM RecordList WHERE timestamp IN (" + std::to_string(T + 100) + ", " +
                                    std::to_string(T + 50) + ");"),
              "2\n");
    EXPECT_EQ(sqlite(SMPTE_DB, "SELECT count(*) FROM RecordList WHERE timestamp = " + std::to_string(T + 60) + ";"),
              "1\n");
}

// Logs imported one after another into the same journals: each log that is not the one
// before goes in whole, a log again is recognised by its own records, and a log that
// converts to no security record is not reported as imported into the security log.
TEST_F(ImportTest, EachLogIsRecognisedByItsOwnRecords)
{
    writePayloadFile(payloads, {});
    const std::string both = "The old log database was imported already; -f imports it again.\n";
    // The fourth log shares its first record with the one before: SMPTE gets both of its records,
    // 1 + 2 = 3, and Quorin both plus the migration's, 4 + 3 = 7. A batch with no records counts
    // as held only when the other journal's batch is held too, so the first step prints no message
    // and the second prints the common one.
    const std::vector<LogStep> steps = {
        {"a first log without security records", {{0, {1, T, 2002, 0, A, B}}}, "", "2\n", "0\n"},
        {"the same log again", {{0, {1, T, 2002, 0, A, B}}}, both, "2\n", "0\n"},
        {"a second log with records of both kinds", {{0, {1, T + 10, 2000, 0, A, B}}}, "", "4\n", "1\n"},
        {"a third log that begins like the second",
         {{0, {1, T + 10, 2000, 0, A, B}}, {1, {2, T + 20, 2003, 0, A, B}}}, "", "7\n", "3\n"},
        {"the third again", {{0, {1, T + 10, 2000, 0, A, B}}, {1, {2, T + 20, 2003, 0, A, B}}}, both, "7\n", "3\n"},
        {"a log with security records only", {{0, {1, T + 30, 10002, 0, A, B}}}, "", "8\n", "4\n"},
        {"that log again", {{0, {1, T + 30, 10002, 0, A, B}}}, both, "8\n", "4\n"},
    };
    importInTurn(steps, {1, 1, 0});
}

// A longer log first, then logs made of its records alone (its first one, its last one):
// each is recognised as held, and nothing goes in twice.
TEST_F(ImportTest, LogsOfRecordsHeldAlreadyAddNothing)
{
    writePayloadFile(payloads, {});
    const Slot ingested{1, T, 2002, 0, A, B}, keys{2, T + 1, 2000, 0, A, B};
    // The last log puts the second record into slot 5 instead of slot 1, which shows that a record
    // is recognised wherever it lies in the file.
    const std::map<int, Slot> logs[] = {{{0, ingested}, {1, keys}}, {{0, ingested}}, {{5, keys}}};
    for (const auto &slots : logs) {
        writeRecordFile(records, slots, {2, 2, 0});
        const RunResult r = migrate();
        EXPECT_EQ(r.status, 0) << r.err;
        // Comparing addresses picks out the first log, the one that is really imported. It works
        // because the loop variable is a reference; with a copy the addresses would differ for the
        // first log too.
        if (&slots != &logs[0]) {
            EXPECT_NE(r.err.find("The old log database was imported already; -f imports it again.\n"), std::string::npos)
                << slots.size() << "\n" << r.err;
        }
        EXPECT_EQ(sqlite(QUORIN_DB, "SELECT count(*) FROM RecordList;"), "3\n");  // both and Debug
        EXPECT_EQ(sqlite(SMPTE_DB, "SELECT count(*) FROM RecordList;"), "1\n");
    }
}

TEST_F(ImportTest, JournalsItWroteDumpVersionAndMigrate)
{
    writePayloadFile(payloads, {});
    writeRecordFile(records, {{0, {1, T, 2002, 0, A, B}}}, {1, 1, 0});
    ASSERT_EQ(migrate().status, 0);
    const std::string tool = std::filesystem::path(MIGRATE).parent_path() / "journaltool";
    EXPECT_EQ(run({tool, "-V", QUORIN_DB}).out, "2.2.0\n");
    // The SMPTE journal has no records here. Its dump further down still has to be a complete
    // document after this call.
    EXPECT_EQ(run({tool, "-m", SMPTE_DB}).status, 0);
    RunResult r = run({tool, "-d", QUORIN_DB});
    EXPECT_EQ(r.status, 0);
    // The migration record's time and process id vary from run to run.
    const std::string dump = std::regex_replace(
        std::regex_replace(r.out, std::regex("<Timestamp>[0-9]+</Timestamp>\n(      <Class>Debug)"),
                           "<Timestamp>NOW</Timestamp>\n$1"),
        std::regex("(<Name>ProcessID</Name>\n          <Value xsi:type=\"integer\">)[0-9]+"), "$1PID");
    // The first pattern replaces a time stamp only when the next line is a Debug class, so the
    // 1600000000 of the imported record is still compared literally. $1 puts the captured text
    // back around the replaced part. The indentation in the text below is part of the comparison.
    EXPECT_EQ(dump, std::string(DOCUMENT_HEAD) + R"GOLDEN(  <Name>Quorin</Name>
  <LDBRecordList>
    <LDBRecord>
      <Id>1</Id>
      <Timestamp>1600000000</Timestamp>
      <Class>Management</Class>
      <EventType>Content</EventType>
      <EventSubtype>AssetIngested</EventSubtype>
      <Priority>Information</Priority>
      <Keyword>urn:uuid:11111111-2222-4333-8444-555555555555</Keyword>
      <DeviceSourceId>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</DeviceSourceId>
      <LDBPropertyList>
        <LDBProperty>
          <Name>AssetID</Name>
          <Value dcml:type="UUIDType">urn:uuid:11111111-2222-4333-8444-555555555555</Value>
        </LDBProperty>
        <LDBProperty>
          <Name>AssetType</Name>
          <Value xsi:type="string">text/xml;kind=CPL</Value>
        </LDBProperty>
      </LDBPropertyList>
    </LDBRecord>
    <LDBRecord>
      <Id>2</Id>
      <Timestamp>NOW</Timestamp>
      <Class>Debug</Class>
      <EventType>Application</EventType>
      <EventSubtype>Alert</EventSubtype>
      <Priority>Information</Priority>
      <DeviceSourceId>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</DeviceSourceId>
      <LDBPropertyList>
        <LDBProperty>
          <Name>Process</Name>
          <Value xsi:type="string">journalmigrate.out</Value>
        </LDBProperty>
        <LDBProperty>
          <Name>Description</Name>
          <Value xsi:type="string">Quorin log database migrated.</Value>
        </LDBProperty>
        <LDBProperty>
          <Name>ProcessID</Name>
          <Value xsi:type="integer">PID</Value>
        </LDBProperty>
      </LDBPropertyList>
    </LDBRecord>
  </LDBRecordList>
</LDB>
)GOLDEN");
    // Code 2002 has no SMPTE counterpart, yet the journal was created and dumps as a document with
    // an empty record list.
    r = run({tool, "-d", SMPTE_DB});
    EXPECT_EQ(r.out, std::string(DOCUMENT_HEAD) + "  <Name>SMPTE</Name>\n  <LDBRecordList>\n  </LDBRecordList>\n</LDB>\n");
}

TEST_F(ImportTest, DefaultPathsAndUsage)
{
    std::filesystem::create_directories("/etc/quorin/.smd");
    writePayloadFile("/etc/quorin/.smd/payload_db", {});
    writeRecordFile("/etc/quorin/.smd/record_db", {{0, {1, T, 2002, 0, A, B}}}, {1, 1, 0});
    // Neither -r nor -p is given, so the two files just written must be the ones found by default.
    // An unknown option is passed over and does not lead to the usage text.
    const RunResult r = run({MIGRATE, "--ignored"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(subtypes(QUORIN_DB), "AssetIngested\nAlert\n");

    // The program's name appears as it was called, here with its full path.
    const std::string usage = "\nUSAGE: " + MIGRATE +
                              " <COMMAND> [COMMAND PARAMETERS]\n\nA shell command interface to the Quorin Log "
                              "database.\n\nList of available COMMAND:\n"
                              "  -r, --record-db\n    Deprecated record database filename.\n"
                              "  -p, --payload-db\n    Deprecated payload database filename.\n"
                              "  -f, --force\n    Force import of old log database.\n"
                              "  --help\n    Display this help and exit.\n\n";
    // Both options lack the value that must follow them. The old files of the first run are still
    // there, so a tool that ignored the incomplete option would end with 0; status 1 with nothing
    // but the usage text shows that it stops. The upper-case form must be recognised to get here
    // at all.
    for (const char *last : {"-r", "--PAYLOAD-DB"}) {
        const RunResult u = run({MIGRATE, "-f", last});
        EXPECT_EQ(u.status, 1);
        EXPECT_EQ(u.err, usage);
    }
}

}  // namespace
