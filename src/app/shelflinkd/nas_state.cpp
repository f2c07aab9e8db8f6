// The state word of one NAS.
#include "shelflinkd.h"

namespace {

// The clear mask is applied before set, so a bit named in both ends up set.
struct EventRule {
    uint32_t clear;
    uint32_t set;
};

// Indexed by nas_event.
const EventRule kEvents[] = {
    {NAS_MOUNT_FAILED | NAS_MOUNTED | NAS_UNMOUNT_FAILED | NAS_UNMOUNTED, NAS_MOUNT_FAILED},
    {NAS_MOUNT_FAILED | NAS_MOUNTED | NAS_UNMOUNT_FAILED | NAS_UNMOUNTED | NAS_REMOUNT_FAILED, NAS_MOUNTED},
    {NAS_LINK_FAILED | NAS_LINKED | NAS_UNLINK_FAILED, NAS_LINK_FAILED},
    {NAS_LINK_FAILED | NAS_LINKED | NAS_UNLINK_FAILED | NAS_UNLINKED, NAS_LINKED},
    {NAS_LINK_FAILED | NAS_LINKED, NAS_UNLINK_FAILED},
    {NAS_LINKED | NAS_UNLINK_FAILED | NAS_UNLINKED, NAS_UNLINKED},
    {NAS_MOUNT_FAILED | NAS_MOUNTED | NAS_UNMOUNT_FAILED | NAS_UNMOUNTED, NAS_UNMOUNT_FAILED},
    {NAS_MOUNT_FAILED | NAS_MOUNTED | NAS_UNMOUNT_FAILED | NAS_UNMOUNTED, NAS_UNMOUNTED},
    {NAS_UNMOUNT_FAILED | NAS_UNMOUNTED | NAS_REMOUNT_FAILED, NAS_REMOUNT_FAILED},
    {0, NAS_LOCKED},
    {NAS_LOCKED, 0},
};
// Catches a missing or extra row, not rows out of order: they must follow enum nas_event.
static_assert(sizeof(kEvents) / sizeof(kEvents[0]) == NAS_EV_UNLOCK + 1, "one rule per event");

}  // namespace

int nas_state_event(NAS_STATE_T *st, int number, enum nas_event event)
{
    int wasLocked = (st->state & NAS_LOCKED) != 0;
    st->number = number;
    // From 0x20A (mounted, linked, locked), NAS_EV_UNMOUNTED clears 0x0C3 and sets 0x080, giving
    // 0x288: the link and lock bits stay.
    st->state = (st->state & ~kEvents[event].clear) | kEvents[event].set;
    return wasLocked;
}

int nas_state_test(const NAS_STATE_T *st, uint32_t mask)
{
    // Comparing with mask asks for all its bits; a zero mask is true for any nonzero number.
    return st->number != 0 && (st->state & mask) == mask;
}
