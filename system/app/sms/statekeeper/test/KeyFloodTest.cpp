// The server under a flood of records with ever new name keys: its repeat caches stay
// bounded, so its resident size stops growing, and the store goes on as before.
#include "KeyFlood.h"
#include "StoreFixture.h"

namespace sktest {
namespace {

TEST_F(StateKeeperStoreTest, FloodOfNewKeysLeavesMemoryBoundedAndTheStoreWorking)
{
    start();
    uint32_t marker = 0;
    // Past the caches' bound (65,536 keys), then twice as many again.
    ASSERT_TRUE(floodNewKeys(probe, 1000, 100000, marker));
    const long settled = residentKiB(keeper->processId());
    ASSERT_TRUE(floodNewKeys(probe, 101000, 200000, marker));
    const long after = residentKiB(keeper->processId());
    ASSERT_GT(settled, 0);
#ifndef __SANITIZE_ADDRESS__
    // Unbounded caches would grow by some 150 MB here. (AddressSanitizer keeps freed memory
    // in quarantine, so the resident size says nothing under it.)
    EXPECT_LT(after - settled, 24 * 1024) << settled << " KiB after 100,000 keys, " << after << " after 300,000";
#endif
    EXPECT_EQ(REGISTERED_PARAMETERS, countFiles(PING));

    // A registered value still changes, is re-broadcast and restored after a restart.
    ipc::GlobalMuteMessage_10 mute = zeroed<ipc::GlobalMuteMessage_10>();
    mute.mute = true;
    probe.send(mute);
    ipc::GlobalMuteMessage_10 echoed;
    ASSERT_TRUE(probe.waitFor<ipc::GlobalMuteMessage_10>(echoed, 3000,
                                                         [](const ipc::GlobalMuteMessage_10& m) { return m.mute; }));
    sleepMs(100);
    restart();
    ipc::GlobalMuteMessage_10 owned;
    ASSERT_TRUE(ownedValue(owned));
    EXPECT_TRUE(owned.mute);
    ipc::PostBChainGainMessage_10 gain;
    ASSERT_TRUE(ownedValue(gain));
    EXPECT_EQ(marker, gain.uigain);
}

}  // namespace
}  // namespace sktest
