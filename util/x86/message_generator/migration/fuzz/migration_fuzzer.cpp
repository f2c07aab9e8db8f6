// Older stored records of any content against the version migrations: the first byte
// chooses the older version, the rest are its bytes (cut to the record's size, zeros after).
// The record is converted step by step up to the current version, and every step's result
// is printed, as the parameter store logs and stores it.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <utility>
#include <vector>

#include "ParameterMigration.h"

namespace {

using namespace ipc;
using namespace ipc::migration;

class NullBuffer : public std::streambuf {
protected:
    // Returning eof would signal failure and put the stream in a bad state, after which later
    // output would be skipped; hence the 0 for an eof argument.
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

template <typename T>
T fromBytes(const uint8_t* data, size_t size)
{
    T record;
    std::memset(static_cast<void*>(&record), 0, sizeof(T));
    // With 10 input bytes and a 40-byte record, 10 are copied and 30 stay zero; extra input is
    // ignored.
    std::memcpy(static_cast<void*>(&record), data, size < sizeof(T) ? size : sizeof(T));
    return record;
}

// Converts up the chain; the current version converts no further.
template <typename T>
void upgrade(const T& record, std::ostream& os);

// Takes part in overload resolution only if some convert accepts a T. The literal 0 passed by
// upgrade matches int better than long, so this version wins whenever it exists.
template <typename T, typename = decltype(convert(std::declval<const T&>()))>
void step(const T& record, std::ostream& os, int)
{
    upgrade(convert(record), os);
}
// Ends the recursion: it is chosen when no convert accepts T, which makes T the last version of
// its chain.
template <typename T>
void step(const T&, std::ostream&, long)
{
}

void printAll(const std::vector<NetworkSettingsMessage_20>& records, std::ostream& os)
{
    for (const auto& r : records)
        os << r;
}
void printAll(const LocalEQConfigSplit& split, std::ostream& os)
{
    // The name record has no conversion, so it is only printed; the other two parts go on through
    // their own chains.
    os << split.presetName;
    upgrade(split.config, os);
    upgrade(split.preset, os);
}

template <typename T>
void upgrade(const T& record, std::ostream& os)
{
    os << record;
    step(record, os, 0);
}
// A vector has no stream operator, so the general upgrade would not compile for it. The
// specialisation must be declared before anything instantiates upgrade for this type.
template <>
void upgrade(const std::vector<NetworkSettingsMessage_20>& records, std::ostream& os)
{
    printAll(records, os);
}
template <>
void upgrade(const LocalEQConfigSplit& split, std::ostream& os)
{
    printAll(split, os);
}

// T appears only in the body, so callers must name the record type explicitly.
template <typename T>
void run(const uint8_t* data, size_t size, std::ostream& os)
{
    upgrade(fromBytes<T>(data, size), os);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    NullBuffer sink;
    std::ostream os(&sink);
    // Maps the byte to 0 to 18, so 20 chooses case 1. The modulus must equal the number of cases,
    // including the default, which handles 18; a new case stays out of reach until it is raised.
    const uint8_t which = data[0] % 19;
    ++data;
    --size;
    switch (which) {
    case 0: run<NetworkSettingsMessage_10>(data, size, os); break;
    case 1: run<AcmodMessage_10>(data, size, os); break;
    case 2: run<LocalEQConfigMessage_10>(data, size, os); break;
    case 3: run<LocalEQConfigMessage_20>(data, size, os); break;
    case 4: run<MacroConfigurationMessage_10>(data, size, os); break;
    case 5: run<MacroConfigurationMessage_20>(data, size, os); break;
    case 6: run<MacroConfigurationMessage_30>(data, size, os); break;
    case 7: run<MacroConfigurationMessage_40>(data, size, os); break;
    case 8: run<LocalEQConfigPresetMessage_10>(data, size, os); break;
    case 9: run<LocalEQConfigPresetMessage_20>(data, size, os); break;
    case 10: run<LocalEQConfigPresetMessage_30>(data, size, os); break;
    case 11: run<MonitorSourceSelectionMessage_10>(data, size, os); break;
    case 12: run<MonitorSourceSelectionMessage_20>(data, size, os); break;
    case 13: run<LocalArrayEQConfigPresetMessage_10>(data, size, os); break;
    case 14: run<LocalArrayEQConfigPresetMessage_20>(data, size, os); break;
    case 15: run<LocalArrayEQConfigMessage_10>(data, size, os); break;
    case 16: run<AES67ConfigMessage_10>(data, size, os); break;
    case 17: run<AES67ConfigMessage_20>(data, size, os); break;
    default: run<AdditionalNetworkSettingsMessage_10>(data, size, os); break;
    }
    return 0;
}
