// Default values: built from the field types alone.
#include "messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using namespace ipc;

// Takes exactly size bytes. The default text has no terminator, so building a string from the
// pointer alone would run on past the field.
std::string text(const char* field, size_t size)
{
    return std::string(field, size);
}

std::string xs(size_t n)
{
    return std::string(n, 'X');
}

TEST(MessagesDefault, BaseTypes)
{
    EXPECT_EQ(getDefault_char(), 'X');
    EXPECT_EQ(getDefault_unsigned_char(), 0);
    EXPECT_FALSE(getDefault_bool());
    EXPECT_EQ(getDefault_float(), 0.0f);
    // -0.0f compares equal to 0.0f, so the check above would accept it; only the sign bit tells
    // them apart.
    EXPECT_FALSE(std::signbit(getDefault_float()));
    EXPECT_EQ(getDefault_int(), 0);
    EXPECT_EQ(getDefault_unsigned_int(), 0u);
    EXPECT_EQ(getDefault_unsigned_long(), 0u);
    // An enumeration starts at its first enumerator, which need not be zero: later tests see
    // FrameRate as 24 and SpeakerArrayId as -1.
    EXPECT_EQ(getDefault_FrameRate(), FRAMERATE_24);
    EXPECT_EQ(getDefault_LogPageSize(), LOGPAGESIZE_10);
    EXPECT_EQ(getDefault_SpeakerArrayId(), SPEAKERARRAYID_NOT_USED);
    EXPECT_EQ(getDefault_TestSignalType(), TESTSIGNALTYPE_PINK_NOISE);
    EXPECT_EQ(getDefault_AES2chOutput(), AES2CHOUTPUT_UNASSIGNED);
}

TEST(MessagesDefault, TextFieldsAreXWithoutTerminator)
{
    const ResponseMessage_10 r = getDefault_ResponseMessage_10();
    EXPECT_EQ(text(r.msgUUID, sizeof r.msgUUID), xs(40));
    const HostnameMessage_10 h = getDefault_HostnameMessage_10();
    EXPECT_EQ(text(h.hostname, sizeof h.hostname), xs(64));

    const EventLogsMessage_10 e = getDefault_EventLogsMessage_10();
    EXPECT_EQ(text(e.startDate, 11), xs(11));
    EXPECT_EQ(text(e.endDate, 11), xs(11));
    EXPECT_EQ(text(e.rows, sizeof e.rows), xs(8192));
    // Defaults to 10 while the number fields around it default to 0, so zeroing the record would
    // not be enough.
    EXPECT_EQ(e.numRows, 10);
    EXPECT_EQ(e.startRow, 0);
    EXPECT_EQ(e.level, 0);
    EXPECT_EQ(e.category, 0);
    EXPECT_EQ(e.totalRowCount, 0);
}

TEST(MessagesDefault, EnumerationsTakeTheirFirstEnumerator)
{
    // Enumerations are compared with plain numbers here, which pins the stored value as well as
    // the choice of enumerator. Status 1 and frame rate 24 show that a zeroed record is not a
    // default one.
    const VeltoContentMessage_10 v = getDefault_VeltoContentMessage_10();
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.sampleRate, 0);
    EXPECT_EQ(v.frameRate, 24);
    EXPECT_EQ(text(v.uuid, 40), xs(40));
    EXPECT_FALSE(v.encrypted);
    EXPECT_EQ(v.veltoVersion, 0);
    EXPECT_EQ(v.reversionReason, 1);
    EXPECT_EQ(v.frameNumber, 0);
    EXPECT_FALSE(v.watermarked);

    const LocalEQConfigMessage_10 eq = getDefault_LocalEQConfigMessage_10();
    EXPECT_EQ(eq.trebleFrequency, 1);
    for (float g : eq.bandGains)
        EXPECT_EQ(g, 0.0f);
    // Defaults must reach into the nested stages, so every element of the array is checked and not
    // just the first.
    for (const SubwooferEQConfig_10& s : eq.subwooferEQstages) {
        EXPECT_EQ(s.frequency, 0u);
        EXPECT_EQ(s.gain, 0.0f);
        EXPECT_EQ(s.bandWidth, 0.0f);
    }

    const MacroConfigurationMessage_50 m = getDefault_MacroConfigurationMessage_50();
    EXPECT_EQ(m.inputChannel, 1);
    for (AudioChannelName c : m.AES16inputRouting)
        EXPECT_EQ(c, 1);
    EXPECT_EQ(m.inputFormat, 1);
    EXPECT_EQ(m.hiOutput, 1);
    EXPECT_EQ(m.surroundProcessing, 1);
    EXPECT_EQ(m.nonsyncConfig.processing, 1);
    EXPECT_EQ(m.paMicConfig.processing, 1);
    EXPECT_EQ(text(m.name, 128), xs(128));
    EXPECT_EQ(text(m.comment, 128), xs(128));

    const TestSignalOutputMessage_10 t = getDefault_TestSignalOutputMessage_10();
    EXPECT_EQ(t.outputMode, 1);
    // -1 is the value of SPEAKERARRAYID_NOT_USED, so a default record selects no array. The
    // integer array below defaults to 0 instead.
    for (SpeakerArrayId a : t.arrayIds)
        EXPECT_EQ(a, -1);
    for (int32_t s : t.isEnabledForSpeakerIndex)
        EXPECT_EQ(s, 0);
    EXPECT_EQ(t.objectPath, 1);
}

TEST(MessagesDefault, NestedRecordsAndArraysOfThem)
{
    const RoomConfigMessage_10 room = getDefault_RoomConfigMessage_10();
    const SpeakerConfig_20 speaker = getDefault_SpeakerConfig_20();
    EXPECT_EQ(room.speakerCount, 0u);
    for (const SpeakerConfig_20& s : room.speakers)
        EXPECT_EQ(std::memcmp(&s, &speaker, sizeof s), 0);
    for (const ArrayEQConfig_10& a : room.arrayEQ) {
        EXPECT_EQ(a.arrayId, -1);
        EXPECT_EQ(a.delayMs, 0);
    }
    EXPECT_EQ(text(speaker.speakerName, 32), xs(32));
    EXPECT_EQ(text(speaker.speakerModelName, 50), xs(50));
    EXPECT_EQ(speaker.output.type, OUTPUTTYPE_NONE);
    for (const OutputFeed_10& o : speaker.crossoverOutputs)
        EXPECT_EQ(o.type, OUTPUTTYPE_NONE);
    for (SpeakerArrayId a : speaker.array)
        EXPECT_EQ(a, -1);
    EXPECT_EQ(speaker.speakerType, SPEAKERTYPE_SCREEN);

    const SpeakerGroupsConfigMessage_10 groups = getDefault_SpeakerGroupsConfigMessage_10();
    // Two levels of arrays lie between the message and the text, and the defaults must fill every
    // element of both.
    for (const SpeakerGroupConfig_10& g : groups.speakerGroups)
        for (const SpeakerGroupElement_10& e : g.speakerGroupElements) {
            EXPECT_EQ(text(e.speakerName, 32), xs(32));
            EXPECT_EQ(text(e.speakerModelName, 50), xs(50));
        }

    const AlertsMessage_10 alerts = getDefault_AlertsMessage_10();
    // The count says the list is empty, yet every slot still holds full defaults, text included.
    EXPECT_EQ(alerts.numAlerts, 0u);
    for (const Alert_10& a : alerts.alertList) {
        EXPECT_EQ(text(a.title, 100), xs(100));
        EXPECT_EQ(text(a.description, 256), xs(256));
        EXPECT_EQ(text(a.callToAction, 100), xs(100));
        EXPECT_EQ(a.timestamp, 0);
        EXPECT_FALSE(a.isPersisted);
    }

    const LimiterFilter_10 f = getDefault_LimiterFilter_10();
    EXPECT_EQ(text(f.uuid, 40), xs(40));
    EXPECT_EQ(f.filterType, LIMITERFILTERTYPE_CROSSOVER);
    const VersionInfoPair_10 p = getDefault_VersionInfoPair_10();
    EXPECT_EQ(p.type, VERSIONINFOTYPE_FPGA);
    EXPECT_EQ(text(p.value, 32), xs(32));
}

// memcmp also sees padding, which a field by field comparison would miss. Padding left unset could
// differ from call to call and make two equal defaults unequal as bytes.
TEST(MessagesDefault, DefaultsAreTheSameBytesOnEveryCall)
{
    // A record without fields still occupies one byte in C++, and that byte must be the same each
    // time as well.
    const RebootMessage_10 a = getDefault_RebootMessage_10();
    const RebootMessage_10 b = getDefault_RebootMessage_10();
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(*reinterpret_cast<const unsigned char*>(&a), 0);  // the one byte nothing sets
    const RoomInfoMessage_10 r1 = getDefault_RoomInfoMessage_10();
    const RoomInfoMessage_10 r2 = getDefault_RoomInfoMessage_10();
    EXPECT_EQ(std::memcmp(&r1, &r2, sizeof r1), 0);
}

}  // namespace
