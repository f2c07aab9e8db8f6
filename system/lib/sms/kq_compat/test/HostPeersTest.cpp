// The library beside the real parameter store server and engine-sim.
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

#include "HostTestSupport.h"

using namespace kqtest;

namespace {

const int START_TIMEOUT_MS = sktest::scaledMs(20000);

}  // namespace

// A set comes back as a callback only through the value's owner, which stores and re-sends it.
TEST(HostPeers, FaderSetComesBackThroughTheParameterStore)
{
    makeParameterStore();
    std::unique_ptr<sktest::ChildProcess> keeper = startStateKeeper();
    BusProbe probe;

    // Joining makes statekeeper re-send what it owns: the stored (default) level arrives.
    kq_register_fader_status_callback(onFader);
    ASSERT_TRUE(callbacks().waitFor("fader 70"));
    EXPECT_EQ(kq_get_fader(), 70u);
    probe.drain();

    EXPECT_EQ(kq_set_fader(40), 0);
    // The library's record, then statekeeper's re-send as the owner.
    EXPECT_EQ(payloadsOf<ipc::PostBChainGainMessage_10>(probe, 500),
              (std::vector<std::string>{"00000000 28000000", "00000000 28000000"}));
    ASSERT_TRUE(callbacks().waitFor("fader 40"));
    EXPECT_EQ(kq_get_fader(), 40u);

    ipc::PostBChainGainMessage_10 stored = zeroed<ipc::PostBChainGainMessage_10>();
    stored.uigain = 40;
    ASSERT_TRUE(eventually([&] {
        return sktest::readFile("/quorin/kq/data/parameters/ping/param1003_ver10") == sktest::parameterFile(stored);
    }));
}

// The applied room configuration and the store's ready report are owned values: a host that
// joins after both learns readiness from the owners' re-sends.
TEST(HostPeers, HostJoiningAfterThePeersIsReady)
{
    makeParameterStore();
    sktest::writeFile("/quorin/kq/data/velto_config.xml", "<velto>room</velto>\n");
    sktest::ChildProcess engine({ENGINE_SIM_BIN, "--answer", "accept"}, "/tmp/engine-sim.log");
    ASSERT_TRUE(engine.waitForOutput("engine-sim: ready", START_TIMEOUT_MS));
    std::unique_ptr<sktest::ChildProcess> keeper = startStateKeeper();
    ASSERT_TRUE(engine.waitForOutput("room configuration sent", START_TIMEOUT_MS));

    kq_register_kq_ready_callback(onReady);
    ASSERT_TRUE(eventually([] { return kq_is_ready() == 1; }, 5000));
    sktest::sleepMs(200);
    const std::vector<std::string> seen = callbacks().all();
    EXPECT_LE(seen.size(), 1u);
    for (const std::string& line : seen)
        EXPECT_EQ(line, "ready 1");
}
