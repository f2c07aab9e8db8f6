// Grace delay of a feed's readers.
#include "feed/feed_grace_delay.h"

#include "contract.h"
#include "feed/feed.h"
#include "utils/console_log.h"


namespace {

time_t systemNow()
{
    return time(nullptr);
}

}  // namespace

// Holds meta by reference, so meta must outlive this object; a null now selects the system clock.
FeedGraceDelay::FeedGraceDelay(FeedMetaData &meta, time_t (*now)())
    : m_meta(meta), m_now(now ? now : systemNow)
{
}

bool FeedGraceDelay::have_readers()
{
    FEED_CONTRACT(m_meta.initialized(),
                  "FeedGraceDelay::have_readers() meta uninialized, shouldn't occur");
    int value = 0;
    FeedSemaphore *count = m_meta.readerCountSemaphore();
    if (!count || feed::semGetValue(count, &value) != 0) {
        console_log_print(nullptr, 0, "Cannot read sem value, returning no reader value");
        return false;
    }
    const time_t now = m_now();
    if (value != 0) {
        // The grace runs from the last call that saw a reader, not from the moment that reader
        // detached.
        m_last_seen = now;
        return true;
    }
    // With a delay of 5 and a reader last seen at 100, 104 gives true and 105 false.
    return now - m_last_seen < m_delay;
}
