// The one exchange that waits out the 5-second block time-out.
#include "peer.h"

#include <chrono>

#include <gtest/gtest.h>

using namespace pintest;

namespace {

// A block that stops arriving ends after 5000 ms with error 5, "aliv" records sent meanwhile.
// device-sim counts them until the handle is closed after the failure (its window is longer
// than the stall), so a busy machine that stretches the waits cannot push some out of it; the
// handle's own time-out, for the reply before the block, leaves device-sim room to answer.
TEST(PincmdServerExchangeSlow, StalledDownloadSendsAlive)
{
    Peer p("tcp", "record\nreply cggp 100 0\nrecord\nsend 0102\ncount-aliv 30000\n", 5000);
    uint8_t buf[128];
    uint32_t size = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(v1handler_cnxn_get_gop(p.h, buf, &size, sizeof(buf)), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    EXPECT_EQ(v1handler_get_error(p.h), 5);
    EXPECT_EQ(size, 100u);
    auto log = p.finish();
    ASSERT_GE(log.size(), 3u);
    int alive = std::stoi(log[2].substr(5));
    EXPECT_GE(alive, 150); // about one every 20 ms for 5 s
    EXPECT_LE(alive, 260);
}

} // namespace
