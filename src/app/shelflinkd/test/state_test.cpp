// The state word's events and tests.
#include "shelflinkd.h"

#include <gtest/gtest.h>

namespace {

// Each row starts from a word with all ten low bits set, so a bit that an event should clear, or
// should leave alone, shows in the result.
TEST(ShelflinkdState, EventsClearAndSetTheirBits)
{
    struct Row {
        nas_event event;
        uint32_t clear;
        uint32_t set;
    };
    const Row rows[] = {
        {NAS_EV_MOUNT_FAILED, 0x0C3, 0x001}, {NAS_EV_MOUNTED, 0x1C3, 0x002},  {NAS_EV_LINK_FAILED, 0x01C, 0x004},
        {NAS_EV_LINKED, 0x03C, 0x008},       {NAS_EV_UNLINK_FAILED, 0x00C, 0x010}, {NAS_EV_UNLINKED, 0x038, 0x020},
        {NAS_EV_UNMOUNT_FAILED, 0x0C3, 0x040}, {NAS_EV_UNMOUNTED, 0x0C3, 0x080}, {NAS_EV_REMOUNT_FAILED, 0x1C0, 0x100},
        {NAS_EV_LOCK, 0, 0x200},             {NAS_EV_UNLOCK, 0x200, 0},
    };
    for (const auto &r : rows) {
        NAS_STATE_T st{0, 0x3FF};
        nas_state_event(&st, 3, r.event);
        EXPECT_EQ(st.number, 3);
        // Clearing comes before setting, as most set bits lie inside their own clear mask:
        // NAS_EV_MOUNTED turns 0x3FF into 0x23C, then 0x23E.
        EXPECT_EQ(st.state, (0x3FFu & ~r.clear) | r.set) << r.event;
    }
}

TEST(ShelflinkdState, LockReportsTheBitBeforeAndTestsNeedANumber)
{
    NAS_STATE_T st{0, 0};
    // The return value is the lock bit as it was before the event, so a second lock yields 1.
    EXPECT_EQ(nas_state_event(&st, 1, NAS_EV_LOCK), 0);
    EXPECT_EQ(nas_state_event(&st, 1, NAS_EV_LOCK), 1);
    EXPECT_EQ(nas_state_event(&st, 1, NAS_EV_UNLOCK), 1);
    EXPECT_EQ(nas_state_event(&st, 1, NAS_EV_UNLOCK), 0);
    nas_state_event(&st, 1, NAS_EV_MOUNTED);
    nas_state_event(&st, 1, NAS_EV_LINKED);
    EXPECT_TRUE(nas_state_test(&st, NAS_MOUNTED | NAS_LINKED));
    // One missing bit of the mask is enough to fail.
    EXPECT_FALSE(nas_state_test(&st, NAS_MOUNTED | NAS_LOCKED));
    // The mounted bit is still set here; number 0 alone makes the test false.
    st.number = 0;
    EXPECT_FALSE(nas_state_test(&st, NAS_MOUNTED));
}

}  // namespace
