// The maker's record model: every subtype converted from a complete fixture, each required
// field left out, and the rules of priorities, error codes, exceptions and keywords. The
// expected rows are written from the record model's tables.
#include <uuid/uuid.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "journal/quorin.h"
#include "journal_test_support.h"

using namespace ldbtest;
using namespace ldbtest::model;

namespace {

// Converts a record; returns its summary, or "refused" (checking that the list is empty).
std::string convert(const QUORIN_RECORD *record)
{
    // Starting from null makes the conversion create the list; given an existing list it would
    // append to it.
    LDB_RECORD_LIST *list = nullptr;
    const int rc = QUORIN_RECORD_serialize(record, &list);
    std::string s;
    if (rc == 0) {
        s = summary(LDB_RECORD_LIST_first(list));
        // In the circular list the successor of a sole record is the head, so this checks that
        // exactly one record was made.
        EXPECT_EQ(LDB_RECORD_LIST_next(LDB_RECORD_LIST_first(list)), list);
    } else {
        s = "refused";
        EXPECT_EQ(rc, -1);
        // A refused conversion still leaves a list behind, with its head as its own first element.
        // That is why the deletion below serves both outcomes.
        EXPECT_EQ(LDB_RECORD_LIST_first(list), list);
    }
    LDB_RECORD_LIST_delete(list);
    return s;
}

// Pastes the subtype's name into its structure type and its init and free functions. The variable
// arguments carry the filling function, the list of functions that each remove one required field,
// and the expected summary. They must be variadic because the preprocessor splits the braced list
// at its commas, and __VA_ARGS__ puts it together again.
#define ROW(name, ...)                                                                                \
    row<QUORIN_##name>(#name, QUORIN_##name##_init, QUORIN_##name##_free, __VA_ARGS__,                        \
                       [](QUORIN_##name *r) { return convert(&r->record); })

std::vector<Row> rows()
{
    // The expected summaries read class/type/subtype, priority, error code and context id, then
    // one bracket with name, type and value for each property. A dash stands for a missing error
    // code or context id. These three texts are the URN forms of the ids that the filling
    // functions set.
    const std::string a = u(A), b = u(B), c = u(C);
    return {
        ROW(SPLStart, [](auto *r) { U(r->ShowPlaylistID, A); r->Duration = 90; r->ShowTitleText = S("Show"); }, {},
            "Performance/Playout/SPLStart Information - " + a + " [ShowPlaylistID UUIDType " + a +
                "] [Duration integer 90] [ShowTitleText string Show]"),
        ROW(SPLEnd, [](auto *r) { U(r->ShowPlaylistID, A); r->Duration = -1; }, {[](auto *r) { uuid_clear(r->ShowPlaylistID); }},
            "Performance/Playout/SPLEnd Information - " + a + " [ShowPlaylistID UUIDType " + a + "] [Duration integer -1]"),
        ROW(CPLCheck,
            [](auto *r) {
                // Also the context id of the record, which is why the same text is expected twice.
                U(r->CompositionID, A);
                QUORIN_UUID x;
                U(x, B);
                // The value is taken over at the call, so x can be filled again for the second
                // asset. The expected text has B before C, the order of creation.
                QUORIN_CPLCheck_ASSET_create(r, x);
                U(x, C);
                QUORIN_CPLCheck_ASSET_create(r, x);
            },
            {[](auto *r) { uuid_clear(r->CompositionID); }},
            "Performance/Playout/CPLCheck Information - " + a + " [CompositionID UUIDType " + a + "] [AssetID UUIDType " + b +
                "] [AssetID UUIDType " + c + "]"),
        ROW(CPLStart, [](auto *r) { U(r->CompositionID, A); r->ContentTitleText = S("Title"); r->ContentKind = S("feature"); },
            {[](auto *r) { uuid_clear(r->CompositionID); }, [](auto *r) { drop(&r->ContentTitleText); },
             [](auto *r) { drop(&r->ContentKind); }},
            "Performance/Playout/CPLStart Information - " + a + " [CompositionID UUIDType " + a +
                "] [ContentTitleText string Title] [ContentKind string feature]"),
        ROW(CPLSequencePlayed,
            [](auto *r) {
                U(r->CompositionID, A);
                // Numerator and denominator are two fields but one property, written as "24 1".
                // Each alone is required: either one at uint32_t(-1) has the record refused.
                r->EditRateNumerator = 24;
                r->EditRateDenominator = 1;
                // Frame 0 is a real value and must be written; the mark for a missing frame is -1,
                // as the removing functions below use it.
                r->FirstFrame = 0;
                r->LastFrame = 1439;
            },
            {[](auto *r) { uuid_clear(r->CompositionID); }, [](auto *r) { r->EditRateNumerator = uint32_t(-1); },
             [](auto *r) { r->EditRateDenominator = uint32_t(-1); }, [](auto *r) { r->FirstFrame = -1; },
             [](auto *r) { r->LastFrame = -1; }},
            "Performance/Playout/CPLSequencePlayed Information - " + a + " [CompositionID UUIDType " + a +
                "] [EditRate RationalType 24 1] [FirstFrame integer 0] [LastFrame integer 1439]"),
        ROW(CPLEnd,
            [](auto *r) {
                // This row fills the optional fields too, so it fixes their order and types. The
                // edge cases further down show which of them disappear when unset.
                U(r->CompositionID, A);
                r->ContentTitleText = S("Title");
                r->ContentKind = S("feature");
                r->EditRateNumerator = 24;
                r->EditRateDenominator = 1;
                r->Duration = 1440;
                // A second id in the record does not change the context id, which stays the
                // CompositionID.
                U(r->KeyDeliveryMessageID, B);
                r->KeyDeliveryMessageIssuer = S("issuer");
                r->DecoderCrash = 2;
                r->FrameUnderflow = 3;
                // Given as a number but written as a boolean, so 1 becomes "true".
                r->Stereoscopic = 1;
                r->StereoscopicLicense = S("lic");
            },
            {[](auto *r) { uuid_clear(r->CompositionID); }, [](auto *r) { drop(&r->ContentTitleText); },
             [](auto *r) { drop(&r->ContentKind); }},
            "Performance/Playout/CPLEnd Information - " + a + " [CompositionID UUIDType " + a +
                "] [ContentTitleText string Title] [ContentKind string feature] [EditRate RationalType 24 1]"
                " [Duration integer 1440] [KeyDeliveryMessageID UUIDType " + b +
                "] [KeyDeliveryMessageIssuer UUIDType issuer] [DecoderCrash integer 2] [FrameUnderflow integer 3]"
                " [Stereoscopic boolean true] [StereoscopicLicense string lic]"),
        ROW(ScheduleStart, [](auto *r) { U(r->ShowPlaylistID, A); U(r->ScheduleID, B); },
            {[](auto *r) { uuid_clear(r->ShowPlaylistID); }, [](auto *r) { uuid_clear(r->ScheduleID); }},
            "Performance/Playout/ScheduleStart Information - " + a + " [ShowPlaylistID UUIDType " + a +
                "] [ScheduleID UUIDType " + b + "]"),
        ROW(ScheduleMode, [](auto *r) { r->AuthId = S("op"); r->Mode = 1; }, {[](auto *r) { drop(&r->AuthId); }},
            "Performance/Playout/ScheduleMode Information - - [AuthId string op] [Mode string enabled]"),
        ROW(MacroComplete, [](auto *r) { r->MacroName = S("m"); U(r->ShowPlaylistID, A); r->ShowTitleText = S("Show"); },
            {[](auto *r) { drop(&r->MacroName); }},
            "Performance/Playout/MacroComplete Information - " + a + " [MacroName string m] [ShowPlaylistID UUIDType " + a +
                "] [ShowTitleText string Show]"),
        ROW(ProjectorStatus,
            [](auto *r) {
                // The text is expected unchanged under the type base64Binary, so the caller has to
                // supply it already encoded.
                r->DeviceConnectedID = S("cHJvag==");
                // The order of assignment does not matter: the expected text puts the playlist
                // first, then the dowser and the lamp last.
                r->LampStatus = S("on");
                r->DowserStatus = S("open");
                U(r->ShowPlaylistID, A);
            },
            {[](auto *r) { drop(&r->DeviceConnectedID); }},
            "Performance/Playout/ProjectorStatus Information - " + a + " [DeviceConnectedID base64Binary cHJvag==]"
                " [ShowPlaylistID UUIDType " + a + "] [DowserStatus string open] [LampStatus string on]"),
        ROW(PlayoutAlert,
            [](auto *r) {
                r->Initiator = S("ui");
                // Both a playlist and a composition are set, and the context id is expected to be
                // the composition, B, not the playlist. The playlist still appears as a property,
                // after the composition and the key message.
                U(r->ShowPlaylistID, A);
                U(r->CompositionID, B);
                U(r->KeyDeliveryMessageID, C);
                r->Description = S("d");
            },
            {[](auto *r) { drop(&r->Initiator); }},
            "Performance/Playout/PlayoutAlert Information DCP-I000010 " + b + " [Initiator string ui] [CompositionID UUIDType " +
                b + "] [KeyDeliveryMessageID UUIDType " + c + "] [ShowPlaylistID UUIDType " + a + "] [Description string d]"),
        ROW(PlayoutLog,
            [](auto *r) { r->Initiator = S("ui"); U(r->ShowPlaylistID, A); U(r->CompositionID, B); r->Description = S("d"); },
            {[](auto *r) { drop(&r->Initiator); }, [](auto *r) { drop(&r->Description); }},
            "Performance/Playout/PlayoutLog Information - " + b + " [Initiator string ui] [CompositionID UUIDType " + b +
                "] [ShowPlaylistID UUIDType " + a + "] [Description string d]"),
        ROW(AssetIngested, [](auto *r) { U(r->AssetID, A); r->AssetType = S("cpl"); },
            {[](auto *r) { uuid_clear(r->AssetID); }, [](auto *r) { drop(&r->AssetType); }},
            "Management/Content/AssetIngested Information - " + a + " [AssetID UUIDType " + a + "] [AssetType string cpl]"),
        ROW(AssetRemoved, [](auto *r) { U(r->AssetID, A); r->AssetType = S("cpl"); },
            {[](auto *r) { uuid_clear(r->AssetID); }, [](auto *r) { drop(&r->AssetType); }},
            "Management/Content/AssetRemoved Information - " + a + " [AssetID UUIDType " + a + "] [AssetType string cpl]"),
        ROW(ZVPKDMRetrieved, [](auto *r) { U(r->KeyDeliveryMessageID, A); U(r->CompositionID, B); },
            {[](auto *r) { uuid_clear(r->KeyDeliveryMessageID); }, [](auto *r) { uuid_clear(r->CompositionID); }},
            "Management/Content/ZVPKDMRetrieved Information - " + a + " [KeyDeliveryMessageID UUIDType " + a +
                "] [CompositionID UUIDType " + b + "]"),
        ROW(SystemPowerUp, [](auto *) {}, {}, "Maintenance/System/SystemPowerUp Information - -"),
        ROW(SystemPowerDown, [](auto *) {}, {}, "Maintenance/System/SystemPowerDown Information - -"),
        ROW(SystemReboot, [](auto *) {}, {}, "Maintenance/System/SystemReboot Information - -"),
        ROW(RAIDMaintenance,
            [](auto *r) { r->AuthId = S("op"); r->Operation = S("rebuild"); r->OSDeviceName = S("md0"); r->LogicalName = S("raid"); },
            {[](auto *r) { drop(&r->AuthId); }, [](auto *r) { drop(&r->Operation); }},
            "Maintenance/System/RAIDMaintenance Information DCP-I020216 - [AuthId string op] [Operation string rebuild]"
            " [OSDeviceName string md0] [LogicalName string raid]"),
        ROW(SessionOpened, [](auto *r) { r->AuthId = S("op"); }, {[](auto *r) { drop(&r->AuthId); }},
            "Maintenance/Security/SessionOpened Information - - [AuthId string op]"),
        ROW(SessionClosed, [](auto *r) { r->AuthId = S("op"); }, {[](auto *r) { drop(&r->AuthId); }},
            "Maintenance/Security/SessionClosed Information - - [AuthId string op]"),
        ROW(TimeAdjust, [](auto *r) { r->AuthId = S("op"); r->TimeAdjust = -30; }, {[](auto *r) { drop(&r->AuthId); }},
            "Maintenance/Security/TimeAdjust Information - - [AuthId string op] [TimeAdjust integer -30]"),
        ROW(SoftwareUpdate,
            [](auto *r) {
                // The first three texts are required, each with its own removing function below.
                // Tag, Version, Description and Log are optional.
                r->AuthId = S("op");
                r->SignerID = S("c2lnbg==");
                r->PackageFilename = S("pkg");
                r->Tag = S("t");
                r->Version = S("1.2");
                r->Description = S("d");
                r->Log = S("l");
            },
            {[](auto *r) { drop(&r->AuthId); }, [](auto *r) { drop(&r->SignerID); }, [](auto *r) { drop(&r->PackageFilename); }},
            "Maintenance/Application/SoftwareUpdate Information DCP-I020420 - [AuthId string op] [SignerID base64Binary c2lnbg==]"
            " [PackageFilename string pkg] [Tag string t] [Version string 1.2] [Description string d] [Log string l]"),
        ROW(FirmwareUpdate, [](auto *r) { r->AuthId = S("op"); r->SignerID = S("c2lnbg=="); r->FirmwareVersion = S("fw1"); },
            {[](auto *r) { drop(&r->AuthId); }, [](auto *r) { drop(&r->SignerID); }, [](auto *r) { drop(&r->FirmwareVersion); }},
            "Maintenance/Application/FirmwareUpdate Information DCP-I020421 - [AuthId string op] [SignerID base64Binary c2lnbg==]"
            " [FirmwareVersion string fw1]"),
        ROW(OperatorMaintenance, [](auto *r) { r->AuthId = S("op"); r->Subject = S("s"); r->Description = S("d"); },
            {[](auto *r) { drop(&r->AuthId); }, [](auto *r) { drop(&r->Subject); }},
            "Maintenance/Operational/OperatorMaintenance Information - - [AuthId string op] [Subject string s] [Description string d]"),
        ROW(HardDiskStatus,
            [](auto *r) {
                // The four texts are required; Capacity is not, and is written as 0 when nobody
                // sets it.
                r->OSDeviceName = S("sda");
                r->DeviceModel = S("m");
                r->SerialNumber = S("s");
                r->FirmwareVersion = S("f");
                r->Capacity = 1000;
                // Only the attributes that were set are written, with the prefix "SMART:". The
                // plain value 100 comes before the raw value 17 in the output although it is set
                // after it here.
                r->Raw_Spin_Up_Time = 17;
                r->Spin_Up_Time = 100;
            },
            {[](auto *r) { drop(&r->OSDeviceName); }, [](auto *r) { drop(&r->DeviceModel); },
             [](auto *r) { drop(&r->SerialNumber); }, [](auto *r) { drop(&r->FirmwareVersion); }},
            "Health/Health/HardDiskStatus Information DCP-I030623 - [OSDeviceName string sda] [DeviceModel string m]"
            " [SerialNumber string s] [FirmwareVersion string f] [Capacity integer 1000] [SMART:Spin_Up_Time integer 100]"
            " [SMART:Raw_Spin_Up_Time integer 17]"),
        ROW(RAIDStatus,
            [](auto *r) { r->OSDeviceName = S("md0"); r->Status = S("ok"); r->PreviousStatus = S("degraded"); r->LogicalName = S("raid"); },
            {[](auto *r) { drop(&r->OSDeviceName); }, [](auto *r) { drop(&r->Status); }},
            "Health/Health/RAIDStatus Information DCP-I030624 - [OSDeviceName string md0] [Status string ok]"
            " [PreviousStatus string degraded] [LogicalName string raid]"),
        ROW(MemoryStatus, [](auto *r) { r->Status = S("ok"); r->PreviousStatus = S("bad"); r->CorrectedErrors = 0; r->UncorrectedErrors = 2; },
            {[](auto *r) { drop(&r->Status); }},
            "Health/Health/MemoryStatus Information DCP-I030625 - [Status string ok] [PreviousStatus string bad]"
            " [CorrectedErrors integer 0] [UncorrectedErrors integer 2]"),
        ROW(SensorStatus,
            [](auto *r) { r->Sensor = S("temp"); r->Group = S("cpu"); r->Value = S("41.5"); r->Unit = S("C"); r->Threshold = S("n/a"); },
            {[](auto *r) { drop(&r->Sensor); }, [](auto *r) { drop(&r->Group); }, [](auto *r) { drop(&r->Value); }},
            "Health/Health/SensorStatus Information DCP-I030626 - [Sensor string temp] [Group string cpu] [Value double 41.5]"
            " [Unit string C] [Threshold string n/a]"),
        ROW(ProjectorSensorStatus,
            [](auto *r) {
                // Only Identifier and Sensor are required in this subtype, whereas SensorStatus
                // also insists on Group and Value.
                r->Identifier = S("p1");
                r->Sensor = S("lamp");
                r->Group = S("g");
                r->Value = S("7");
                r->Unit = S("h");
                // The numeric threshold is expected as a double, while the "n/a" in the
                // SensorStatus row is expected as a string.
                r->Threshold = S("9");
            },
            {[](auto *r) { drop(&r->Identifier); }, [](auto *r) { drop(&r->Sensor); }},
            "Health/Health/ProjectorSensorStatus Information - - [Identifier string p1] [Sensor string lamp] [Group string g]"
            " [Value double 7] [Unit string h] [Threshold double 9]"),
        ROW(RTCStatus, [](auto *r) { r->Status = S("ok"); }, {[](auto *r) { drop(&r->Status); }},
            "Health/Health/RTCStatus Information DCP-I020228 - [Status string ok]"),
        ROW(SecurityModuleNANDStatus, [](auto *r) { r->Status = S("ok"); }, {[](auto *r) { drop(&r->Status); }},
            "Health/Health/SecurityModuleNANDStatus Information DCP-I020229 - [Status string ok]"),
        ROW(MaintenanceStatus,
            [](auto *r) { r->Operation = S("o"); r->Group = S("g"); r->Last = S("l"); r->Error = S("e"); r->Warning = S("w"); },
            {[](auto *r) { drop(&r->Operation); }, [](auto *r) { drop(&r->Group); }, [](auto *r) { drop(&r->Last); }},
            "Health/Health/MaintenanceStatus Information DCP-I030630 - [Operation string o] [Group string g] [Last string l]"
            " [Error string e] [Warning string w]"),
        ROW(BackupStatus, [](auto *) {}, {}, "Health/Health/BackupStatus Information DCP-I030631 -"),
        ROW(SSDStatus, [](auto *r) { r->BadBlockCount = 5; }, {},
            "Health/Health/SSDStatus Information DCP-I030632 - [BadBlockCount integer 5]"),
        ROW(EventNotification,
            [](auto *r) {
                // This subtype brings its own class, type and subtype names, so the summary starts
                // with X/Y/Z instead of fixed names. The record owns the three references. A
                // removing function stores the result of the deletion back into the field, so that
                // the later release does not meet the old pointer.
                r->event_class = LDB_TYPE_T_create("X");
                r->event_type = LDB_TYPE_T_create("Y");
                r->event_subtype = LDB_TYPE_T_create("Z");
                // Severity 2 gives Warning. Initialisation leaves 0 in this subtype, which would
                // print a message and fall back to Information.
                r->record.severity = 2;
                r->Title = S("t");
                // Set before the description but written after it; the output follows the record
                // model's order.
                r->Data = S("da");
                r->Description = S("de");
            },
            {[](auto *r) { r->event_class = LDB_TYPE_T_delete(r->event_class); },
             [](auto *r) { r->event_type = LDB_TYPE_T_delete(r->event_type); },
             [](auto *r) { r->event_subtype = LDB_TYPE_T_delete(r->event_subtype); }, [](auto *r) { drop(&r->Title); }},
            "X/Y/Z Warning - - [Title string t] [Description string de] [Data string da]"),
        ROW(Debug, [](auto *r) { r->Process = S("p"); r->Description = S("d"); r->ProcessID = 42; },
            {[](auto *r) { drop(&r->Process); }, [](auto *r) { drop(&r->Description); }},
            "Debug/Application/Alert Information - - [Process string p] [Description string d] [ProcessID integer 42]"),
    };
}

}  // namespace

// Runs each row once complete and then once for each required field with just that field missing.
// A field that is no longer checked therefore shows up by its row and number.
TEST(QuorinRecord, EverySubtypeConvertsAndRefusesWithoutItsRequiredFields)
{
    LDB_RECORD_LIST_set_default_device_source_id("dev");
    const std::vector<Row> table = rows();
    // Guards the table itself: a row lost in an edit would otherwise go unnoticed, as the loop
    // would simply test fewer subtypes.
    ASSERT_EQ(table.size(), 37u);
    for (const Row &r : table) {
        // The argument -1 removes nothing, so this is the complete record.
        EXPECT_EQ(r.run(-1), r.expected) << r.what;
        // For CPLStart this runs with 0, 1 and 2, for its id, title and kind. Rows with an empty
        // list, such as SystemReboot, skip the loop.
        for (size_t d = 0; d < r.required; ++d)
            EXPECT_EQ(r.run(int(d)), "refused") << r.what << " without required field " << d;
    }
    // The default outlives this test, so it is cleared here. DeviceSourceIdAndTimestamp expects a
    // record without a device source id at its start.
    LDB_RECORD_LIST_set_default_device_source_id(nullptr);
}

// Follows one record through growing severity, then checks how exceptions are written and what
// happens to values out of range.
TEST(QuorinRecord, PrioritiesErrorCodesAndExceptions)
{
    QUORIN_HardDiskStatus disk;
    QUORIN_HardDiskStatus_init(&disk);
    disk.OSDeviceName = S("sda");
    disk.DeviceModel = S("m");
    disk.SerialNumber = S("s");
    disk.FirmwareVersion = S("f");
    // The part of the summary that stays the same while priority, code and exceptions change.
    // Capacity was never set and is still written, as 0.
    const std::string texts = " [OSDeviceName string sda] [DeviceModel string m] [SerialNumber string s]"
                              " [FirmwareVersion string f] [Capacity integer 0]";
    EXPECT_EQ(convert(&disk.record), "Health/Health/HardDiskStatus Information DCP-I030623 -" + texts);
    QUORIN_RECORD_EXCEPTION_create(&disk.record, QUORIN_EXCEPTION_GeneralError, nullptr);
    EXPECT_EQ(convert(&disk.record),
              "Health/Health/HardDiskStatus Error DCP-E030623 - [Exception string GeneralError]" + texts);
    // A code set by the caller is written as it stands, without letter or digits being put in.
    disk.record.errcode = S("X-1");
    // An explicit severity wins over the one that follows from the exceptions: the GeneralError is
    // still listed, but the priority is Critical.
    disk.record.severity = 4;
    EXPECT_EQ(convert(&disk.record), "Health/Health/HardDiskStatus Critical X-1 - [Exception string GeneralError]" + texts);
    QUORIN_HardDiskStatus_free(&disk);

    // This subtype has no error digits, so the code stays a dash even when the priority is Error.
    QUORIN_SystemPowerUp up;
    QUORIN_SystemPowerUp_init(&up);
    // The text follows the token after a colon; with a null text, as in the next call, the token
    // stands alone. InterruptedPlayback has severity 2 by itself, but together with RebuildAborted
    // the record is expected as Error.
    QUORIN_RECORD_EXCEPTION_create(&up.record, QUORIN_EXCEPTION_InterruptedPlayback, "reel 2");
    QUORIN_RECORD_EXCEPTION_create(&up.record, QUORIN_EXCEPTION_RebuildAborted, nullptr);
    EXPECT_EQ(QUORIN_RECORD_EXCEPTION_count(&up.record), 2);
    EXPECT_EQ(convert(&up.record), "Maintenance/System/SystemPowerUp Error - - [Exception string InterruptedPlayback:reel 2]"
                                   " [Exception string RebuildAborted]");
    // A severity out of range falls back (Error with exceptions); a code without token
    // is written as Unknown.
    up.record.severity = 9;
    // Added to the same record, so the two earlier exceptions are still expected in front of it.
    QUORIN_RECORD_EXCEPTION_create(&up.record, 77, "x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(convert(&up.record), "Maintenance/System/SystemPowerUp Error - - [Exception string InterruptedPlayback:reel 2]"
                                   " [Exception string RebuildAborted] [Exception string Unknown:x]");
    // The severity is reported before the exception, each as eight hexadecimal digits: 77 is
    // 0000004D. The exact match also shows that each bad value is reported once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BUG: Unexpected value (severity:= 00000009)\nBUG: Unexpected value (_exception:= 0000004D)\n");
    QUORIN_SystemPowerUp_free(&up);

    // An out-of-range severity on a subtype with error digits carries the fallback's letter.
    QUORIN_BackupStatus backup;
    QUORIN_BackupStatus_init(&backup);
    // One above the 4 that gave Critical for the disk, so this is the first value beyond the
    // range.
    backup.record.severity = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(convert(&backup.record), "Health/Health/BackupStatus Information DCP-I030631 -");
    // The text is not compared here, but the capture has to be ended: googletest allows only one
    // capture of stderr at a time.
    testing::internal::GetCapturedStderr();
    QUORIN_BackupStatus_free(&backup);
}

// The known tokens run from 1 to 14 as tested here, and 0 is the answer for a text that is not one
// of them.
TEST(QuorinRecord, ExceptionTokens)
{
    EXPECT_EQ(QUORIN_RECORD_EXCEPTION_TYPE_to_parse("GeneralError"), 1u);
    EXPECT_EQ(QUORIN_RECORD_EXCEPTION_TYPE_to_parse("RebuildAborted"), 14u);
    testing::internal::CaptureStderr();
    // Tokens are compared with case, so the lower-case spelling is unknown.
    EXPECT_EQ(QUORIN_RECORD_EXCEPTION_TYPE_to_parse("generalerror"), 0u);
    // 15 is the first number after RebuildAborted. It has no name, but it does have a severity,
    // the fallback 3, so a record with an unknown exception still gets a priority.
    EXPECT_EQ(QUORIN_RECORD_EXCEPTION_TYPE_to_string(15), nullptr);
    EXPECT_EQ(QUORIN_RECORD_EXCEPTION_TYPE_severity(15), 3u);
    // One message for each of the three failed lookups, in the order of the calls. A text is shown
    // in quotes, a number as eight hexadecimal digits, so 15 appears as 0000000F.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BUG: Unexpected value (_exception:= \"generalerror\")\n"
                                                      "BUG: Unexpected value (_exception:= 0000000F)\n"
                                                      "BUG: Unexpected value (type:= 0000000F)\n");
    EXPECT_STREQ(QUORIN_RECORD_EXCEPTION_TYPE_to_string(3), "InterruptedPlayback");
    EXPECT_EQ(QUORIN_RECORD_EXCEPTION_TYPE_severity(3), 2u);
}

// Counts the references to the names through conversion and release. A missing release would leave
// a count above 1, and one too many would free a name that is still in use.
TEST(QuorinRecord, EventNotificationKeepsItsNamesReferenceCounts)
{
    LDB_TYPE_T *names[3] = {LDB_TYPE_T_create("X"), LDB_TYPE_T_create("Y"), LDB_TYPE_T_create("Z")};
    QUORIN_EventNotification n;
    QUORIN_EventNotification_init(&n);
    // The extra reference belongs to n, which gives it back when it is freed. The count goes from
    // 1 to 2 here and must be 1 again at the end.
    n.event_class = LDB_TYPE_T_ref(names[0]);
    n.event_type = LDB_TYPE_T_ref(names[1]);
    n.event_subtype = LDB_TYPE_T_ref(names[2]);
    n.Title = S("t");
    // The severity was left at 0, so the conversion prints a message and uses Information.
    testing::internal::CaptureStderr();
    EXPECT_EQ(convert(&n.record), "X/Y/Z Information - - [Title string t]");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BUG: Unexpected value (severity:= 00000000)\n");
    QUORIN_EventNotification_free(&n);
    for (LDB_TYPE_T *name : names) {
        // Read before the deletion, which gives up the last reference; the name must not be
        // touched after that.
        EXPECT_EQ(name->refcount, 1);
        LDB_TYPE_T_delete(name);
    }
    // The priority names are shared static objects. The converted record took a reference to
    // Information, and deleting its list must have returned it.
    EXPECT_EQ(LDB_TYPE_T_priority_Information.refcount, 1);
}

// Each case builds a record with only a few fields set, to show which unset fields are left out,
// which are written with a zero, and which get the record refused.
TEST(QuorinRecord, FieldEdgeCases)
{
    const struct {
        const char *what;
        // Builds, converts and frees its own record, so the cases share nothing and can be
        // reordered.
        std::function<std::string()> run;
        std::string expected;
    } cases[] = {
        {"nil SPLStart", [] {
             // SPLStart has no required field, so even the nil id is accepted and is written both
             // as context id and as property, along with a duration of 0.
             QUORIN_SPLStart r;
             QUORIN_SPLStart_init(&r);
             const std::string s = convert(&r.record);
             QUORIN_SPLStart_free(&r);
             return s;
         }, "Performance/Playout/SPLStart Information - urn:uuid:00000000-0000-0000-0000-000000000000"
            " [ShowPlaylistID UUIDType urn:uuid:00000000-0000-0000-0000-000000000000] [Duration integer 0]"},
        {"CPLEnd counters", [] {
             // Edit rate and duration are written as "0 0" and 0 although nobody set them, whereas
             // the key message, its issuer, the crash counter and the licence are left out.
             QUORIN_CPLEnd r;
             QUORIN_CPLEnd_init(&r);
             U(r.CompositionID, A);
             r.ContentTitleText = S("T");
             r.ContentKind = S("K");
             // Set without DecoderCrash, to show that each counter is written or left out
             // independently of the other.
             r.FrameUnderflow = 3;
             r.Stereoscopic = 1;
             const std::string s = convert(&r.record);
             QUORIN_CPLEnd_free(&r);
             return s;
         }, "Performance/Playout/CPLEnd Information - " + u(A) + " [CompositionID UUIDType " + u(A) +
            "] [ContentTitleText string T] [ContentKind string K] [EditRate RationalType 0 0] [Duration integer 0]"
            " [FrameUnderflow integer 3] [Stereoscopic boolean true]"},
        {"HardDiskStatus one raw attribute", [] {
             QUORIN_HardDiskStatus r;
             QUORIN_HardDiskStatus_init(&r);
             r.OSDeviceName = S("a");
             r.DeviceModel = S("b");
             r.SerialNumber = S("c");
             r.FirmwareVersion = S("d");
             // A raw value of 0 counts as set and is written. The attributes left untouched do not
             // appear, so initialisation must mark them with something other than 0.
             r.Raw_Seek_Error_Rate = 0;
             const std::string s = convert(&r.record);
             QUORIN_HardDiskStatus_free(&r);
             return s;
         }, "Health/Health/HardDiskStatus Information DCP-I030623 - [OSDeviceName string a] [DeviceModel string b]"
            " [SerialNumber string c] [FirmwareVersion string d] [Capacity integer 0] [SMART:Raw_Seek_Error_Rate integer 0]"},
        {"MemoryStatus unset counters", [] {
             // Neither counter appears here, while the table's row writes a CorrectedErrors of 0.
             // The two states, unset and no errors, have to stay apart.
             QUORIN_MemoryStatus r;
             QUORIN_MemoryStatus_init(&r);
             r.Status = S("ok");
             const std::string s = convert(&r.record);
             QUORIN_MemoryStatus_free(&r);
             return s;
         }, "Health/Health/MemoryStatus Information DCP-I030625 - [Status string ok]"},
        {"Debug without process id", [] {
             // The process id is optional and is left out when unset, not written as a number.
             QUORIN_Debug r;
             QUORIN_Debug_init(&r);
             r.Process = S("p");
             r.Description = S("d");
             const std::string s = convert(&r.record);
             QUORIN_Debug_free(&r);
             return s;
         }, "Debug/Application/Alert Information - - [Process string p] [Description string d]"},
        {"CPLCheck without assets", [] {
             // The assets are not required: the record is accepted with just the composition id.
             QUORIN_CPLCheck r;
             QUORIN_CPLCheck_init(&r);
             U(r.CompositionID, A);
             const std::string s = convert(&r.record);
             QUORIN_CPLCheck_free(&r);
             return s;
         }, "Performance/Playout/CPLCheck Information - " + u(A) + " [CompositionID UUIDType " + u(A) + "]"},
        {"unknown subtype", [] {
             QUORIN_SystemReboot r;
             QUORIN_SystemReboot_init(&r);
             // 38 belongs to no subtype, so the conversion has to refuse the record even though
             // SystemReboot itself has no required fields.
             r.record.subtype = 38;
             const std::string s = convert(&r.record);
             // Put back so that the record is released with the subtype its initialisation gave
             // it.
             r.record.subtype = QUORIN_SUBTYPE_SystemReboot;
             QUORIN_SystemReboot_free(&r);
             return s;
         }, "refused"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.what;
}

// Checks where the device source id comes from: the record's own comes first, then the default,
// and without either it stays null. The three conversions go into the same list.
TEST(QuorinRecord, DeviceSourceIdAndTimestamp)
{
    QUORIN_SessionOpened r;
    QUORIN_SessionOpened_init(&r);
    r.AuthId = S("op");
    r.record.timestamp = 1234;
    LDB_RECORD_LIST *list = nullptr;
    // The list is null, so this call creates it. The later calls find it and append to it.
    ASSERT_EQ(QUORIN_RECORD_serialize(&r.record, &list), 0);
    EXPECT_EQ(LDB_RECORD_LIST_first(list)->device_source_id, nullptr);
    EXPECT_EQ(LDB_RECORD_LIST_first(list)->timestamp, 1234);
    LDB_RECORD_LIST_set_default_device_source_id("thread-default");
    // The record is unchanged; only the default set in between makes the second entry differ from
    // the first.
    ASSERT_EQ(QUORIN_RECORD_serialize(&r.record, &list), 0);
    EXPECT_STREQ(LDB_RECORD_LIST_next(LDB_RECORD_LIST_first(list))->device_source_id, "thread-default");
    r.record.device_source_id = S("own");
    ASSERT_EQ(QUORIN_RECORD_serialize(&r.record, &list), 0);
    // In the circular list the element before the head is the last one, here the third record. The
    // cast from the link to the record relies on the link being the first member of the structure.
    EXPECT_STREQ(reinterpret_cast<LDB_RECORD_LIST *>(list->list.prev)->device_source_id, "own");
    // Cleared so that the default does not reach the tests that run after this one.
    LDB_RECORD_LIST_set_default_device_source_id(nullptr);
    // Releases the three converted records; r keeps its own texts and is freed separately.
    LDB_RECORD_LIST_delete(list);
    QUORIN_SessionOpened_free(&r);
    // A released structure may be initialised again.
    QUORIN_SessionOpened_init(&r);
    // Initialising again must not leave the old pointer behind, or the second release would free
    // the same text twice.
    EXPECT_EQ(r.AuthId, nullptr);
    QUORIN_SessionOpened_free(&r);
}

// Records made at exit after the static destructors and the thread's own ran (the main
// thread's default device source id is freed before the atexit handlers run): they are
// made whole and name no device.
void serializeAtExit()
{
    // SystemPowerDown has no required fields, so a refusal here can only come from the state of
    // the process at exit, not from the record.
    QUORIN_SystemPowerDown r;
    QUORIN_SystemPowerDown_init(&r);
    LDB_RECORD_LIST *list = nullptr;
    // _Exit ends the process at once with a code that the test can tell from success. Calling exit
    // again from within a handler would be undefined.
    if (QUORIN_RECORD_serialize(&r.record, &list) != 0 || LDB_RECORD_LIST_first(list)->device_source_id)
        std::_Exit(3);
    // Setting a default this late must not crash, even though the thread's storage for it is
    // already gone.
    LDB_RECORD_LIST_set_default_device_source_id("set at exit");
    LDB_RECORD_LIST_delete(list);
    QUORIN_SystemPowerDown_free(&r);
}

// Needs a child process, because the statement ends in std::exit. Exit works backwards through
// what was registered, so a table first built after the atexit call is destroyed before
// serializeAtExit runs, which is the order under test. Code 4 means that the conversion before the
// exit failed, code 3 the one inside the handler, and 0 that both passed.
TEST(QuorinRecordDeathTest, RecordsMadeAtExit)
{
    EXPECT_EXIT(
        {
            LDB_RECORD_LIST_set_default_device_source_id("a device source id longer than any short text");
            std::atexit(serializeAtExit);
            // The subtype table made after the handler was registered.
            QUORIN_SystemPowerUp up;
            QUORIN_SystemPowerUp_init(&up);
            LDB_RECORD_LIST *list = nullptr;
            if (QUORIN_RECORD_serialize(&up.record, &list) != 0)
                std::_Exit(4);
            LDB_RECORD_LIST_delete(list);
            QUORIN_SystemPowerUp_free(&up);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
