// Numbered-argument filling, number and date texts, the millisecond timer.
#include "utils/text.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Checks marker filling, the date texts and the timer. The fill cases cover repeated markers,
// markers out of order, and percent signs that start no marker; the date test fixes the time zone,
// and the timer test compares readings with each other, not with exact durations.
TEST(TextFill, LowestMarkerIsFilledEverywhere)
{
    using feedrunner::fillArg;
    struct Case {
        const char *text, *value, *expected;
    } cases[] = {
        {"Failed to find file %1", "/x", "Failed to find file /x"},
        {"%2 then %1 and %1", "a", "%2 then a and a"},
        {"no marker", "a", "no marker"},
        {"%0 %1", "a", "%0 a"},
        {"%12 %3", "a", "%12 a"},
        {"100% %1", "a", "100% a"},
        {"%1%", "a", "a%"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fillArg(c.text, c.value), c.expected) << c.text;
    // The first call uses up %1, which leaves %2 as the lowest marker for the second.
    EXPECT_EQ(fillArg(fillArg("Reading from: %1 | %2", "/data/feeds_buffer/3"), 3LL),
              "Reading from: /data/feeds_buffer/3 | 3");
    // A value holding a marker is not filled again by the same call.
    EXPECT_EQ(fillArg(fillArg("Frame [%1]: %2", 5LL), "50%1"), "Frame [5]: 50%1");
    EXPECT_EQ(fillArg("%1", 0.5), "0.5");
    EXPECT_EQ(fillArg("%1", 1e20), "1e+20");
    EXPECT_EQ(fillArg("%1", 25.0), "25");
}

TEST(TextDates, CLocaleWithZeroPaddedDay)
{
    // The date texts are in local time, so the zone is fixed to make them the same on every
    // machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2026-12-05 18:03:09 UTC
    const time_t when = 1796493789;
    EXPECT_EQ(feedrunner::consoleDateText(when), "Sat Dec 05 18:03:09 2026");
    EXPECT_EQ(feedrunner::fileDateText(when), "2026-12-05 at 18:03:09");
}

TEST(TextTimer, CountsMonotonicMilliseconds)
{
    feedrunner::MilliTimer timer;
    timer.start();
    int64_t first = timer.elapsed();
    EXPECT_GE(first, 0);
    // The clock does not run backwards, so a later reading is at least as large as the first.
    EXPECT_GE(timer.restart(), first);
    EXPECT_LT(timer.elapsed(), 1000);
}

}  // namespace
