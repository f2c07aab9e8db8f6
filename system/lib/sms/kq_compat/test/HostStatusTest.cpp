// Status reports from records that the test's own bus member feeds (as the engine, the
// parameter store and the supervisor would publish them): getters, callbacks and their order.
#include <gtest/gtest.h>

#include "HostTestSupport.h"

using namespace kqtest;

namespace {

// The getter fills a local buffer and the return copies it into a string, so the text must be
// terminated within 16 bytes; "n/a" and "-1.0" fit easily.
std::string decodeMode()
{
    char mode[16];
    kq_get_decode_mode(mode, sizeof(mode));
    return mode;
}

// One call yields both the status and the reason, so the two values compared come from the same
// moment. The longest reason in the table has 58 characters and fits the buffer with its
// terminator.
std::string reversionReason(kq_tavix_velto_playback_status* status)
{
    char reason[80];
    *status = kq_get_tavix_velto_playing_status(reason, sizeof(reason));
    return reason;
}

// ---- bitstream format, decode mode, immersive playback status

struct PlaybackCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    // Plain integers, cast to the enums when sent, so that a row can hold a value such as status
    // 9.
    int status, reason;              // VeltoContentMessage_10
    int audioType;                   // AudioTypeMessage_10
    bool isVelto;                    // ChanConfigMessage_10
    // The two counts form the decode mode text: 5 and 1 give "5.1".
    int fullRange, lfe;
    kq_bitstream_format format;
    // In the table this is "n/a" when the format is one of the two Velto ones or both counts are
    // 0.
    const char* decodeMode;
    // Follows the status alone: 1 gives TAVIX_VELTO, 3 gives PCM_WHEN_TAVIX_VELTO_EXPECTED, and 2
    // or the unknown 9 give PCM.
    kq_tavix_velto_playback_status playing;
    const char* reasonText;
};

// The rows fix the precedence of the format: the stream flag or status 1 gives Velto, then status
// 3 gives the reverted format, and otherwise the audio type decides. StreamFlagWins therefore
// reports a Velto format while the playing status is PCM. NegativeCount expects -1 to be printed
// as it is, not clamped.
const PlaybackCase PLAYBACK_CASES[] = {
    {"VeltoPlaying", 1, 1, 2, false, 5, 1, BITSTREAM_TAVIX_VELTO, "n/a", TAVIX_VELTO, "Tavix Velto audio not available"},
    {"Reverted", 3, 2, 0, false, 5, 1, BITSTREAM_TAVIX_VELTO_REVERTED_TO_PCM, "n/a", PCM_WHEN_TAVIX_VELTO_EXPECTED,
     "Decryption failed"},
    {"DigitalPlus51", 2, 3, 2, false, 5, 1, BITSTREAM_TAVIX_DIGITAL_PLUS, "5.1", PCM, "Corrupt content"},
    {"StreamFlagWins", 2, 4, 2, true, 5, 1, BITSTREAM_TAVIX_VELTO, "n/a", PCM,
     "Tavix Velto rendering to 7.1 is not available for this DCP"},
    {"FlagBeforeReverted", 3, 0, 1, true, 7, 1, BITSTREAM_TAVIX_VELTO, "n/a", PCM_WHEN_TAVIX_VELTO_EXPECTED, ""},
    {"PcmNoChannels", 2, 5, 0, false, 0, 0, BITSTREAM_PCM, "n/a", PCM, ""},
    {"Pcm20", 2, 1, 0, false, 2, 0, BITSTREAM_PCM, "2.0", PCM, "Tavix Velto audio not available"},
    {"Pcm01", 2, 1, 0, false, 0, 1, BITSTREAM_PCM, "0.1", PCM, "Tavix Velto audio not available"},
    {"NegativeCount", 2, 1, 5, false, -1, 0, BITSTREAM_TAVIX_ZQT, "-1.0", PCM, "Tavix Velto audio not available"},
    {"UnknownType6", 2, 1, 6, false, 7, 1, BITSTREAM_NA, "7.1", PCM, "Tavix Velto audio not available"},
    {"NoKnownType", 2, 1, 255, false, 7, 1, BITSTREAM_NA, "7.1", PCM, "Tavix Velto audio not available"},
    {"UnknownStatus", 9, 1, 4, false, 5, 1, BITSTREAM_TAVIX_KORVEX, "5.1", PCM, "Tavix Velto audio not available"},
};

// googletest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// PlaybackCase; without it a failure would show the raw bytes of the struct.
void PrintTo(const PlaybackCase& c, std::ostream* os)
{
    *os << c.name;
}

class Playback : public ::testing::TestWithParam<PlaybackCase> {};

// The audio type and the channel configuration go first; the immersive-content record then
// reports the playing status, the bitstream format and the decode mode, once each, in that
// order, with the values of all three records.
TEST_P(Playback, ThreeRecordsGiveTheLegacyValues)
{
    const PlaybackCase& c = GetParam();
    BusProbe probe;
    // Comes before this test registers its callbacks, so that the first two records are taken in
    // without adding lines to the log.
    kq_compat_init(nullptr);

    ipc::AudioTypeMessage_10 type = zeroed<ipc::AudioTypeMessage_10>();
    type.audioType = static_cast<ipc::AudioTypeCode>(c.audioType);
    probe.send(type);
    ipc::ChanConfigMessage_10 chan = zeroed<ipc::ChanConfigMessage_10>();
    chan.nonLfeChanCount = c.fullRange;
    chan.lfeChanCount = c.lfe;
    chan.isVelto = c.isVelto;
    probe.send(chan);
    // A record that the library reports on without callbacks marks the first two as handled.
    ipc::GlobalMuteMessage_10 mark = zeroed<ipc::GlobalMuteMessage_10>();
    probe.send(mark);
    // Works as a marker because records are handled in the order sent, and it relies on the getter
    // answering something other than 0 until the mute record arrives.
    ASSERT_TRUE(eventually([] { return kq_get_mute() == 0; }));

    // Registering earlier would let the audio type record report the format and decode mode by
    // itself, as the next test shows, and the log would hold more than three lines.
    kq_register_tavix_velto_playing_status_callback(onPlaying);
    kq_register_bitstream_format_status_callback(onBitstream);
    kq_register_decode_mode_status_callback(onDecodeMode);
    ipc::VeltoContentMessage_10 content = zeroed<ipc::VeltoContentMessage_10>();
    content.status = static_cast<ipc::VeltoContentStatus>(c.status);
    content.reversionReason = static_cast<ipc::PCMReversionReason>(c.reason);
    probe.send(content);

    ASSERT_TRUE(callbacks().waitForCount(3));
    // Leaves time for a surplus fourth callback, which the exact comparison below would then
    // catch.
    sktest::sleepMs(100);
    // An empty reason still leaves the space after the number, here as in onPlaying, so the rows
    // with reason 0 or 5 expect a line that ends in a space.
    EXPECT_EQ(callbacks().all(), (std::vector<std::string>{
                                     "playing " + std::to_string(c.playing) + " " + c.reasonText,
                                     "bitstream " + std::to_string(c.format),
                                     std::string("decode ") + c.decodeMode,
                                 }));
    // The getters must agree with what the callbacks have just delivered.
    EXPECT_EQ(kq_get_bitstream_format(), c.format);
    EXPECT_EQ(decodeMode(), c.decodeMode);
    kq_tavix_velto_playback_status playing;
    EXPECT_EQ(reversionReason(&playing), c.reasonText);
    EXPECT_EQ(playing, c.playing);
}

INSTANTIATE_TEST_SUITE_P(Records, Playback, ::testing::ValuesIn(PLAYBACK_CASES),
                         [](const ::testing::TestParamInfo<PlaybackCase>& info) { return info.param.name; });

// No channel configuration is sent here, so the decode mode reported with the new format is "n/a".
TEST(PlaybackCallbacks, NewAudioTypeAloneReportsFormatThenDecodeModeAndRepeatsNothing)
{
    BusProbe probe;
    kq_register_bitstream_format_status_callback(onBitstream);
    kq_register_decode_mode_status_callback(onDecodeMode);
    ipc::AudioTypeMessage_10 type = zeroed<ipc::AudioTypeMessage_10>();
    type.audioType = ipc::AUDIOTYPECODE_TAVIX_DIGITAL;
    probe.send(type);
    probe.send(type);  // identical: dropped before the handler
    ASSERT_TRUE(callbacks().waitForCount(2));
    // A second pair of callbacks from the repeated record would arrive during this pause and break
    // the comparison.
    sktest::sleepMs(200);
    EXPECT_EQ(callbacks().all(), (std::vector<std::string>{"bitstream 4", "decode n/a"}));
}

// ---- plain status records

TEST(StatusCallbacks, MuteAndFaderRecords)
{
    BusProbe probe;
    kq_register_mute_status_callback(onMute);
    kq_register_fader_status_callback(onFader);

    ipc::GlobalMuteMessage_10 mute = zeroed<ipc::GlobalMuteMessage_10>();
    mute.mute = true;
    probe.send(mute);
    probe.send(mute);  // identical: one callback
    mute.mute = false;
    probe.send(mute);

    // The same level with another gain is another record: reported twice.
    ipc::PostBChainGainMessage_10 gain = zeroed<ipc::PostBChainGainMessage_10>();
    gain.uigain = 70;
    probe.send(gain);
    gain.gain = 0.5f;
    probe.send(gain);

    // Five records give four lines: the repeated mute is dropped, while both fader records count.
    ASSERT_TRUE(callbacks().waitForCount(4));
    sktest::sleepMs(200);
    EXPECT_EQ(callbacks().all(), (std::vector<std::string>{"mute 1", "mute 0", "fader 70", "fader 70"}));
    EXPECT_EQ(kq_get_fader(), 70u);
    EXPECT_EQ(kq_get_mute(), 0u);
}

// A global, because the callback is a plain function that receives nothing but the level.
unsigned int faderSeenInsideCallback = 0;
void onFaderReadingBack(unsigned int)
{
    // Stored before the line is added: the log's mutex then makes the value visible to the test
    // thread once waitForCount returns. The getter must be callable from within a callback; if it
    // blocked there, no line would arrive and the wait would time out.
    faderSeenInsideCallback = kq_get_fader();
    callbacks().add("fader read back");
}

TEST(StatusCallbacks, FaderReadFromInsideTheCallbackIsTheNewLevel)
{
    BusProbe probe;
    kq_register_fader_status_callback(onFaderReadingBack);
    ipc::PostBChainGainMessage_10 gain = zeroed<ipc::PostBChainGainMessage_10>();
    gain.uigain = 55;
    probe.send(gain);
    ASSERT_TRUE(callbacks().waitForCount(1));
    EXPECT_EQ(faderSeenInsideCallback, 55u);
}

TEST(StatusCallbacks, EmptySlotStaysSilentUntilRegisteredAgain)
{
    BusProbe probe;
    kq_register_fader_status_callback(onFader);
    // Passing null empties the slot again, so level 10 below must leave no line.
    kq_register_fader_status_callback(nullptr);
    ipc::PostBChainGainMessage_10 gain = zeroed<ipc::PostBChainGainMessage_10>();
    gain.uigain = 10;
    probe.send(gain);
    // Polling the getter proves that level 10 was handled while the slot was empty. Registering
    // again before that could let 10 reach the callback.
    ASSERT_TRUE(eventually([] { return kq_get_fader() == 10; }));
    kq_register_fader_status_callback(onFader);
    // A different level is needed, since an identical record would be dropped. The log must then
    // hold 11 alone, so registering does not replay the missed 10.
    gain.uigain = 11;
    probe.send(gain);
    ASSERT_TRUE(callbacks().waitForCount(1));
    sktest::sleepMs(100);
    EXPECT_EQ(callbacks().all(), std::vector<std::string>{"fader 11"});
}

TEST(StatusCallbacks, TextsThatFillTheirFieldsArriveWhole)
{
    BusProbe probe;
    kq_register_monitor_status_callback(onMonitor);
    // As long as the field itself, so setText leaves no terminator in the record and the library
    // has to add one for the host.
    const std::string full(32, 'M');
    ipc::MonitorSourceSelectionMessage_30 monitor = zeroed<ipc::MonitorSourceSelectionMessage_30>();
    monitor.sourceType = ipc::MONITORSOURCETYPE_OUTPUT;
    monitor.sourceIndex = 7;
    setText(monitor.displayText, full);
    probe.send(monitor);
    ASSERT_TRUE(callbacks().waitForCount(1));
    EXPECT_EQ(callbacks().all(), std::vector<std::string>{"monitor " + full});

    // Room for the 32 characters and a terminator.
    char text[40];
    EXPECT_EQ(kq_get_monitor(text, sizeof(text)), 0);
    EXPECT_EQ(std::string(text), full);

    ipc::VersionInfoSMSMessage_10 sms = zeroed<ipc::VersionInfoSMSMessage_10>();
    setText(sms.version, std::string(32, 'V'));
    probe.send(sms);
    ipc::VersionInfoSMMessage_10 sm = zeroed<ipc::VersionInfoSMMessage_10>();
    setText(sm.version, "2.4.1");
    probe.send(sm);
    // The sm record was sent after the sms one, so once its version can be read, both have been
    // handled. The buffer must hold "2.4.1" and its terminator for the getter to return 0.
    ASSERT_TRUE(eventually([] {
        char v[8];
        return kq_get_kq_version_info_sm(v, sizeof(v)) == 0;
    }));
    EXPECT_EQ(kq_get_kq_version_info_sms(text, sizeof(text)), 0);
    EXPECT_EQ(std::string(text), std::string(32, 'V'));
    // A buffer that is too small gives -1 but still receives what fits: 9 characters and the
    // terminator in 10 bytes.
    EXPECT_EQ(kq_get_kq_version_info_sms(text, 10), -1);
    EXPECT_EQ(std::string(text), std::string(9, 'V'));
    EXPECT_EQ(kq_get_kq_version_info_sm(text, sizeof(text)), 0);
    EXPECT_STREQ(text, "2.4.1");
}

TEST(StatusCallbacks, AutoEqRequestOrResponseSetsTheMode)
{
    BusProbe probe;
    kq_register_qel_mode_status_callback(onQelMode);
    ipc::AutoEqModeMessage_10 mode = zeroed<ipc::AutoEqModeMessage_10>();
    mode.direction = ipc::MESSAGEDIRECTION_REQUEST;
    mode.enable = true;
    setText(mode.owner, "10.0.0.7");
    probe.send(mode);
    ASSERT_TRUE(callbacks().waitForCount(1));
    EXPECT_EQ(kq_get_is_qel_mode(), 1u);
    // Only the direction and the enable flag change; the mode must follow the flag in a response
    // just as in a request.
    mode.direction = ipc::MESSAGEDIRECTION_RESPONSE;
    mode.enable = false;
    probe.send(mode);
    ASSERT_TRUE(callbacks().waitForCount(2));
    EXPECT_EQ(callbacks().all(), (std::vector<std::string>{"qel 1", "qel 0"}));
    EXPECT_EQ(kq_get_is_qel_mode(), 0u);
}

// ---- readiness

enum Fed { ROOM, PARAMS_READY, PARAMS_NOT_AVAILABLE, ROOM_AGAIN, PARAMS_READY_AGAIN };

// records and readyAfter run in parallel and are read with the same index, so they need the same
// length.
struct ReadinessCase {
    const char* name;
    std::vector<Fed> records;
    std::vector<bool> readyAfter;  // kq_is_ready after each record
    size_t readyCallbackAt;        // index of the record that fires the callback; records.size(): none
};

// In the first two rows the callback fires at index 1, when the second half arrives, and the later
// records must not fire it again. ParametersNotAvailable has two records, so its index 2 is never
// reached and no callback is expected.
const ReadinessCase READINESS_CASES[] = {
    {"RoomThenParameters", {ROOM, PARAMS_READY, ROOM_AGAIN, PARAMS_READY_AGAIN}, {false, true, true, true}, 1},
    {"ParametersThenRoom", {PARAMS_READY, ROOM, PARAMS_READY_AGAIN, ROOM_AGAIN}, {false, true, true, true}, 1},
    {"ParametersNotAvailable", {PARAMS_NOT_AVAILABLE, ROOM}, {false, false}, 2},
    {"NotAvailableThenReady", {ROOM, PARAMS_NOT_AVAILABLE, PARAMS_READY}, {false, false, true}, 2},
};

void PrintTo(const ReadinessCase& c, std::ostream* os)
{
    *os << c.name;
}

class Readiness : public ::testing::TestWithParam<ReadinessCase> {};

// Both records start zeroed, and the switch sends just one of them.
void feed(BusProbe& probe, Fed record)
{
    ipc::RoomConfigMessage_10 room = zeroed<ipc::RoomConfigMessage_10>();
    ipc::SystemParametersMessage_10 params = zeroed<ipc::SystemParametersMessage_10>();
    switch (record) {
    case ROOM_AGAIN:
        room.speakerCount = 3;  // another room configuration, not a repeat
        // fall through
    case ROOM: probe.send(room); break;
    // Unlike the room case, the repeat carries the same bytes as the first ready report.
    case PARAMS_READY_AGAIN:
    case PARAMS_READY:
        params.status = ipc::SYSTEMPARAMETERSSTATUSCODE_INITIALIZED;
        probe.send(params);
        break;
    // Sent with its status still zero, which must not count as ready.
    case PARAMS_NOT_AVAILABLE: probe.send(params); break;
    }
}

TEST_P(Readiness, BothHalvesInEitherOrderFireTheCallbackOnce)
{
    const ReadinessCase& c = GetParam();
    BusProbe probe;
    kq_register_kq_ready_callback(onReady);
    // The mute callback turns each marker into a line in the log that the loop can wait for.
    kq_register_mute_status_callback(onMute);
    ipc::GlobalMuteMessage_10 mark = zeroed<ipc::GlobalMuteMessage_10>();
    for (size_t i = 0; i < c.records.size(); ++i) {
        feed(probe, c.records[i]);
        // A mute record after each marks the one before as handled.
        mark.mute = i % 2 == 0;
        // The value alternates, 1 for record 0, 0 for record 1, 1 for record 2, because a marker
        // equal to the last one would be dropped and the wait would fail.
        probe.send(mark);
        ASSERT_TRUE(callbacks().waitFor("mute " + std::to_string(mark.mute ? 1 : 0) + "", 3000));
        const std::vector<std::string> seen = callbacks().all();
        // Emptied on every pass; otherwise the "mute 1" of record 0 would satisfy the wait after
        // record 2 too early.
        callbacks().clear();
        // The ready line has to come before the marker's line, as the record that causes it was
        // sent first.
        const bool fired = !seen.empty() && seen.front() == "ready 1";
        EXPECT_EQ(fired, i == c.readyCallbackAt) << "after record " << i;
        // Two lines, ready and mute, when the callback fires, else the mute line alone; a second
        // ready call or a "ready 0" would fail here.
        EXPECT_EQ(seen.size(), fired ? 2u : 1u) << "after record " << i;
        EXPECT_EQ(kq_is_ready(), c.readyAfter[i] ? 1u : 0u) << "after record " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, Readiness, ::testing::ValuesIn(READINESS_CASES),
                         [](const ::testing::TestParamInfo<ReadinessCase>& info) { return info.param.name; });

}  // namespace
