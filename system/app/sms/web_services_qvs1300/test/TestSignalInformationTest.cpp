// The test-signal and information operations: the converters between the SOAP and the bus
// enumerations, and the handlers against a peer on the real bus.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "WebServicesUtils.h"
#include "axis2_skel_SiteControl_v1_1.h"
#include "smi_namespaces.h"
#include "test_process.h"

namespace {

using servicetest::autoEqEcho;
using servicetest::eventually;
using servicetest::zeroed;
using sktest::Frame;

std::string v10(const std::string& operation, const std::string& inner = "")
{
    return "<n:" + operation + "Request xmlns:n=\"" SMI_NS_V1_0 "\">" + inner + "</n:" + operation + "Request>";
}

// The same envelope in the 1.1 namespace; get() picks it when its v1_1 flag is set. An operation
// has to be asked for in the namespace of its own version.
std::string v11(const std::string& operation, const std::string& inner = "")
{
    return "<n:" + operation + "Request xmlns:n=\"" SMI_NS_V1_1 "\">" + inner + "</n:" + operation + "Request>";
}

// A match at the very start has position 0, so the result is compared with npos and not used as a
// truth value. An empty part matches any text.
bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// ---- converters -------------------------------------------------------------------------

TEST(TestSignalConverters, SignalTypesBothWays)
{
    // Signals 1 to 7 carry the same number in both enumerations, so one loop with casts checks
    // both directions. Renumbering either side breaks this loop.
    for (int v = 1; v <= 7; ++v) {
        EXPECT_EQ(WebServicesUtils::convertIpcSignalTypeToAdb(static_cast<ipc::TestSignalType>(v)), v);
        EXPECT_EQ(WebServicesUtils::convertAdbSignalTypeToIpc(static_cast<adb_testSignalType_enum_t>(v)), v);
    }
    // 0 and 8 lie just outside the valid range. From the bus they become the SOAP value for no
    // signal, and from SOAP they become bus number 0, so a bad value cannot turn into some real
    // signal.
    for (int v : {0, 8, -1, 100}) {
        EXPECT_EQ(WebServicesUtils::convertIpcSignalTypeToAdb(static_cast<ipc::TestSignalType>(v)), TESTSIGNALTYPE_NONE) << v;
        EXPECT_EQ(static_cast<int>(WebServicesUtils::convertAdbSignalTypeToIpc(static_cast<adb_testSignalType_enum_t>(v))), 0) << v;
    }
    // The loop above compares numbers only and would still pass if two signals had swapped names
    // on one side. These two lines tie a number to its name on both sides.
    EXPECT_EQ(WebServicesUtils::convertAdbSignalTypeToIpc(TESTSIGNALTYPE_SWEEP), ipc::TESTSIGNALTYPE_SWEEP);
    EXPECT_EQ(WebServicesUtils::convertIpcSignalTypeToAdb(ipc::TESTSIGNALTYPE_100_HZ_SINE), TESTSIGNALTYPE_SINE100HZ);
}

TEST(TestSignalConverters, OutputModesAndObjectPaths)
{
    EXPECT_EQ(WebServicesUtils::convertIpcOutputModeToAdb(ipc::TESTSIGNALOUTPUTMODE_SPEAKER), TESTSIGNALOUTPUTMODE_SPEAKER);
    EXPECT_EQ(WebServicesUtils::convertIpcOutputModeToAdb(ipc::TESTSIGNALOUTPUTMODE_ARRAY), TESTSIGNALOUTPUTMODE_ARRAY);
    EXPECT_EQ(WebServicesUtils::convertIpcOutputModeToAdb(ipc::TESTSIGNALOUTPUTMODE_OBJECT), TESTSIGNALOUTPUTMODE_OBJECT);
    for (int v : {0, 4, -1})  // not a bus mode: speaker
        EXPECT_EQ(WebServicesUtils::convertIpcOutputModeToAdb(static_cast<ipc::TestSignalOutputMode>(v)),
                  TESTSIGNALOUTPUTMODE_SPEAKER) << v;

    // Towards the bus, only the continuous path is expected to give continuous. The other values
    // tried here, -1 among them, fall to snap, and the "sideways" request in
    // OutputToArraySpeakersAndObject relies on that.
    EXPECT_EQ(WebServicesUtils::convertAdbObjectPathToIpc(TESTSIGNALOBJECTPATH_ALLSPEAKERSCONTINUOUS),
              ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSCONTINUOUS);
    for (int v : {1, -1, 2, 7})
        EXPECT_EQ(WebServicesUtils::convertAdbObjectPathToIpc(static_cast<adb_testSignalObjectPath_enum_t>(v)),
                  ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP) << v;
    EXPECT_EQ(WebServicesUtils::convertIpcObjectPathToAdb(ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSCONTINUOUS),
              TESTSIGNALOBJECTPATH_ALLSPEAKERSCONTINUOUS);
    EXPECT_EQ(WebServicesUtils::convertIpcObjectPathToAdb(ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP),
              TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP);
    // This direction has no default path: a bus number outside the enumeration comes back as -1,
    // unlike the output mode above, which falls to speaker.
    for (int v : {0, 3})
        EXPECT_EQ(static_cast<int>(WebServicesUtils::convertIpcObjectPathToAdb(static_cast<ipc::TestSignalObjectPath>(v))), -1) << v;
}

TEST(TestSignalConverters, BedChannelsAndArraysBothWays)
{
    // The array is held as a plain int so that it can be written as its bus number, cast to the
    // bus type for the call and printed on failure.
    struct Pair {
        adb_bedChannelId_enum_t channel;
        int array;
    };
    // The two numberings part after the first ten rows: L to RTS are arrays 0 to 9, but LC is 19,
    // LS is 15 and CRS is 14. The conversion therefore needs a lookup by case and cannot be a
    // cast.
    const Pair table[] = {
        {BEDCHANNELID_L, 0},   {BEDCHANNELID_R, 1},   {BEDCHANNELID_C, 2},   {BEDCHANNELID_LFE, 3},
        {BEDCHANNELID_LSS, 4}, {BEDCHANNELID_RSS, 5}, {BEDCHANNELID_LRS, 6}, {BEDCHANNELID_RRS, 7},
        {BEDCHANNELID_LTS, 8}, {BEDCHANNELID_RTS, 9}, {BEDCHANNELID_LC, 19}, {BEDCHANNELID_RC, 20},
        {BEDCHANNELID_LS, 15}, {BEDCHANNELID_RS, 16}, {BEDCHANNELID_LW, 17}, {BEDCHANNELID_RW, 18},
        {BEDCHANNELID_CTS, 22}, {BEDCHANNELID_CRS, 14},
    };
    for (const Pair& p : table) {
        // Each row is checked there and back, so the mapping has to be one to one. If two channels
        // shared an array, the way back would fail for one of them.
        EXPECT_EQ(static_cast<int>(WebServicesUtils::convertBedChannelIdToSpeakerArrayId(p.channel)), p.array) << p.channel;
        EXPECT_EQ(WebServicesUtils::convertSpeakerArrayIdToBedChannelId(static_cast<ipc::SpeakerArrayId>(p.array)),
                  p.channel) << p.array;
    }
    // Arrays without a bed channel, and values of neither table.
    for (int array : {-1, 10, 11, 12, 13, 21, 23, 99})
        EXPECT_EQ(static_cast<int>(WebServicesUtils::convertSpeakerArrayIdToBedChannelId(static_cast<ipc::SpeakerArrayId>(array))), -1) << array;
    // The two directions report failure differently: an array without a channel gives -1, while an
    // unknown channel gives the bus enumerator for an unused array, which also fills the empty
    // array slots of an output message.
    for (int channel : {-1, 18, 50})
        EXPECT_EQ(WebServicesUtils::convertBedChannelIdToSpeakerArrayId(static_cast<adb_bedChannelId_enum_t>(channel)),
                  ipc::SPEAKERARRAYID_NOT_USED) << channel;
}

TEST(InformationConverters, ContentStatus)
{
    // Each status is matched by name here. The loop below then covers numbers outside the bus
    // enumeration, which are answered as pcm, so a reply can be built even from an odd record.
    // PublishedRecords sends such a number, 9, over the bus.
    EXPECT_EQ(WebServicesUtils::convertIpcVeltoContentStatusToAdb(ipc::VELTOCONTENTSTATUS_TAVIX_VELTO), VELTOCONTENTSTATUS_TAVIXVELTO);
    EXPECT_EQ(WebServicesUtils::convertIpcVeltoContentStatusToAdb(ipc::VELTOCONTENTSTATUS_PCM), VELTOCONTENTSTATUS_PCM);
    EXPECT_EQ(WebServicesUtils::convertIpcVeltoContentStatusToAdb(ipc::VELTOCONTENTSTATUS_PCM_WHEN_VELTO_EXPECTED),
              VELTOCONTENTSTATUS_PCMWHENVELTOEXPECTED);
    for (int v : {0, 4, -1})
        EXPECT_EQ(WebServicesUtils::convertIpcVeltoContentStatusToAdb(static_cast<ipc::VeltoContentStatus>(v)),
                  VELTOCONTENTSTATUS_PCM) << v;
}

// ---- handlers on the bus ----------------------------------------------------------------

class TestSignalInformationTest : public servicetest::ServiceTest {
protected:
    template <typename T>
    std::vector<T> framesOf(int ms)
    {
        std::vector<Frame> frames;
        peer.collect(frames, ms, [](const Frame&) { return false; });
        std::vector<T> out;
        for (const Frame& f : frames)
            if (f.is<T>())
                out.push_back(f.as<T>());
        return out;
    }
    // Has the skeleton brought up and waits up to three seconds for its started message, so a test
    // does not send records or expect frames before the service is on the bus. ASSERT_TRUE returns
    // from the function it stands in, which is why the return type is void.
    void started()
    {
        skeleton();
        ipc::ThreadStartedMessage_10 hello;
        ASSERT_TRUE(peer.waitFor(hello, 3000));
    }
    // Sends the operation with an empty body and returns the reply as text. The flag changes only
    // the namespace of the request, so it must match the version that defines the operation.
    std::string get(const char* operation, bool v1_1 = false)
    {
        return call(skeleton(), operation, v1_1 ? v11(operation) : v10(operation));
    }
    // The far end of the bus: it receives what the handlers send and plays the processor by
    // sending records back. As a member it exists before started() runs, so it is there to receive
    // the started message.
    sktest::BusProbe peer;
};

// Asks for each value before the peer has sent any record, so the replies show the defaults.
TEST_F(TestSignalInformationTest, StartValues)
{
    started();
    // The text looked for runs from the mode straight into the closing tag, which proves that no
    // array, speaker index or object path element follows it.
    const std::string output = get("getTestSignalOutput");
    EXPECT_TRUE(has(output, "<outputMode>speaker</outputMode></n:getTestSignalOutputResponse>")) << output;
    EXPECT_TRUE(has(get("getTestSignalMode"), "<signalType>none</signalType>"));
    EXPECT_TRUE(has(get("isVeltoContent"), ">pcm<")) << get("isVeltoContent");
    const std::string bitstream = get("getBitstreamInfo", true);
    EXPECT_TRUE(has(bitstream, "extension=\"\"")) << bitstream;
    EXPECT_TRUE(has(bitstream, ">pcm</n0:audioType>")) << bitstream;
    EXPECT_TRUE(has(bitstream, "<n0:nonLfeChannelCount>0</n0:nonLfeChannelCount><n0:lfeChannelCount>0</n0:lfeChannelCount>"
                               "<n0:isTavixVelto>false</n0:isTavixVelto>")) << bitstream;
    EXPECT_TRUE(has(get("getMeterIndicatorValue", true), "<value>0</value>"));
    // Site fields without a value still appear as empty elements, in this fixed order.
    EXPECT_TRUE(has(get("getSiteInfo", true), "<exhibitor></exhibitor><theaterName></theaterName><auditorium></auditorium>"
                                              "<city></city><state></state><country></country>")) << get("getSiteInfo", true);
    EXPECT_TRUE(has(get("getSerialNumber", true), "<serialNumber></serialNumber>")) << get("getSerialNumber", true);
    // Without a version record the reply holds no pair at all. The device info below differs: its
    // keys are present from the start, with "unknown" as the value.
    EXPECT_FALSE(has(get("getSystemVersions", true), "keyValuePair"));
    const std::string device = get("getDeviceInfo");
    // Each entry is searched for on its own, so this test does not fix their order.
    for (const char* entry : {"<n0:key>Model Name</n0:key><n0:value>QVS1300</n0:value>",
                              "<n0:key>Hostname</n0:key><n0:value>unknown</n0:value>",
                              "<n0:key>Software Version</n0:key><n0:value>unknown</n0:value>",
                              "<n0:key>Software Issue Date</n0:key><n0:value>unknown</n0:value>",
                              "<n0:key>Software Install Date</n0:key><n0:value>unknown</n0:value>"})
        EXPECT_TRUE(has(device, entry)) << entry << " in " << device;
}

TEST_F(TestSignalInformationTest, OutputToArraySpeakersAndObject)
{
    started();
    // Throws away frames left from startup, so that the wait below sees the message caused by this
    // request and not an older one.
    peer.drain();
    // The bed channel lc is array 19 in the converter table, and its bus enumerator is named
    // SPEAKERARRAYID_LE, so the names differ although the channel is the same.
    EXPECT_TRUE(has(call(skeleton(), "setTestSignalOutput", v10("setTestSignalOutput", "<outputMode>array</outputMode><array>lc</array>")),
                    "setTestSignalOutputResponse"));
    ipc::TestSignalOutputMessage_10 sent;
    ASSERT_TRUE(peer.waitFor(sent, 2000));
    EXPECT_EQ(sent.outputMode, ipc::TESTSIGNALOUTPUTMODE_ARRAY);
    EXPECT_EQ(sent.arrayIds[0], ipc::SPEAKERARRAYID_LE);
    // One array was requested, so slot 0 is filled and slots 1 to 11 must hold the unused marker.
    // The speaker flags must all be clear too, since the mode is array.
    for (int i = 1; i < 12; ++i)
        EXPECT_EQ(sent.arrayIds[i], ipc::SPEAKERARRAYID_NOT_USED) << i;
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(sent.isEnabledForSpeakerIndex[i], 0) << i;

    // The processor's record: answered as the bed channel, and not by name.
    peer.send(sent);
    // The record reaches the service over the bus at its own pace, so the query is repeated until
    // the reply has caught up.
    EXPECT_TRUE(eventually([&] { return has(get("getTestSignalOutput"), "<outputMode>array</outputMode><array>lc</array>"); }));
    ipc::TestSignalOutputMessage_10 record = sent;
    // This array converts to -1, so the reply has no channel to name. It keeps the array mode but
    // leaves the array element out, which is why the expected text goes straight from the mode to
    // the closing tag.
    record.arrayIds[0] = ipc::SPEAKERARRAYID_LS_D;  // no bed channel
    peer.send(record);
    EXPECT_TRUE(eventually([&] { return has(get("getTestSignalOutput"), "<outputMode>array</outputMode></n:"); }));

    peer.drain();
    // Index 5 is given twice on purpose. The message holds one flag per speaker, so the duplicate
    // sets the same flag again and exactly 5 and 9 are on among the 64.
    call(skeleton(), "setTestSignalOutput",
         v10("setTestSignalOutput", "<outputMode>speaker</outputMode><speakerIndex>5</speakerIndex>"
                                    "<speakerIndex>5</speakerIndex><speakerIndex>9</speakerIndex>"));
    ASSERT_TRUE(peer.waitFor(sent, 2000));
    EXPECT_EQ(sent.outputMode, ipc::TESTSIGNALOUTPUTMODE_SPEAKER);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(sent.isEnabledForSpeakerIndex[i] != 0, i == 5 || i == 9) << i;
    peer.send(sent);
    EXPECT_TRUE(eventually([&] {
        // The reply is taken once and all three conditions are tested on it. Separate queries
        // could each see a different state while the record is still arriving.
        const std::string out = get("getTestSignalOutput");
        return has(out, "<speakerIndex>5</speakerIndex>") && has(out, "<speakerIndex>9</speakerIndex>") &&
               !has(out, "<array>");
    }));

    // "sideways" is not a known path, yet the request is not refused: a message still goes out in
    // object mode, with the snap path as the fallback.
    for (const char* path : {"allSpeakersContinuous", "allSpeakersSnap", "sideways"}) {
        peer.drain();
        call(skeleton(), "setTestSignalOutput",
             v10("setTestSignalOutput", std::string("<outputMode>object</outputMode><objectPath>") + path + "</objectPath>"));
        ASSERT_TRUE(peer.waitFor(sent, 2000)) << path;
        EXPECT_EQ(sent.outputMode, ipc::TESTSIGNALOUTPUTMODE_OBJECT) << path;
        EXPECT_EQ(sent.objectPath, std::strcmp(path, "allSpeakersContinuous") == 0
                                       ? ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSCONTINUOUS
                                       : ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP) << path;
    }
    // After the loop, sent still holds the message made from "sideways". Echoing it gives
    // allSpeakersSnap in the reply, so the unknown literal does not survive the round trip.
    peer.send(sent);
    EXPECT_TRUE(eventually([&] { return has(get("getTestSignalOutput"), "<objectPath>allSpeakersSnap</objectPath>"); }));
}

TEST_F(TestSignalInformationTest, SignalModeOnAndOff)
{
    started();
    peer.drain();
    // Asking for a signal sets both parts of the message, the enable flag and the type. The off
    // cases further down change only the flag.
    call(skeleton(), "setTestSignalMode", v10("setTestSignalMode", "<signalType>sweep</signalType>"));
    ipc::TestSignalModeMessage_10 sent;
    ASSERT_TRUE(peer.waitFor(sent, 2000));
    EXPECT_TRUE(sent.enableTestSignal);
    EXPECT_EQ(sent.testSignal, ipc::TESTSIGNALTYPE_SWEEP);

    // The peer now reports pink noise, although sweep was requested. The wait for that reply
    // matters, because the off requests below must carry the type of this record.
    ipc::TestSignalModeMessage_10 playing = zeroed<ipc::TestSignalModeMessage_10>();
    playing.enableTestSignal = true;
    playing.testSignal = ipc::TESTSIGNALTYPE_PINK_NOISE;
    peer.send(playing);
    EXPECT_TRUE(eventually([&] { return has(get("getTestSignalMode"), "<signalType>pinkNoise</signalType>"); }));

    // Both "none" and the unknown "loud" switch the signal off. The message then still names a
    // type, and it is pink noise from the last record received, not the sweep requested earlier.
    for (const char* off : {"none", "loud"}) {
        peer.drain();
        call(skeleton(), "setTestSignalMode", v10("setTestSignalMode", std::string("<signalType>") + off + "</signalType>"));
        ASSERT_TRUE(peer.waitFor(sent, 2000)) << off;
        EXPECT_FALSE(sent.enableTestSignal) << off;
        EXPECT_EQ(sent.testSignal, ipc::TESTSIGNALTYPE_PINK_NOISE) << off;
    }
    // The record still names pink noise but with the flag cleared, and the reply is none. The flag
    // therefore decides, and the type counts only while it is set.
    playing.enableTestSignal = false;
    peer.send(playing);
    EXPECT_TRUE(eventually([&] { return has(get("getTestSignalMode"), "<signalType>none</signalType>"); }));
}

TEST_F(TestSignalInformationTest, LockedOutPeerIsRefusedAndReadsGoOn)
{
    started();
    // The echo names one peer as the holder of the AutoEQ session. The wait until StateManager
    // refuses a different peer keeps the requests below from running before the lock has taken
    // effect.
    peer.send(autoEqEcho(true, "10.0.0.5", "token-of-another-worker"));
    ASSERT_TRUE(eventually([&] { return !StateManager::instance()->isPeerAllowedToControlSystem("10.0.0.6"); }));
    peer.drain();
    EXPECT_TRUE(has(call(skeleton(), "setTestSignalOutput",
                         v10("setTestSignalOutput", "<outputMode>array</outputMode><array>l</array>"), "10.0.0.6"),
                    "Operation Prohibited During AutoEQ Mode"));
    // Both refusals carry the same text, so the error number is what tells them apart: 2756 for
    // the output and 2755 for the mode.
    EXPECT_EQ(env.errorNumber(), 2756);
    EXPECT_TRUE(has(call(skeleton(), "setTestSignalMode", v10("setTestSignalMode", "<signalType>thump</signalType>"),
                         "10.0.0.6"),
                    "Operation Prohibited During AutoEQ Mode"));
    EXPECT_EQ(env.errorNumber(), 2755);
    // The lock covers the two setters only. The same refused peer still gets ordinary answers from
    // both getters.
    EXPECT_TRUE(has(call(skeleton(), "getTestSignalOutput", v10("getTestSignalOutput"), "10.0.0.6"), "<outputMode>"));
    EXPECT_TRUE(has(call(skeleton(), "getTestSignalMode", v10("getTestSignalMode"), "10.0.0.6"), "<signalType>"));
    std::vector<Frame> frames;
    // A refusal must also leave no trace on the bus. The queue was drained before the calls, so
    // whatever is gathered in these 200 ms came afterwards, and neither of the two frame types may
    // be among it.
    peer.collect(frames, 200, [](const Frame&) { return false; });
    for (const Frame& f : frames)
        EXPECT_TRUE(f.type != 1036 && f.type != 1020) << f.type;
}

TEST_F(TestSignalInformationTest, PublishedRecords)
{
    started();
    // The first two fields are what the peer sends, in two separate messages; the last two are
    // what the replies must then show.
    struct Content {
        ipc::VeltoContentStatus status;
        bool consumer;
        const char* literal;
        bool tavixVelto;
    };
    // The isTavixVelto answer draws on both messages. Either Velto status makes it true, and so
    // does the channel flag alone, as in the third row, where the literal remains pcm. It is false
    // only when the status gives pcm and the flag is clear; status 9 counts as pcm.
    const Content contents[] = {
        {ipc::VELTOCONTENTSTATUS_TAVIX_VELTO, false, "tavixVelto", true},
        {ipc::VELTOCONTENTSTATUS_PCM_WHEN_VELTO_EXPECTED, false, "pcmWhenVeltoExpected", true},
        {ipc::VELTOCONTENTSTATUS_PCM, true, "pcm", true},
        {ipc::VELTOCONTENTSTATUS_PCM, false, "pcm", false},
        {static_cast<ipc::VeltoContentStatus>(9), false, "pcm", false},
    };
    for (const Content& c : contents) {
        ipc::VeltoContentMessage_10 content = zeroed<ipc::VeltoContentMessage_10>();
        content.status = c.status;
        peer.send(content);
        ipc::ChanConfigMessage_10 channels = zeroed<ipc::ChanConfigMessage_10>();
        channels.nonLfeChanCount = 5;
        channels.lfeChanCount = 1;
        channels.isVelto = c.consumer;
        peer.send(channels);
        const std::string expected = std::string("<n0:isTavixVelto>") + (c.tavixVelto ? "true" : "false");
        // Two messages feed the two replies, so the wait ends only when both the status and the
        // flag show their expected result.
        EXPECT_TRUE(eventually([&] {
            return has(get("isVeltoContent"), std::string(">") + c.literal + "<") &&
                   has(get("getBitstreamInfo", true), expected);
        })) << c.literal << " " << c.consumer << ": " << get("getBitstreamInfo", true);
    }
    EXPECT_TRUE(has(get("getBitstreamInfo", true), "<n0:nonLfeChannelCount>5</n0:nonLfeChannelCount><n0:lfeChannelCount>1<"));

    // Codes 1 to 5 have a literal of their own. Code 0 and the unknown 9 both give pcm, so a reply
    // of pcm does not tell them apart.
    const std::pair<int, const char*> types[] = {{1, "tavixDigital"}, {2, "tavixDigitalPlus"}, {3, "tavixE"},
                                                 {4, "tavixKorvex"}, {5, "tavixZQT"},       {0, "pcm"},
                                                 {9, "pcm"}};
    for (const auto& t : types) {
        ipc::AudioTypeMessage_10 audio = zeroed<ipc::AudioTypeMessage_10>();
        audio.audioType = static_cast<ipc::AudioTypeCode>(t.first);
        peer.send(audio);
        EXPECT_TRUE(eventually([&] { return has(get("getBitstreamInfo", true), std::string(">") + t.second + "</n0:audioType>"); }))
            << t.first;
    }

    ipc::VersionInfoMessage_10 versions = zeroed<ipc::VersionInfoMessage_10>();
    // The count tells how many pairs of the fixed table are filled. Software is stored first here,
    // but the expected text has FPGA first and spans both pairs, so it also proves that the reply
    // does not follow the order of the record.
    versions.count = 2;
    versions.versionPairs[0].type = ipc::VERSIONINFOTYPE_SOFTWARE;
    std::strcpy(versions.versionPairs[0].value, "5.2");
    versions.versionPairs[1].type = ipc::VERSIONINFOTYPE_FPGA;
    std::strcpy(versions.versionPairs[1].value, "f9");
    peer.send(versions);
    EXPECT_TRUE(eventually([&] {
        return has(get("getSystemVersions", true), "<n0:key>FPGA</n0:key><n0:value>f9</n0:value></keyValuePair>"
                                                   "<keyValuePair xsi:type=\"keyValuePair\"><n0:key>software</n0:key>"
                                                   "<n0:value>5.2</n0:value>");
    })) << get("getSystemVersions", true);

    // The room record goes out ahead of the serial number. Once the serial number shows in a
    // reply, the room has been taken in as well, so the site info needs no wait of its own. Fields
    // left zero come back as empty elements.
    ipc::RoomInfoMessage_10 room = zeroed<ipc::RoomInfoMessage_10>();
    std::strcpy(room.exhibitor, "Odeon");
    std::strcpy(room.city, "Leeds");
    peer.send(room);
    ipc::Ref4400SerialNumberMessage_10 serial = zeroed<ipc::Ref4400SerialNumberMessage_10>();
    std::strcpy(serial.serialNumber, "SN-17");
    peer.send(serial);
    EXPECT_TRUE(eventually([&] { return has(get("getSerialNumber", true), "<serialNumber>SN-17</serialNumber>"); }));
    EXPECT_TRUE(has(get("getSiteInfo", true), "<exhibitor>Odeon</exhibitor><theaterName></theaterName><auditorium>"
                                              "</auditorium><city>Leeds</city><state></state><country></country>"))
        << get("getSiteInfo", true);

    auto meter = [&](uint32_t index, int rms) {
        ipc::SpeakerMeterStateMessage_10 m = zeroed<ipc::SpeakerMeterStateMessage_10>();
        m.speakerIndex = index;
        m.rmsLevel = rms;
        peer.send(m);
    };
    // The reply is the highest level of the three speakers, here 12. When speaker 4 then drops to
    // -1, the levels are -20, -3 and -1, and the expected reply is 0, not -1.
    meter(1, -20);
    meter(2, -3);
    meter(4, 12);
    EXPECT_TRUE(eventually([&] { return has(get("getMeterIndicatorValue", true), "<value>12</value>"); }));
    meter(4, -1);
    EXPECT_TRUE(eventually([&] { return has(get("getMeterIndicatorValue", true), "<value>0</value>"); }));

    ipc::HostnameMessage_10 host = zeroed<ipc::HostnameMessage_10>();
    std::strcpy(host.hostname, "booth");
    peer.send(host);
    EXPECT_TRUE(eventually([&] { return has(get("getDeviceInfo"), "<n0:key>Hostname</n0:key><n0:value>booth</n0:value>"); }));
    // A name that fills its field, its last character cut by the sender: the cut bytes are
    // dropped, not read as two ISO-8859-1 letters.
    std::memset(host.hostname, 'h', sizeof host.hostname);
    // A euro sign takes three bytes in UTF-8 and just two of them fit, so the field ends in an
    // incomplete character and has no terminator. The expected name is the field size less these
    // two bytes.
    std::memcpy(host.hostname + sizeof host.hostname - 2, "\xe2\x82", 2);  // a euro sign, cut
    peer.send(host);
    const std::string kept = std::string(sizeof host.hostname - 2, 'h');
    EXPECT_TRUE(eventually([&] {
        return has(get("getDeviceInfo"), "<n0:key>Hostname</n0:key><n0:value>" + kept + "</n0:value>");
    })) << get("getDeviceInfo");
}

// Runs the sandbox's interface helper with fixed arguments (no shell); true on exit status 0.
bool netifPair(std::vector<std::string> args)
{
    constexpr int RUN_LIMIT_MS = 30000;  // longest the helper may take
    // The program has to be the first argument. The vector is taken by value, so inserting it does
    // not change the caller's list.
    args.insert(args.begin(), NETIF_PAIR);
    testsupport::ChildOptions options;
    options.inheritOut = true;
    return testsupport::run(args, RUN_LIMIT_MS, options).status == 0;
}

// Media addresses of eth0 and the control address of eth1 in the interface list's order;
// the alias and the peer ends give nothing. The address buffers are returned.
TEST_F(TestSignalInformationTest, DeviceInfoNamesTheInterfaces)
{
    // The interfaces are made before the service starts, so they exist whenever it looks them up.
    // A failure ends the test at once, since the checks below would mean nothing without them.
    ASSERT_TRUE(netifPair({"add", "eth0", "eth0peer", "--addr", "192.0.2.10/24", "--addr", "198.51.100.10/24",
                           "--alias", "eth0:1=192.0.2.11/24", "--peer-addr", "192.0.2.20/24"}));
    ASSERT_TRUE(netifPair({"add", "eth1", "eth1peer", "--addr", "203.0.113.5/24", "--peer-addr", "203.0.113.6/24"}));
    started();
    const std::string device = get("getDeviceInfo");
    const std::string pair = "<keyValuePair xsi:type=\"keyValuePair\">";
    // The text starts at the value of the last fixed entry and runs to the closing tag of the
    // response. It so proves that the three addresses follow directly, in this order, and that
    // nothing comes after them.
    EXPECT_TRUE(has(device, "<n0:value>unknown</n0:value></keyValuePair>" + pair +
                                "<n0:key>IP Address (Media)</n0:key><n0:value>192.0.2.10</n0:value></keyValuePair>" + pair +
                                "<n0:key>IP Address (Media)</n0:key><n0:value>198.51.100.10</n0:value></keyValuePair>" +
                                pair + "<n0:key>IP Address (Control)</n0:key><n0:value>203.0.113.5</n0:value>"
                                       "</keyValuePair></n:getDeviceInfoResponse>"))
        << device;
    EXPECT_FALSE(has(device, "192.0.2.11"));
    EXPECT_FALSE(has(device, "192.0.2.20"));

    // Calls the skeleton function directly instead of through a request, so the response object
    // belongs to the caller and has to be freed here.
    auto once = [&] {
        adb_getDeviceInfoResponse_t* response = axis2_skel_SiteControl_v1_1_getDeviceInfo(env, nullptr, nullptr, nullptr);
        ASSERT_NE(response, nullptr);
        // Five fixed entries, two media addresses and one control address make 8.
        EXPECT_EQ(adb_getDeviceInfoResponse_sizeof_keyValuePair(response, env), 8);
        adb_getDeviceInfoResponse_free(response, env);
    };
    // One call goes ahead of the count, so that anything allocated just once is already included
    // in it.
    once();
    const long before = env.allocator().liveBlocks();
    // The number of live blocks must match exactly, and a single block kept per call would show up
    // as a difference of 300.
    for (int i = 0; i < 300; ++i)
        once();
    EXPECT_EQ(env.allocator().liveBlocks(), before);
}

}  // namespace
