// The library alone on the bus, driven through its C interface by this program as the host;
// the test's own bus member watches what the library sends.
#include <gtest/gtest.h>

#include <thread>

#include "BusTestSupport.h"  // ipc::test::LogCapture
#include "HostTestSupport.h"

using namespace kqtest;

// Loading opened no socket (a host may daemonise after loading); the very first call creates
// the instance, its thread and its socket.
TEST(HostAlone, StartUpValuesBeforeAnyBusTraffic)
{
    // Both baselines must be taken before any call into the library, since even a plain getter
    // creates the instance.
    const size_t threads = threadCount();
    EXPECT_EQ(netlinkSockets(), 0u);
    EXPECT_EQ(kq_get_fader(), 0u);
    EXPECT_EQ(threadCount(), threads + 1);
    EXPECT_EQ(netlinkSockets(), 1u);
    // With no record received the library reports itself muted, without a macro or input and not
    // ready, instead of failing the calls.
    EXPECT_EQ(kq_get_mute(), 1u);
    EXPECT_EQ(kq_get_audio_macro(), -1);
    EXPECT_EQ(kq_get_audio_input(), SELECTED_INPUT_NONE);
    EXPECT_EQ(kq_get_audio_delay(), 0u);
    EXPECT_EQ(kq_get_is_qel_mode(), 0u);
    EXPECT_EQ(kq_is_ready(), 0u);
    EXPECT_EQ(kq_get_bitstream_format(), BITSTREAM_NA);

    char text[64];
    EXPECT_EQ(kq_get_monitor(text, sizeof(text)), 0);
    EXPECT_STREQ(text, "Mix (L, C, R)");
    EXPECT_EQ(kq_get_decode_mode(text, sizeof(text)), 0);
    EXPECT_STREQ(text, "n/a");
    EXPECT_EQ(kq_get_tavix_velto_playing_status(text, sizeof(text)), PCM);
    EXPECT_STREQ(text, "Tavix Velto audio not available");
    // These three have no text yet. They return -1 but still terminate the buffer, so a host never
    // shows what was in it before.
    for (auto call : {kq_get_kq_version_info_sms, kq_get_kq_version_info_sm, kq_get_velto_validation_reason}) {
        std::strcpy(text, "old");
        EXPECT_EQ(call(text, sizeof(text)), -1);
        EXPECT_STREQ(text, "");
    }
}

TEST(HostAlone, TextCopiesFollowTheBufferLength)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    // "n/a" and its terminator need exactly 4 bytes, the smallest length that still succeeds.
    EXPECT_EQ(kq_get_decode_mode(buffer, 4), 0);
    EXPECT_STREQ(buffer, "n/a");

    BusProbe probe;
    ipc::ChanConfigMessage_10 chan = zeroed<ipc::ChanConfigMessage_10>();
    // Five main channels and one LFE channel read back as "5.1". The polling below is needed
    // because the record arrives on the library's thread.
    chan.nonLfeChanCount = 5;
    chan.lfeChanCount = 1;
    probe.send(chan);
    ASSERT_TRUE(eventually([] {
        char mode[8];
        kq_get_decode_mode(mode, sizeof(mode));
        return std::string(mode) == "5.1";
    }));

    std::memset(buffer, 'x', sizeof(buffer));
    // "5.1" needs 4 bytes. With 3 the call keeps two characters, terminates them and returns -1
    // for the cut; the byte past the given length stays 'x'. The explicit length 3 makes the
    // comparison include the terminator.
    EXPECT_EQ(kq_get_decode_mode(buffer, 3), -1);
    EXPECT_EQ(std::string(buffer, 3), std::string("5.\0", 3));
    EXPECT_EQ(buffer[3], 'x');

    std::memset(buffer, 'x', sizeof(buffer));
    // With length 0 there is no room even for a terminator, so nothing may be written.
    EXPECT_EQ(kq_get_decode_mode(buffer, 0), -1);
    EXPECT_EQ(buffer[0], 'x');
}

TEST(HostAlone, ConcurrentFirstCallsMakeOneLibraryThreadThatAnnouncesTheHostsProcess)
{
    BusProbe probe;
    // Counted before the host threads start; once they are joined, the one thread left over is the
    // library's.
    const size_t before = threadCount();
    std::vector<std::thread> hosts;
    for (int i = 0; i < 8; ++i)
        hosts.emplace_back([i] {
            // Odd threads pass an empty string and even ones a null pointer, so both forms of the
            // argument race for the first call.
            char empty[] = "";
            kq_compat_init(i % 2 ? empty : nullptr);
        });
    for (std::thread& t : hosts)
        t.join();
    kq_compat_init(nullptr);
    EXPECT_EQ(threadCount(), before + 1);

    const std::vector<ipc::ThreadStartedMessage_10> starts = framesOf<ipc::ThreadStartedMessage_10>(probe, 500);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].thread_id, static_cast<int32_t>(getpid()));
}

// Each set goes out as one record at once (also right after the first call) and changes
// nothing until the bus delivers the value back.
TEST(HostAlone, SetsSendOneRecordEachAndChangeNothingLocally)
{
    BusProbe probe;
    kq_compat_init(nullptr);
    EXPECT_EQ(kq_set_fader(40), 0);
    // The payload is shown as little-endian 32-bit words in hex: 40 is 0x28 in the second word.
    // The 250 below goes out as 0xfa, so the level is not limited on the way.
    EXPECT_EQ(payloadsOf<ipc::PostBChainGainMessage_10>(probe, 300),
              std::vector<std::string>{"00000000 28000000"});
    EXPECT_EQ(kq_get_fader(), 0u);

    EXPECT_EQ(kq_set_fader(250), 0);
    EXPECT_EQ(payloadsOf<ipc::PostBChainGainMessage_10>(probe, 300),
              std::vector<std::string>{"00000000 fa000000"});

    EXPECT_EQ(kq_set_mute(1), 0);
    EXPECT_EQ(kq_set_mute(2), 0);
    EXPECT_EQ(kq_set_mute(0), 0);
    // Only 1 sends mute on; 2 is sent as 00, just like 0. The getter below still reports the
    // starting value 1 although the last record sent was 00.
    EXPECT_EQ(payloadsOf<ipc::GlobalMuteMessage_10>(probe, 300), (std::vector<std::string>{"01", "00", "00"}));
    EXPECT_EQ(kq_get_mute(), 1u);

    for (int type : {1, 0, 5})
        EXPECT_EQ(kq_set_audio_content_type(static_cast<kq_audio_content_type>(type)), 0);
    // Content type 1 goes out as format 3 and type 0 as format 1; the value 5 gives the same
    // record as 1.
    EXPECT_EQ(payloadsOf<ipc::SetOutputChannelFormatMessage_10>(probe, 300),
              (std::vector<std::string>{"03000000", "01000000", "03000000"}));

    ipc::test::LogCapture log;
    EXPECT_EQ(kq_set_audio_macro(3), 0);
    std::vector<Frame> frames;
    // The predicate never accepts a frame, so collect listens for the whole 300 ms. The deprecated
    // call returns 0, sends nothing and leaves one warning.
    probe.collect(frames, 300, [](const Frame&) { return false; });
    EXPECT_TRUE(frames.empty());
    const auto warnings = log.at("WARN");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].logger, "KQCompat");
    EXPECT_EQ(warnings[0].message, "Ignoring KQCompatImpl::setMacro: 3. Use is deprecated.");
}
