#pragma once
// Records written for the bus library's tests, after the catalogue's conventions. Their type
// ids lie outside the catalogue's range so that they never meet a real record.

#include <cstdint>
#include <string>

#include <boost/lexical_cast.hpp>
#include <boost/shared_ptr.hpp>

#include "ipc/CatalogueRecords.h"

namespace ipc {

#pragma pack(push, 1)

// Like ThreadStartedMessage_10: one process id, duplicates allowed.
struct TestPresenceMessage_10 {
    int32_t pid;

    static constexpr unsigned int type() { return 5000u; }
    static constexpr unsigned int getVersion() { return 10u; }
    static constexpr bool duplicatesAllowed() { return true; }
};

// One value per speaker: keyed by speakerIndex; repeats suppressed.
struct TestSpeakerGainMessage_10 {
    int32_t speakerIndex;
    float gain;
    char label[8];

    static constexpr unsigned int type() { return 5001u; }
    static constexpr unsigned int getVersion() { return 10u; }
    static constexpr bool duplicatesAllowed() { return false; }
};

// A plain setting: one byte, repeats suppressed.
struct TestMuteMessage_10 {
    uint8_t mute;

    static constexpr unsigned int type() { return 5002u; }
    static constexpr unsigned int getVersion() { return 10u; }
    static constexpr bool duplicatesAllowed() { return false; }
};

// A newer layout of the same message: same type id, so the same plain name key.
struct TestMuteMessage_20 {
    uint8_t mute;
    uint8_t rampMs;

    static constexpr unsigned int type() { return 5002u; }
    static constexpr unsigned int getVersion() { return 20u; }
    static constexpr bool duplicatesAllowed() { return false; }
};

// A text value, repeats suppressed: what the demo's owner owns.
struct TestLabelMessage_10 {
    uint32_t serial;
    char text[60];

    static constexpr unsigned int type() { return 5003u; }
    static constexpr unsigned int getVersion() { return 10u; }
    static constexpr bool duplicatesAllowed() { return false; }
};

// Throttled to one send per second per name, keyed by channel.
struct TestMeterMessage_10 {
    uint32_t channel;
    float level;

    static constexpr unsigned int type() { return 5004u; }
    static constexpr unsigned int getVersion() { return 10u; }
    static constexpr bool duplicatesAllowed() { return true; }
};

// Throttled above a million sends per second: an interval of 0.
struct TestFastMeterMessage_10 {
    uint32_t channel;

    static constexpr unsigned int type() { return 5005u; }
    static constexpr unsigned int getVersion() { return 10u; }
    static constexpr bool duplicatesAllowed() { return true; }
};

// Records as large as a frame allows, and one byte more.
struct TestLargestMessage_10 {
    unsigned char bytes[32756];

    static constexpr unsigned int type() { return 5006u; }
    static constexpr unsigned int getVersion() { return 10u; }
    static constexpr bool duplicatesAllowed() { return true; }
};

struct TestTooLargeMessage_10 {
    unsigned char bytes[32757];

    static constexpr unsigned int type() { return 5007u; }
    static constexpr unsigned int getVersion() { return 10u; }
    static constexpr bool duplicatesAllowed() { return true; }
};

#pragma pack(pop)

static_assert(sizeof(TestPresenceMessage_10) == 4, "size of TestPresenceMessage_10");
static_assert(sizeof(TestSpeakerGainMessage_10) == 16, "size of TestSpeakerGainMessage_10");
static_assert(sizeof(TestMuteMessage_20) == 2, "size of TestMuteMessage_20");
static_assert(sizeof(TestMuteMessage_10) == 1, "size of TestMuteMessage_10");
static_assert(sizeof(TestLabelMessage_10) == 64, "size of TestLabelMessage_10");
static_assert(sizeof(TestMeterMessage_10) == 8, "size of TestMeterMessage_10");
static_assert(sizeof(TestLargestMessage_10) == 32756, "size of TestLargestMessage_10");

template <>
inline std::string getName<TestSpeakerGainMessage_10>(const boost::shared_ptr<const TestSpeakerGainMessage_10>& message)
{
    const int32_t key0 = message->speakerIndex;
    return boost::lexical_cast<std::string>(TestSpeakerGainMessage_10::type()) + "_" +
           boost::lexical_cast<std::string>(key0);
}

template <>
inline std::string getName<TestMeterMessage_10>(const boost::shared_ptr<const TestMeterMessage_10>& message)
{
    const uint32_t key0 = message->channel;
    return boost::lexical_cast<std::string>(TestMeterMessage_10::type()) + "_" +
           boost::lexical_cast<std::string>(key0);
}

template <>
inline int getThrottleFrequency<TestMeterMessage_10>(const boost::shared_ptr<const TestMeterMessage_10>&)
{
    return 1;
}

template <>
inline int getThrottleFrequency<TestFastMeterMessage_10>(const boost::shared_ptr<const TestFastMeterMessage_10>&)
{
    return 2000000;
}

}  // namespace ipc
