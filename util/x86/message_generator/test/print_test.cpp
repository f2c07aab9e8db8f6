// Text printers: the text form of records and nested records.
#include "messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

namespace {

using namespace ipc;

// Uses a new stream for each call, so the text depends only on the value and the default stream
// format, not on what was printed before.
template <typename T>
std::string print(const T& value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

// The text is the record name, then "field : value, " for each field in order. The separator also
// follows the last field, which is why records end in ", }".
TEST(MessagesPrint, ScalarFields)
{
    GlobalMuteMessage_10 mute = getDefault_GlobalMuteMessage_10();
    mute.mute = true;
    EXPECT_EQ(print(mute), "GlobalMuteMessage_10 : {mute : 1, }");

    PostBChainGainMessage_10 gain = getDefault_PostBChainGainMessage_10();
    gain.gain = -12.5f;
    gain.uigain = 40;
    EXPECT_EQ(print(gain), "PostBChainGainMessage_10 : {gain : -12.5, uigain : 40, }");

    // A nested record is printed in braces without its type name, and the outer record adds its
    // own separator behind it. That gives the doubled "}, }" at the end.
    EXPECT_EQ(print(getDefault_NetworkSettingsMessage_20()),
              "NetworkSettingsMessage_20 : {interfaceIndex : 0, interfaceData : {dhcp : 0, ipaddress : 0, "
              "netmask : 0, gateway : 0, }, }");

    // Addresses print as the unsigned number, enumerations as signed numbers.
    NetworkInterface_10 nic = getDefault_NetworkInterface_10();
    nic.ipaddress = 0x8B01A8C0u;
    EXPECT_EQ(print(nic), "{dhcp : 0, ipaddress : 2332141760, netmask : 0, gateway : 0, }");
    ArrayEQConfig_10 array = getDefault_ArrayEQConfig_10();
    EXPECT_EQ(print(array), "{arrayId : -1, delayMs : 0, }");
}

// Six digits is the default precision of a C++ stream. It rounds 1234567 to 1.23457e+06, keeps
// 100000 in plain form and hides that 0.1f is not exactly 0.1. The text is therefore not enough to
// restore every float.
TEST(MessagesPrint, FloatsUseSixSignificantDigits)
{
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {{0.0f, "0"},       {-12.5f, "-12.5"},         {0.1f, "0.1"},
                          {100000.0f, "100000"}, {1234567.0f, "1.23457e+06"}, {0.00001f, "1e-05"}};
    for (const Case& c : cases) {
        FadeDurationMessage_10 fade = getDefault_FadeDurationMessage_10();
        fade.fadeIn = c.value;
        EXPECT_EQ(print(fade), std::string("FadeDurationMessage_10 : {fadeIn : ") + c.text + ", fadeOut : 0, }");
    }
}

TEST(MessagesPrint, ArraysAreLabelledByIndex)
{
    RTAValuesMessage_10 rta = getDefault_RTAValuesMessage_10();
    // Only the last of the 120 elements differs from 0, so a loop that stops one too early or
    // mixes up the indices can't match the expected text.
    rta.values[119] = 2.5f;
    std::string expected = "RTAValuesMessage_10 : {";
    for (int i = 0; i < 120; ++i)
        expected += "values[" + std::to_string(i) + "] : " + (i == 119 ? "2.5" : "0") + ", ";
    expected += "}";
    EXPECT_EQ(print(rta), expected);

    const std::string room = print(getDefault_RoomConfigMessage_10());
    // rfind with start position 0 can only match at the very beginning, so this is a prefix test.
    // The room text is long, and the checks below therefore sample it at the start, at array ends
    // and at the close.
    EXPECT_EQ(room.rfind("RoomConfigMessage_10 : {speakerCount : 0, speakers[0] : {speakerIndex : 0, speakerName : ", 0), 0u);
    // Index 63 must be there and 64 must not, which pins the array to 64 speakers.
    EXPECT_NE(room.find("speakers[63] : {"), std::string::npos);
    EXPECT_EQ(room.find("speakers[64]"), std::string::npos);
    EXPECT_NE(room.find("output : {type : 1, channel : 0, }, array[0] : -1, array[1] : -1, array[2] : -1, "
                        "speakerType : 1, "),
              std::string::npos);
    // The first brace closes the output record and the second one the record that holds the
    // crossover outputs.
    EXPECT_NE(room.find("crossoverOutputs[3] : {type : 1, channel : 0, }, }, "), std::string::npos);
    EXPECT_NE(room.find("arrayEQ[11] : {arrayId : -1, delayMs : 0, }, }"), std::string::npos);
    EXPECT_EQ(room.substr(room.size() - 3), ", }");
}

TEST(MessagesPrint, TextFieldsStopAtTheirEndOrFirstNul)
{
    // The text fills all 40 bytes of the field, so there is no room for a terminator. The printer
    // has to be bounded by the field size and can't rely on finding a NUL.
    EXPECT_EQ(print(getDefault_ResponseMessage_10()),
              "ResponseMessage_10 : {msgUUID : " + std::string(40, 'X') + ", }");

    HostnameMessage_10 host = getDefault_HostnameMessage_10();
    // Clears the whole field first, so nothing of the default filling is left behind the copied
    // name.
    std::memset(host.hostname, 0, sizeof host.hostname);
    std::strcpy(host.hostname, "cinema-7");
    host.hostname[20] = 'Z';  // behind the terminator: not text
    EXPECT_EQ(print(host), "HostnameMessage_10 : {hostname : cinema-7, }");

    // A full field with no terminator ends at its last byte, not in the next field.
    LocalEQPresetNameMessage_10 preset = getDefault_LocalEQPresetNameMessage_10();
    // The flag matters to the check: it comes after the 64 characters and holds a nonzero byte. A
    // printer that ran past the end would add that byte to the name, whereas a zero byte would act
    // as a terminator and hide the overrun.
    preset.defined = true;
    EXPECT_EQ(print(preset), "LocalEQPresetNameMessage_10 : {presetIndex : 0, presetName : " + std::string(64, 'X') +
                                 ", defined : 1, }");
}

// Streams insert an unsigned char as a character, so 1 appears as the control byte 0x01 and not as
// the digit. Code that reads or shows this text must cope with unprintable bytes.
TEST(MessagesPrint, UnsignedCharIsTheRawByte)
{
    VRM2DecodeStateMessage_10 vrm = getDefault_VRM2DecodeStateMessage_10();
    vrm.enable = 1;
    EXPECT_EQ(print(vrm), std::string("VRM2DecodeStateMessage_10 : {enable : \x01, }"));
}

TEST(MessagesPrint, FlagsPrintAsDigitsWhateverTheByte)
{
    GlobalMuteMessage_10 mute;
    const unsigned char two = 2;
    // Copying the byte puts a 2 into the flag; an assignment would have turned it into true,
    // stored as 1. The record is a single byte, so this fills it completely. Any nonzero byte is
    // expected to print as 1.
    std::memcpy(&mute, &two, 1);
    EXPECT_EQ(print(mute), "GlobalMuteMessage_10 : {mute : 1, }");
}

// Two cases that are easy to confuse: a record without fields still prints its name and empty
// braces, while the silent ones print nothing at all, not even a name. An empty text is thus a
// valid result for a record.
TEST(MessagesPrint, EmptyAndSilentRecords)
{
    EXPECT_EQ(print(getDefault_RebootMessage_10()), "RebootMessage_10 : {}");
    EXPECT_EQ(print(getDefault_WinkMessage_10()), "WinkMessage_10 : {}");
    EXPECT_EQ(print(getDefault_CenterChannelBypassMessage_10()), "");
    EXPECT_EQ(print(getDefault_SecurityStatusMessage_10()), "");
    EXPECT_EQ(print(getDefault_ProposedVeltoConfigMessage_10()), "");
    EXPECT_EQ(print(getDefault_VeltoConfigValidationResultMessage_10()), "");
    EXPECT_EQ(print(getDefault_WMEnableRequestMessage_10()), "");
}

TEST(MessagesPrint, PrintersLeaveTheStreamFormatAlone)
{
    // Uses its own stream instead of print(), because the format has to be read from the stream
    // after the output. A printer that changed flags or precision would alter whatever the caller
    // writes next.
    std::ostringstream os;
    const std::ios_base::fmtflags before = os.flags();
    os << getDefault_EQGainsCurveMessage_10();
    EXPECT_EQ(os.flags(), before);
    EXPECT_EQ(os.precision(), 6);
    // The text stays on one line, so the caller decides where lines end.
    EXPECT_EQ(os.str().find('\n'), std::string::npos);
}

}  // namespace
