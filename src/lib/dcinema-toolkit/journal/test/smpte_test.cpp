// The SMPTE security-log record model: every subtype converted from a complete fixture and
// refused without each required field, reading journal records back, and the exception
// tokens. The expected rows are written from the record model's tables.
#include <uuid/uuid.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "journal/smpte.h"
#include "journal_test_support.h"

using namespace ldbtest;
using namespace ldbtest::model;

namespace {

// Checks conversion between SMPTE records and journal records, with every outcome reduced to one
// line of text that can be compared. rows() holds a complete fixture, its breaking steps and the
// expected line for each convertible subtype, while journalRecord() builds input for the opposite
// direction. Both directions end in convert(), which serializes a record and summarises the first
// journal record, or gives "refused". The tests own the records and lists they create and free
// them through the model's own calls, so those calls are exercised too.
std::string convert(const SMPTE_RECORD *record)
{
    LDB_RECORD_LIST *list = nullptr;
    const int rc = SMPTE_RECORD_serialize(record, &list);
    std::string s = "refused";
    if (rc == 0)
        s = summary(LDB_RECORD_LIST_first(list));
    else
        EXPECT_EQ(LDB_RECORD_LIST_first(list), list);
    // The list is deleted after a refusal as well, because serializing hands one back in both
    // cases.
    LDB_RECORD_LIST_delete(list);
    return s;
}

// Builds one table row by pasting the name onto SMPTE_, which yields the structure type, its init
// and free functions and the label. The variable arguments are the fill step, the list of breaking
// steps and the expected text. They have to be variadic because braces do not shield commas from
// the preprocessor. The closing lambda passes the embedded record header to convert().
#define ROW(name, ...)                                                                                \
    row<SMPTE_##name>(#name, SMPTE_##name##_init, SMPTE_##name##_free, __VA_ARGS__,                        \
                       [](SMPTE_##name *r) { return convert(&r->record); })

// Appends one device to the array, growing it by a single pointer. The first call relies on init
// having left a null array and a zero count, since realloc of null then acts as malloc.
void addDownstream(SMPTE_FrameSequencePlayed *r, const char *text)
{
    r->DownstreamDevice = static_cast<char **>(realloc(r->DownstreamDevice, sizeof(char *) * (r->DownstreamDeviceCount + 1)));
    r->DownstreamDevice[r->DownstreamDeviceCount++] = S(text);
}

// Each row's breaking steps either drop a required string or set a value the model refuses, such
// as MarkKind 2 or a TimeOffset of 0. An empty list means that nothing is required: CPLEnd fills
// in nothing and still converts, with the nil UUID in place of its CompositionID. Optional strings
// such as SignerID in CPLCheck have no breaking step. The expected text also fixes the order of
// the properties.
std::vector<Row> rows()
{
    const std::string a = u(A), b = u(B), c = u(C), nil = u("00000000-0000-0000-0000-000000000000");
    // The five Security/ASM subtypes carry the same single property, so their expected lines
    // differ only in the subtype name.
    auto link = [](const char *name) { return std::string("Security/ASM/") + name + " Information - - [DeviceConnectedID base64Binary ZGV2]"; };
    return {
        ROW(FrameSequencePlayed,
            [](auto *r) {
                U(r->CompositionID, A);
                U(r->KeyDeliveryMessageID, B);
                r->MarkKind = SMPTE_MARK_IMAGE;
                U(r->TrackFileID, C);
                r->FirstFrame = 0;
                r->LastFrame = 1439;
                r->Mark = 1;
                r->AuthId = S("op");
                addDownstream(r, "cHJvag==");
                addDownstream(r, "c2Vjb25k");
            },
            {[](auto *r) { drop(&r->AuthId); }, [](auto *r) { r->MarkKind = 2; }},
            "Security/Playout/FrameSequencePlayed Information - " + a + " [CompositionID UUIDType " + a +
                "] [KeyDeliveryMessageID UUIDType " + b + "] [TrackFileID UUIDType " + c +
                "] [FirstFrame integer 0] [LastFrame integer 1439] [ImageMark boolean true]"
                " [DownstreamDevice base64Binary cHJvag==] [DownstreamDevice base64Binary c2Vjb25k] [AuthId string op]"),
        ROW(CPLStart, [](auto *r) { U(r->CompositionID, A); }, {},
            "Security/Playout/CPLStart Information - " + a + " [CompositionID UUIDType " + a + "]"),
        ROW(CPLEnd, [](auto *) {}, {}, "Security/Playout/CPLEnd Information - " + nil + " [CompositionID UUIDType " + nil + "]"),
        ROW(PlayoutComplete, [](auto *r) { U(r->CompositionID, A); r->AuthId = S("op"); }, {},
            "Security/Playout/PlayoutComplete Information - " + a + " [CompositionID UUIDType " + a + "] [AuthId string op]"),
        ROW(CPLCheck, [](auto *r) { U(r->CompositionID, A); r->SignerID = S("c2ln"); }, {},
            "Security/Validation/CPLCheck Information - " + a + " [CompositionID UUIDType " + a + "] [SignerID base64Binary c2ln]"),
        ROW(KDMKeysReceived, [](auto *r) { U(r->CompositionID, A); U(r->KeyDeliveryMessageID, B); r->SignerID = S("c2ln"); }, {},
            "Security/Key/KDMKeysReceived Information - " + b + " [CompositionID UUIDType " + a +
                "] [KeyDeliveryMessageID UUIDType " + b + "] [SignerID base64Binary c2ln]"),
        ROW(KDMDeleted, [](auto *r) { U(r->CompositionID, A); U(r->KeyDeliveryMessageID, B); }, {},
            "Security/Key/KDMDeleted Information - " + b + " [CompositionID UUIDType " + a + "] [KeyDeliveryMessageID UUIDType " + b + "]"),
        ROW(LinkOpened, [](auto *r) { r->DeviceConnectedID = S("ZGV2"); }, {[](auto *r) { drop(&r->DeviceConnectedID); }}, link("LinkOpened")),
        ROW(LinkClosed, [](auto *r) { r->DeviceConnectedID = S("ZGV2"); }, {[](auto *r) { drop(&r->DeviceConnectedID); }}, link("LinkClosed")),
        ROW(LinkException, [](auto *r) { r->DeviceConnectedID = S("ZGV2"); }, {[](auto *r) { drop(&r->DeviceConnectedID); }},
            link("LinkException")),
        ROW(LogTransfer, [](auto *r) { r->DeviceConnectedID = S("ZGV2"); }, {[](auto *r) { drop(&r->DeviceConnectedID); }}, link("LogTransfer")),
        ROW(KeyTransfer, [](auto *r) { r->DeviceConnectedID = S("ZGV2"); }, {[](auto *r) { drop(&r->DeviceConnectedID); }}, link("KeyTransfer")),
        ROW(SPBOpen, [](auto *r) { r->AuthId = S("op"); }, {[](auto *r) { drop(&r->AuthId); }},
            "Security/Operations/SPBOpen Information - - [AuthId string op]"),
        ROW(SPBClose, [](auto *r) { r->AuthId = S("op"); }, {[](auto *r) { drop(&r->AuthId); }},
            "Security/Operations/SPBClose Information - - [AuthId string op]"),
        ROW(SPBShutdown, [](auto *) {}, {}, "Security/Operations/SPBShutdown Information - -"),
        ROW(SPBStartup, [](auto *) {}, {}, "Security/Operations/SPBStartup Information - -"),
        ROW(SPBClockAdjust, [](auto *r) { r->AuthId = S("op"); r->TimeOffset = -300; },
            {[](auto *r) { drop(&r->AuthId); }, [](auto *r) { r->TimeOffset = 0; }},
            "Security/Operations/SPBClockAdjust Information - - [AuthId string op] [TimeOffset integer -300]"),
        ROW(SPBSoftware, [](auto *r) { r->AuthId = S("op"); r->SignerID = S("c2ln"); r->SoftwareVersion = S("1.0"); },
            {[](auto *r) { drop(&r->AuthId); }, [](auto *r) { drop(&r->SignerID); }, [](auto *r) { drop(&r->SoftwareVersion); }},
            "Security/Operations/SPBSoftware Information - - [AuthId string op] [SignerID base64Binary c2ln] [SoftwareVersion string 1.0]"),
        ROW(SPBSecurityAlert, [](auto *) {}, {}, "Security/Operations/SPBSecurityAlert Information - -"),
    };
}

// A journal record of the SMPTE journal with the given names and properties.
LDB_RECORD_LIST *journalRecord(const char *cls, const char *type, const char *subtype,
                               const std::vector<std::pair<const char *, const char *>> &properties)
{
    // Builds a standalone record, which the caller releases with LDB_RECORD_delete.
    LDB_RECORD_LIST *r = LDB_RECORD_LIST_create(nullptr);
    // The reading test looks for this time and the device id below in the record it gets back.
    r->timestamp = 77;
    r->event_class = LDB_TYPE_T_create(cls);
    r->event_type = LDB_TYPE_T_create(type);
    r->event_subtype = LDB_TYPE_T_create(subtype);
    r->priority = LDB_TYPE_T_create("Information");
    r->device_source_id = S("dev");
    // Every value is stored as a plain string, even numbers and booleans, so the reader has to
    // parse them from text.
    for (const auto &p : properties)
        LDB_PROPERTY_LIST_create_ex(r->properties, p.first, &LDB_TYPE_T_xsi_string, p.second);
    return r;
}

}  // namespace

TEST(SmpteRecord, EverySubtypeConvertsAndRefusesWithoutItsRequiredFields)
{
    const std::vector<Row> table = rows();
    // A row lost from the table would otherwise go unnoticed, as the loop checks only what it
    // finds.
    ASSERT_EQ(table.size(), 19u);
    for (const Row &r : table) {
        // Index -1 runs the complete fixture, and an index from 0 up applies that one breaking
        // step.
        EXPECT_EQ(r.run(-1), r.expected) << r.what;
        for (size_t d = 0; d < r.required; ++d)
            EXPECT_EQ(r.run(int(d)), "refused") << r.what << " without required field " << d;
    }
    // SPBMarriage and SPBDivorce have no structure and never convert; nor do unknown codes.
    for (uint32_t code : {15u, 16u, 0u, 22u}) {
        // Only the header exists here, with no subtype fields behind it, so the refusal has to
        // come from the code alone.
        SMPTE_RECORD bare;
        SMPTE_RECORD_init(&bare, code);
        EXPECT_EQ(convert(&bare), "refused") << code;
        SMPTE_RECORD_free(&bare);
    }
}

// Exceptions turn the priority from Information into Error and are written ahead of the subtype's
// own properties, in the order they were added. Text follows the token after a colon, and null
// text leaves the token alone.
TEST(SmpteRecord, ExceptionsAndMarks)
{
    SMPTE_FrameSequencePlayed r;
    SMPTE_FrameSequencePlayed_init(&r);
    // AuthId is required, so without it the record would be refused before any exception could be
    // seen.
    r.AuthId = S("op");
    // The mark kind selects the property name, here AudioMark. Mark itself is not set, so the
    // expected value is false.
    r.MarkKind = SMPTE_MARK_AUDIO;
    SMPTE_RECORD_EXCEPTION_create(&r.record, SMPTE_EXCEPTION_KDMFormatError, "bad signature");
    SMPTE_RECORD_EXCEPTION_create(&r.record, SMPTE_EXCEPTION_TLSError, nullptr);
    const std::string nil = u("00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(convert(&r.record), "Security/Playout/FrameSequencePlayed Error - " + nil +
                                      " [Exception string KDMFormatError:bad signature] [Exception string TLSError]"
                                      " [CompositionID UUIDType " + nil + "] [KeyDeliveryMessageID UUIDType " + nil +
                                      "] [TrackFileID UUIDType " + nil +
                                      "] [FirstFrame integer 0] [LastFrame integer 0] [AudioMark boolean false] [AuthId string op]");
    SMPTE_FrameSequencePlayed_free(&r);

    EXPECT_EQ(SMPTE_RECORD_EXCEPTION_TYPE_to_parse("KDMFormatError"), 0x20u);
    EXPECT_STREQ(SMPTE_RECORD_EXCEPTION_TYPE_to_string(0x200000), "AdjustmentRangeError");
    // Both lookups below miss, and their messages are compared as one text, so their order
    // matters. The first miss shows that tokens are case sensitive, the second that a code naming
    // no token gives null.
    testing::internal::CaptureStderr();
    EXPECT_EQ(SMPTE_RECORD_EXCEPTION_TYPE_to_parse("kdmformaterror"), SMPTE_EXCEPTION_UnknownError);
    EXPECT_EQ(SMPTE_RECORD_EXCEPTION_TYPE_to_string(0x3), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BUG: Unexpected value (_exception:= \"kdmformaterror\")\n"
                                                      "BUG: Unexpected value (_exception:= 00000003)\n");
}

// Distinguishes three outcomes. "none" means the reader returned null, "refused" means it read the
// record but convert() could not write it again, and other text is the record after a full round
// trip.
TEST(SmpteRecord, ReadingJournalRecordsBack)
{
    // The cases keep pointers into this string, so it has to outlive them.
    const std::string a = u(A);
    // Some rows differ in one detail only. A bare UUID is rejected, but the prefix followed by
    // nonsense reads as the nil UUID. A repeated AuthId keeps the last value. "TRUE" is accepted
    // and written back as true, while "yes" is not a boolean. The frame 4294967296 is 2^32, one
    // more than 32 unsigned bits can hold. An unknown property spoils CPLStart but not SPBStartup.
    const struct {
        const char *what;
        const char *cls, *type, *subtype;
        std::vector<std::pair<const char *, const char *>> properties;
        std::string expected;  // the record converted again, or "none"
    } cases[] = {
        {"frame sequence", "Security", "Playout", "FrameSequencePlayed",
         {{"CompositionID", a.c_str()}, {"FirstFrame", "10"}, {"LastFrame", "20"}, {"AudioMark", "TRUE"},
          {"DownstreamDevice", "eA=="}, {"AuthId", "first"}, {"AuthId", "second"}, {"Exception", "KDMFormatError:bad signature"}},
         "Security/Playout/FrameSequencePlayed Error - " + a + " [Exception string KDMFormatError:bad signature]"
         " [CompositionID UUIDType " + a + "] [KeyDeliveryMessageID UUIDType " + u("00000000-0000-0000-0000-000000000000") +
         "] [TrackFileID UUIDType " + u("00000000-0000-0000-0000-000000000000") +
         "] [FirstFrame integer 10] [LastFrame integer 20] [AudioMark boolean true] [DownstreamDevice base64Binary eA==]"
         " [AuthId string second]"},
        {"class in lower case", "security", "Playout", "CPLStart", {}, "none"},
        {"subtype of another type", "Security", "Key", "CPLStart", {}, "none"},
        {"marriage", "Security", "Operations", "SPBMarriage", {}, "none"},
        {"extra property", "Security", "Playout", "CPLStart", {{"CompositionID", a.c_str()}, {"Comment", "x"}}, "none"},
        {"bare UUID", "Security", "Playout", "CPLStart", {{"CompositionID", A}}, "none"},
        {"no UUID after the prefix", "Security", "Playout", "CPLStart", {{"CompositionID", "urn:uuid:nothing"}},
         "Security/Playout/CPLStart Information - " + u("00000000-0000-0000-0000-000000000000") + " [CompositionID UUIDType " +
             u("00000000-0000-0000-0000-000000000000") + "]"},
        {"frame out of range", "Security", "Playout", "FrameSequencePlayed", {{"FirstFrame", "4294967296"}}, "none"},
        {"time offset out of range", "Security", "Operations", "SPBClockAdjust", {{"TimeOffset", "99999999999999999999"}}, "none"},
        {"bad mark", "Security", "Playout", "FrameSequencePlayed", {{"ImageMark", "yes"}}, "none"},
        {"time offset", "Security", "Operations", "SPBClockAdjust", {{"AuthId", "op"}, {"TimeOffset", "-300"}},
         "Security/Operations/SPBClockAdjust Information - - [AuthId string op] [TimeOffset integer -300]"},
        {"startup ignores properties", "Security", "Operations", "SPBStartup", {{"Anything", "x"}},
         "Security/Operations/SPBStartup Information - -"},
        {"link without its field reads but does not convert", "Security", "ASM", "LinkOpened", {}, "refused"},
    };
    for (const auto &c : cases) {
        LDB_RECORD_LIST *journal = journalRecord(c.cls, c.type, c.subtype, c.properties);
        // The caller supplies the storage, large enough for any subtype, and the reader
        // initialises it.
        SMPTE_RECORD_ANY any;
        SMPTE_RECORD *r = SMPTE_RECORD_deserialize(&any.record, journal);
        if (!r) {
            // Reaching this with another expected text fails and shows that text. The other branch
            // catches the reverse, since convert() never returns "none".
            EXPECT_EQ("none", c.expected) << c.what;
        } else {
            EXPECT_EQ(r->timestamp, 77) << c.what;
            EXPECT_STREQ(r->device_source_id, "dev") << c.what;
            EXPECT_EQ(convert(r), c.expected) << c.what;
            // Frees by the subtype stored in the record, as the static type here is only the
            // header.
            SMPTE_RECORD_free_type(r);
        }
        LDB_RECORD_delete(journal);
    }
    // An unknown exception token becomes UnknownError with the BUG text.
    LDB_RECORD_LIST *journal = journalRecord("Security", "Operations", "SPBStartup", {{"exception", "Nope:x"}});
    SMPTE_RECORD_ANY any;
    // Capturing has to start before the read, because the message is printed while the exception
    // is parsed.
    testing::internal::CaptureStderr();
    ASSERT_NE(SMPTE_RECORD_deserialize(&any.record, journal), nullptr);
    // Only the part before the colon is reported as the token. The rest survives as the
    // exception's text, checked below.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BUG: Unexpected value (_exception:= \"Nope\")\n");
    // The list links point at bare links, so the cast relies on the link being the first member of
    // the exception. The property was spelled "exception" here and "Exception" in the table, and
    // both are read.
    auto *e = reinterpret_cast<SMPTE_RECORD_EXCEPTION *>(any.record.exceptions.next);
    EXPECT_EQ(e->code, SMPTE_EXCEPTION_UnknownError);
    EXPECT_STREQ(e->text, "x");
    SMPTE_RECORD_free_type(&any.record);
    LDB_RECORD_delete(journal);

    // A record read from a journal whose name ids name no entry lacks that name: it is no
    // record this model reads.
    for (int missing = 0; missing < 3; ++missing) {
        LDB_RECORD_LIST *j = journalRecord("Security", "Playout", "CPLStart", {});
        // Holds the addresses of the three name pointers, so that each pass can clear one in the
        // record itself.
        LDB_TYPE_T **names[] = {&j->event_class, &j->event_type, &j->event_subtype};
        // The pointer is also set to null afterwards, otherwise LDB_RECORD_delete would meet a
        // name that is already freed.
        LDB_TYPE_T_delete(*names[missing]);
        *names[missing] = nullptr;
        EXPECT_EQ(SMPTE_RECORD_deserialize(&any.record, j), nullptr) << missing;
        LDB_RECORD_delete(j);
    }
}

// Covers the calls that choose init and free by subtype code, for a code without a structure and
// for one with owned strings.
TEST(SmpteRecord, InitAndFreeByType)
{
    SMPTE_RECORD_ANY any;
    // Fills the storage with a recognisable pattern, so that a field init leaves alone can be told
    // from one it sets to zero.
    std::memset(&any, 0x5a, sizeof any);
    SMPTE_RECORD_init_type(&any.record, 15);
    EXPECT_EQ(any.record.subtype, 15u);
    EXPECT_EQ(any.record.timestamp, int64_t(0x5a5a5a5a5a5a5a5a));  // nothing else initialised
    SMPTE_RECORD_free_type(&any.record);                           // and nothing freed
    // The same storage is initialised again while it still holds the pattern, so the null AuthId
    // below can only come from init.
    SMPTE_RECORD_init_type(&any.record, SMPTE_SUBTYPE_SPBSoftware);
    EXPECT_EQ(any.SPBSoftware.AuthId, nullptr);
    any.SPBSoftware.AuthId = S("op");
    SMPTE_RECORD_free_type(&any.record);
    // Free also resets the pointer, so no stale address stays in the record.
    EXPECT_EQ(any.SPBSoftware.AuthId, nullptr);
}
