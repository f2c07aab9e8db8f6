// The one exchange that waits out the 5-second block time-out.
#include "peer.h"

#include <gtest/gtest.h>

using namespace pintest;

namespace {

// A block that stops arriving ends after 5000 ms with error 5, "aliv" records sent meanwhile.
TEST(PincmdServerExchangeSlow, StalledDownloadSendsAlive)
{
    Peer p("tcp", "record\nreply cggp 100 0\nrecord\nsend 0102\ncount-aliv 5600\n");
    uint8_t buf[128];
    uint32_t size = 0;
    EXPECT_EQ(v1handler_cnxn_get_gop(p.h, buf, &size, sizeof(buf)), -1);
    EXPECT_EQ(v1handler_get_error(p.h), 5);
    EXPECT_EQ(size, 100u);
    auto log = p.finish();
    ASSERT_GE(log.size(), 3u);
    int alive = std::stoi(log[2].substr(5));
    EXPECT_GE(alive, 150); // about one every 20 ms for 5 s
    EXPECT_LE(alive, 260);
}

} // namespace
