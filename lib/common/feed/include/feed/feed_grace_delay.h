// Whether a feed's writer has readers, or had one recently.
#ifndef FEED_FEED_GRACE_DELAY_H
#define FEED_FEED_GRACE_DELAY_H

#include <ctime>

class FeedMetaData;

class FeedGraceDelay {
public:
    static constexpr time_t DEFAULT_DELAY = 1800;  // seconds

    // meta must outlive this object. now: the clock (time(2) when null).
    explicit FeedGraceDelay(FeedMetaData &meta, time_t (*now)() = nullptr);
    virtual ~FeedGraceDelay() = default;

    // True while a reader is attached and for DEFAULT_DELAY seconds after the last one
    // went; false before the first one came. The meta must be initialised.
    bool have_readers();

private:
    FeedMetaData &m_meta;
    time_t m_last_seen = 0;
    time_t m_delay = DEFAULT_DELAY;
    time_t (*m_now)();
};

class NoFeedGraceDelay {
public:
    virtual ~NoFeedGraceDelay() = default;
    bool have_readers() { return true; }
};

#endif
