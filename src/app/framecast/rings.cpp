// The player's output rings as the frame server reads them.
#include "framecast.h"

#include "feedrunner_paths.h"

namespace framecast {

namespace {

// Attaches ring to key read-only unless it is attached; true when it is.
bool attach_one(std::unique_ptr<CCircularBuffer> &ring, int key, uint64_t capacity)
{
    if (ring)
        return true;
    auto fresh = std::make_unique<CCircularBuffer>();
    if (fresh->attachReadOnly(capacity, key) != 0)
        return false;
    ring = std::move(fresh);
    return true;
}

// True when ring was replaced: it then holds the new segment, or nothing.
bool follow_one(std::unique_ptr<CCircularBuffer> &ring)
{
    if (!ring || !ring->replaced())
        return false;
    if (ring->reattach() != 0)
        ring.reset();
    return true;
}

}  // namespace

bool PlayerRings::attach()
{
    bool data = attach_one(m_data, feedrunner::RING_KEY_AV_DATA, feedrunner::AV_DATA_RING_CAPACITY);
    bool records = attach_one(m_records, feedrunner::RING_KEY_AV_HEADERS, feedrunner::AV_HEADER_RING_CAPACITY);
    return data && records;
}

bool PlayerRings::follow()
{
    bool data = follow_one(m_data);
    bool records = follow_one(m_records);
    attach();
    return data || records;
}

}  // namespace framecast
