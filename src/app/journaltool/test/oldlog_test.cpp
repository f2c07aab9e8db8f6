// The old record and payload files, and the composition database, on temporary files.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "journal_test_support.h"
#include "oldlog.h"
#include "oldlog_fixture.h"
#include "sqldb.h"

using namespace ldbtest;
using namespace fixture;

namespace {

using OldRecordFileTest = TempDir;

// A missing file also gives 0. The callers expect exact sizes above zero, so a file that was not
// written still fails the comparison.
uint64_t sizeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

TEST_F(OldRecordFileTest, FreshFileAndFixtureVerify)
{
    const std::string fresh = path("fresh");
    RECORD_DB_T *db = record_db_create(fresh.c_str());
    ASSERT_NE(db, nullptr);
    // One 256-byte header plus 32768 slots of 256 bytes: 256 + 8388608 = 8388864.
    EXPECT_EQ(sizeOf(fresh), 8388864u);
    EXPECT_EQ(record_db_verify(db), 0);
    EXPECT_EQ(record_db_newest(db), 0);
    RECORD_DB_ENTRY_T entry;
    // The first slot, one in between and the last one. Index 32768 is one past the end and must be
    // refused with -1.
    for (int i : {0, 5, 32767}) {
        ASSERT_EQ(record_db_read(db, &entry, i), 0);
        EXPECT_EQ(entry.id, 0u);
    }
    EXPECT_EQ(record_db_read(db, &entry, 32768), -1);
    EXPECT_EQ(record_db_close(db), 0);
    EXPECT_EQ(readBlock(fresh, 0), recordHeader({}));  // the close rewrote the same header

    // A file written here from the layout: its digests are the library's.
    const std::string written = path("written");
    // Slot 0 holds id 3 and slot 7 holds id 9, so the header carries last id 9 and next slot 8.
    // The slots left out of the map are written with filler bytes and id 0, and these must not be
    // taken for the oldest record.
    writeRecordFile(written, {{0, {3, 100, 2000, 0, "", ""}}, {7, {9, -5, 6, 512, "", ""}}}, {9, 8, 0});
    db = record_db_open(written.c_str());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(record_db_verify(db), 0);
    ASSERT_EQ(record_db_read(db, &entry, 7), 0);
    EXPECT_EQ(entry.id, 9u);
    // The slot stores the timestamp as an unsigned big-endian word, 0xFFFFFFFB here. Reading it
    // back as -5 shows that the sign survives.
    EXPECT_EQ(entry.timestamp, -5);
    EXPECT_EQ(entry.code, 6u);
    EXPECT_EQ(entry.payload, 512u);
    EXPECT_EQ(record_db_newest(db), 7);
    EXPECT_EQ(record_db_oldest(db), 0);
    record_db_close(db);
}

TEST_F(OldRecordFileTest, DamagedSlotIsRepaired)
{
    const std::string file = path("rdb");
    writeRecordFile(file, {{5, {4, 100, 2000, 0, "", ""}}, {6, {5, 101, 2000, 0, "", ""}}}, {5, 7, 0});
    // The header is block 0, so slot i starts at 256 * (i + 1). This is byte 40 of slot 5, which
    // none of the fields written by slotBlock() uses but which its digest covers.
    flipByte(file, 6 * 256 + 40);  // inside slot 5
    RECORD_DB_T *db = record_db_open(file.c_str());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(record_db_verify(db), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(record_db_repair_records(db), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "record_db_repair_records(): Record 5 repaired.\n");
    EXPECT_EQ(record_db_verify(db), 0);
    RECORD_DB_ENTRY_T entry;
    record_db_read(db, &entry, 5);
    // Repair turns the damaged slot into an empty one: id 4 is lost and slot 5 reads as id 0
    // afterwards.
    EXPECT_EQ(entry.id, 0u);
    record_db_close(db);
}

TEST_F(OldRecordFileTest, HeaderRebuiltFromTheNewestSlot)
{
    // The highest id decides, not the highest slot: id 9 in slot 3 beats id 4 in slot 10, so the
    // next slot is 4. With the newest record in slot 32767 the next slot goes back to 0 and the
    // wrap count grows from 2 to 3. A stored count of 70000 is not carried on to 70001 but becomes
    // 1. With no records at all, slot 0 is the newest, giving last id 0 and next slot 1.
    struct Case {
        std::map<int, Slot> slots;
        uint32_t wraps;
        uint32_t lastId, nextSlot, newWraps;
    } cases[] = {
        {{{3, {9, 1, 2000, 0, "", ""}}, {10, {4, 1, 2000, 0, "", ""}}}, 2, 9, 4, 2},
        {{{3, {9, 1, 2000, 0, "", ""}}, {32767, {12, 1, 2000, 0, "", ""}}}, 2, 12, 0, 3},
        {{{32767, {12, 1, 2000, 0, "", ""}}}, 70000, 12, 0, 1},
        {{}, 4, 0, 1, 4},  // every slot empty: the first one counts as newest
    };
    for (const Case &c : cases) {
        const std::string file = path("rdb");
        writeRecordFile(file, c.slots, {1, 1, c.wraps});
        // Byte 12 is the top byte of the last id, so 1 turns into 0x5A000001. The wrap count at
        // byte 20 stays as written, which lets the cases check how it is carried over.
        flipByte(file, 12);  // the last id: the header digest fails
        RECORD_DB_T *db = record_db_open(file.c_str());
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(record_db_verify_header(db), -1);
        EXPECT_EQ(record_db_repair_header(db), 0);
        EXPECT_EQ(record_db_verify_header(db), 0);
        record_db_close(db);
        // The comparison covers the whole block including the digest, and is made after the close
        // so that it sees what reached the file.
        EXPECT_EQ(readBlock(file, 0), recordHeader({c.lastId, c.nextSlot, c.newWraps})) << c.lastId;
    }
}

TEST_F(OldRecordFileTest, AppendWrapsAtTheLastSlot)
{
    const std::string file = path("rdb");
    // The header alone says where to write: last id 41, next slot 32767, 3 wraps. The slots are
    // all empty, so a position worked out from them would differ.
    writeRecordFile(file, {}, {41, 32767, 3});
    RECORD_DB_T *db = record_db_open(file.c_str());
    ASSERT_NE(db, nullptr);
    RECORD_DB_ENTRY_T entry{};
    entry.timestamp = 77;
    entry.code = 2000;
    ASSERT_EQ(record_db_append(db, &entry), 0);
    // The append assigns the id itself and hands it back through the caller's entry.
    EXPECT_EQ(entry.id, 42u);
    record_db_close(db);
    EXPECT_EQ(readBlock(file, 0), recordHeader({42, 0, 4}));
    // Slot 32767 is block 32768 of the file, since the header takes block 0.
    const Block slot = readBlock(file, 32768 * 256);
    EXPECT_EQ(readBe32(slot, 0), 42u);
    EXPECT_EQ(readBe32(slot, 4), 77u);
    EXPECT_EQ(readBe32(slot, 28), 2000u);
    db = record_db_open(file.c_str());
    EXPECT_EQ(record_db_verify(db), 0);
    record_db_close(db);
}

using PayloadFileTest = TempDir;

TEST_F(PayloadFileTest, StoreReuseAndAppend)
{
    // The freed chunk has room for 10 bytes. Storing 8 must reuse it, storing 20 must append a new
    // chunk.
    for (const uint32_t second : {8u, 20u}) {
        const std::string file = path("pdb" + std::to_string(second));
        PAYLOAD_DB_T *db = payload_db_create(file.c_str());
        ASSERT_NE(db, nullptr);
        PAYLOAD_CHUNK_T *chunk = payload_db_put(db, 1, "0123456789", 10);
        ASSERT_NE(chunk, nullptr);
        // The first header is at 256 and takes 256 bytes, so its data begins at 512 and the 10
        // bytes end the file at 522.
        EXPECT_EQ(chunk->data, 512u);
        EXPECT_EQ(chunk->id, 1u);
        EXPECT_EQ(db->header.first, 256u);
        free(chunk);
        EXPECT_EQ(sizeOf(file), 522u);
        EXPECT_EQ(payload_db_put(db, 1, "x", 0), nullptr);
        // A chunk is freed by the position of its header, 256, not by that of its data, 512.
        ASSERT_EQ(payload_db_free_chunk(db, 256), 0);
        chunk = payload_db_put(db, 1, "abcdefghijklmnopqrst", second);
        ASSERT_NE(chunk, nullptr);
        if (second == 8) {
            EXPECT_EQ(chunk->data, 512u);  // reused
            // 10 bytes of room less 8 stored leaves 2, kept as slack so that the full room of the
            // chunk stays known.
            EXPECT_EQ(chunk->slack, 2u);
        } else {
            EXPECT_EQ(chunk->data, 522u + 256u);  // appended at 522 and linked after the first
            // Offset 60 of a chunk header holds the position of the next header.
            EXPECT_EQ(readBe32(readBlock(file, 256), 60), 522u);
        }
        // The id counts stored payloads, not places in the file: even the reused chunk gets 2.
        EXPECT_EQ(chunk->id, 2u);
        free(chunk);
        EXPECT_EQ(payload_db_verify(db), 0);
        payload_db_close(db);
        db = payload_db_open(file.c_str());
        EXPECT_EQ(payload_db_verify_header(db), 0);
        payload_db_close(db);
    }
}

TEST_F(PayloadFileTest, ChainWalksEnd)
{
    struct Case {
        const char *what;
        std::vector<Chunk> chunks;
        int verify;
    };
    // A chain may end with 0, with a link to the first chunk or with all ones. A loop that misses
    // the first chunk is an error, as is a link beyond the file. Each chunk takes 256 bytes plus
    // its data, so after "aa" the second header is at 256 + 258 = 514, and the third case links
    // back to it.
    const std::vector<Case> cases = {
        {"plain chain", {{"aa"}, {"bbb"}, {"c"}}, 0},
        {"back to the first chunk", {{"aa"}, {"bbb", 2, 0, 256}}, 0},
        {"loop behind the head", {{"aa"}, {"bbb"}, {"cccc", 3, 0, 256 + 258}}, -1},
        {"next past the end", {{"aa", 1, 0, 1 << 20}}, -1},
        {"all ones", {{"aa", 1, 0, 0xFFFFFFFF}}, 0},
    };
    for (const Case &c : cases) {
        const std::string file = path("pdb");
        writePayloadFile(file, c.chunks);
        PAYLOAD_DB_T *db = payload_db_open(file.c_str());
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(payload_db_verify(db), c.verify) << c.what;
        // Storing terminates on every chain too.
        PAYLOAD_CHUNK_T *chunk = payload_db_put(db, 1, "new", 3);
        EXPECT_NE(chunk, nullptr) << c.what;
        free(chunk);
        payload_db_close(db);
    }
    // A damaged chunk header fails the walk.
    const std::string file = path("damaged");
    writePayloadFile(file, {{"aa"}, {"bbb"}});
    // Byte 12 of the second header at 514. The first chunk stays intact, so the walk has to follow
    // the link to find the damage.
    flipByte(file, 256 + 258 + 12);
    PAYLOAD_DB_T *db = payload_db_open(file.c_str());
    EXPECT_EQ(payload_db_verify(db), -1);
    payload_db_close(db);
}

// ---- The composition database ----

using CompositionDatabaseTest = TempDir;

const char *const UUID = "0a1b2c3d-0000-4000-8000-00000000000a";

TEST_F(CompositionDatabaseTest, RowsTitlesAndArguments)
{
    const std::string file = path("cpl.db");
    sqldb *db = cpl_sqldb_open(file.c_str());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM CompositionPlaylist;"), "0\n");
    // One character less and one more than the 36 of a UUID text; both lengths must be refused.
    const std::string u35(UUID, 35), u37 = std::string(UUID) + "0";
    EXPECT_EQ(cpl_sqldb_add(db, u35.c_str()), -22);
    EXPECT_EQ(cpl_sqldb_add(db, u37.c_str()), -22);
    EXPECT_EQ(cpl_sqldb_set_title(db, nullptr, "t"), -22);
    EXPECT_EQ(cpl_sqldb_add(nullptr, UUID), -14);
    // The missing handle is reported although the title buffer is null as well.
    EXPECT_EQ(cpl_sqldb_get_title(nullptr, UUID, nullptr, 0), -14);

    ASSERT_EQ(cpl_sqldb_add(db, UUID), 0);
    // The quote would end a string literal if the title were pasted into the statement, so the
    // title has to travel as data.
    ASSERT_EQ(cpl_sqldb_set_title(db, UUID, "A Long Title'); DROP TABLE x; --"), 0);
    ASSERT_EQ(cpl_sqldb_set_kind(db, UUID, "feature"), 0);
    ASSERT_EQ(cpl_sqldb_set_encrypted(db, UUID, 7), 0);
    char title[10];
    EXPECT_EQ(cpl_sqldb_get_title(db, UUID, title, sizeof title), 0);
    // A long title is cut to fit: 9 characters and the terminator fill the 10 bytes.
    EXPECT_STREQ(title, "A Long Ti");
    // An unknown UUID is no error: reading gives an empty title, and setting one succeeds without
    // adding a row, as the count of 1 further down shows.
    EXPECT_EQ(cpl_sqldb_get_title(db, "ffffffff-0000-4000-8000-00000000000a", title, sizeof title), 0);
    EXPECT_STREQ(title, "");
    EXPECT_EQ(cpl_sqldb_set_title(db, "ffffffff-0000-4000-8000-00000000000a", "none"), 0);

    list_head result;
    ASSERT_EQ(cpl_sqldb_get(db, UUID, &result), 0);
    ASSERT_NE(result.next, &result);
    // The cast relies on the list link being the first member of sqldb_row.
    const auto *row = reinterpret_cast<const sqldb_row *>(result.next);
    std::map<std::string, std::string> columns;
    // A NULL column comes as a null pointer, from which no std::string may be built.
    for (int i = 0; i < row->ncolumns; ++i)
        columns[row->columns[i].name] = row->columns[i].value ? row->columns[i].value : "(null)";
    EXPECT_EQ(columns["Ratings"], "(null)");
    EXPECT_EQ(columns["ContentKind"], "feature");
    // Any non-zero flag is stored as 1; 7 was passed in.
    EXPECT_EQ(columns["Encrypted"], "1");
    EXPECT_EQ(columns["VirtualAsset"], "0");
    sqldb_result_free(&result);
    // The freed list is left empty, its head pointing to itself.
    EXPECT_EQ(result.next, &result);

    // A second add replaces the row: the title is gone.
    ASSERT_EQ(cpl_sqldb_add(db, UUID), 0);
    EXPECT_EQ(sqlite(file, "SELECT count(*), ifnull(ContentTitleText, '-') FROM CompositionPlaylist;"), "1|-\n");

    // A failing statement keeps SQLite's code and message.
    EXPECT_EQ(sqldb_exec(db, "SELECT * FROM missing;", nullptr), -1);
    EXPECT_NE(db->rc, 0);
    EXPECT_NE(std::string(db->errmsg ? db->errmsg : "").find("missing"), std::string::npos);
    cpl_sqldb_close(db);

    // Opening again keeps the rows; a file that is not a database does not open.
    db = cpl_sqldb_open(file.c_str());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM CompositionPlaylist;"), "1\n");
    cpl_sqldb_close(db);
    const std::string junk = path("junk");
    // SQLite does not look at a file's content until it is first used, so the open has to run
    // something before it can turn this one down.
    std::ofstream(junk) << std::string(4096, 'j');
    EXPECT_EQ(cpl_sqldb_open(junk.c_str()), nullptr);
    EXPECT_EQ(cpl_sqldb_open(path("no/such/dir/cpl.db").c_str()), nullptr);
    EXPECT_EQ(sqldb_close(nullptr), 0);
}

}  // namespace
