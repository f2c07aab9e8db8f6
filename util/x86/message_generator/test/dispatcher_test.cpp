// The print dispatcher: one line per received frame.
#include "message_catalogue.h"
#include "messages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

namespace {

using namespace ipc;

// A fresh stream for each call, so the returned text belongs to one frame only.
std::string dispatch(uint32_t type, uint32_t version, const void* data, uint32_t length, bool dumpData)
{
    std::ostringstream os;
    parseAndPrint(type, version, data, length, dumpData, os);
    return os.str();
}

// Memory whose end is followed by an inaccessible page: a read past the end crashes.
class GuardedBuffer {
public:
    // page_ must stay declared before span_, because members are initialised in declaration order
    // and span_ uses it. The span is MAX_PAYLOAD rounded up to whole pages plus one guard page:
    // with 4096-byte pages, 8 + 1 pages or 36864 bytes.
    GuardedBuffer()
        : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
          span_(((MAX_PAYLOAD + page_ - 1) / page_ + 1) * page_)
    {
        void* p = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char*>(p);
        // Only the last page loses access. Its start is page aligned, as mprotect requires,
        // because span_ is a multiple of page_.
        if (mprotect(base_ + span_ - page_, page_, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
    }
    ~GuardedBuffer() { munmap(base_, span_); }
    // A copy would unmap the same pages a second time, so the buffer has one owner.
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // length bytes that end right at the guard page, filled with fill.
    unsigned char* tail(size_t length, unsigned char fill)
    {
        // length may be at most MAX_PAYLOAD, or the start could fall before the mapping. Each call
        // reuses the same memory and overwrites what an earlier pointer refers to.
        unsigned char* p = base_ + span_ - page_ - length;
        std::memset(p, fill, length);
        return p;
    }

    static constexpr size_t MAX_PAYLOAD = 0x8000;

private:
    size_t page_;
    size_t span_;
    unsigned char* base_ = nullptr;
};

TEST(MessagesDispatcher, UnknownPairsAreNamedByNumber)
{
    const unsigned char byte = 0;
    EXPECT_EQ(dispatch(1003, 20, &byte, 1, true), "Unrecognized message of type 1003 and version 20\n");
    EXPECT_EQ(dispatch(1003, 20, nullptr, 0, false), "Unrecognized message of type 1003 and version 20\n");
    EXPECT_EQ(dispatch(1008, 10, &byte, 1, true), "Unrecognized message of type 1008 and version 10\n");
    // The largest uint32_t must print as an unsigned number, not as -1.
    EXPECT_EQ(dispatch(4294967295u, 4294967295u, nullptr, 0, true),
              "Unrecognized message of type 4294967295 and version 4294967295\n");
}

TEST(MessagesDispatcher, KnownRecordsPrintTheirTextOrTheirName)
{
    PostBChainGainMessage_10 gain = getDefault_PostBChainGainMessage_10();
    gain.uigain = 55;
    EXPECT_EQ(dispatch(1003, 10, &gain, sizeof gain, true),
              "PostBChainGainMessage_10 : {gain : 0, uigain : 55, }\n");
    // Without dumping only the name is printed, so a null pointer and length 0 do not count as a
    // short frame.
    EXPECT_EQ(dispatch(1003, 10, nullptr, 0, false), "PostBChainGainMessage_10\n");
    EXPECT_EQ(dispatch(1032, 40, nullptr, 0, false), "MacroConfigurationMessage_40\n");

    // Bytes beyond the record are ignored.
    unsigned char longer[16] = {1, 0xAA, 0xBB};
    EXPECT_EQ(dispatch(1004, 10, longer, sizeof longer, true), "GlobalMuteMessage_10 : {mute : 1, }\n");

    // A silent printer gives an empty line; a field-less record its braces.
    const unsigned char zero = 0;
    EXPECT_EQ(dispatch(1135, 10, &zero, 1, true), "\n");
    EXPECT_EQ(dispatch(1052, 10, &zero, 1, true), "RebootMessage_10 : {}\n");
}

TEST(MessagesDispatcher, ShortFramesAreNeverReadPastTheirLength)
{
    GuardedBuffer buffer;
    const unsigned char* three = buffer.tail(3, 0);
    EXPECT_EQ(dispatch(1003, 10, three, 3, true), "PostBChainGainMessage_10 (3 of 8 bytes)\n");
    // With length 0 the pointer is the guard page itself, so reading even one byte would crash.
    EXPECT_EQ(dispatch(1055, 10, buffer.tail(0, 0), 0, true),
              "SpeakerGroupsConfigMessage_10 (0 of 30596 bytes)\n");
    // A null pointer counts as 0 bytes whatever length says: 8 are claimed here and 0 are
    // reported.
    EXPECT_EQ(dispatch(1003, 10, nullptr, 8, true), "PostBChainGainMessage_10 (0 of 8 bytes)\n");
}

TEST(MessagesDispatcher, EveryRecordPrintsAsExactlyOneLine)
{
    GuardedBuffer buffer;
    // The catalogue drives the loop, so a record added there is covered without a change here.
    for (const catalogue::RecordInfo& r : catalogue::records()) {
        const unsigned char* payload = buffer.tail(r.size, 0);  // read beyond r.size would fault
        const std::string line = dispatch(r.type, r.version, payload, r.size, true);
        // Fatal, because line.back() below is undefined on an empty string.
        ASSERT_FALSE(line.empty()) << r.name;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << r.name;
        EXPECT_EQ(line.back(), '\n') << r.name;
        if (r.silentPrinter) {
            EXPECT_EQ(line, "\n") << r.name;
        } else {
            // rfind with position 0 can match only at the very start, so this is a prefix test
            // that does not search the whole line.
            EXPECT_EQ(line.rfind(std::string(r.name) + " : {", 0), 0u) << r.name;
        }
        EXPECT_EQ(dispatch(r.type, r.version, payload, r.size, false), std::string(r.name) + "\n");
    }
}

}  // namespace
