#pragma once
// The bus library's tests use the records of the generated catalogue (messages.h). These few
// records stand in where the catalogue has none: it throttles no record and holds none near
// the frame's size limit. Their type ids lie outside the catalogue's range so that they never
// meet a real record.

#include <cstdint>
#include <string>

#include <boost/lexical_cast.hpp>
#include <boost/shared_ptr.hpp>

#include "ipc/CatalogueRecords.h"

namespace ipc {

#pragma pack(push, 1)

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

static_assert(sizeof(TestMeterMessage_10) == 8, "size of TestMeterMessage_10");
static_assert(sizeof(TestLargestMessage_10) == 32756, "size of TestLargestMessage_10");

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
