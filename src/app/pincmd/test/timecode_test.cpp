// Timecode texts, BCD form and arithmetic.
#include "v1handler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A text to read, the text expected in the output buffer, and the return value. The output is
// checked on failure as well.
struct TextCase {
    const char *in;
    const char *out;
    int result;
};

// Missing fields are taken as zero from the left, so "1:2" is one second and two frames. Bare
// digits are paired from the left: "123" is 12 and 3. Seconds and minutes carry over 60, but
// frames stay as given, since no rate is known here. In "99:99:99:99" the seconds become 39, the
// minutes 99 + 1 = 100 become 40, and the hours reach 100 and show as 00.
TEST(PincmdTimecode, LenientReader)
{
    const TextCase cases[] = {
        {"10:20:30:15", "10:20:30:15", 0}, {"1:2", "00:00:01:02", 0},
        {"0:75:00", "00:01:15:00", 0},     {"x1", "00:00:00:00", -1},
        {"5", "00:00:00:05", 0},           {"123", "00:00:12:03", 0},
        {"00:00:00:90", "00:00:00:90", 0}, {"", "00:00:00:00", -1},
        {"99:99:99:99", "00:40:39:99", 0}, // hours carried past 99 keep two digits
    };
    for (const auto &c : cases) {
        // Eleven characters of timecode and the terminator.
        char out[12];
        EXPECT_EQ(tc_parse_lenient(out, c.in), c.result) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char out[12];
    EXPECT_EQ(tc_parse_lenient(out, nullptr), -1);
}

// Several separators are accepted and become colons, but nothing is carried. Nine digits, a letter
// or an empty field in the middle are errors, while an empty text is valid and stays empty.
TEST(PincmdTimecode, StrictReader)
{
    const TextCase cases[] = {
        {"1.2;3:4", "01:02:03:04", 0}, {"1:2:3:4", "01:02:03:04", 0},
        {"12345678", "12:34:56:78", 0}, {"12a", "", -1},
        {"", "", 0},                    {":5", "00:00:00:05", 0},
        {"123456789", "", -1},          {"1::2", "", -1},
    };
    for (const auto &c : cases) {
        // The old content shows that a failure clears the buffer instead of leaving it alone.
        char out[12] = "keep";
        EXPECT_EQ(tc_normalize(out, c.in), c.result) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char out[12] = "keep";
    // The variant for callers that want to keep their previous text when the new one is bad.
    EXPECT_EQ(tc_normalize_keep(out, "12a"), -1);
    EXPECT_STREQ(out, "keep");
}

TEST(PincmdTimecode, Validity)
{
    EXPECT_EQ(tc_is_valid(""), 1);
    EXPECT_EQ(tc_is_valid("1:2:3:4"), 1);
    EXPECT_EQ(tc_is_valid("12345678"), 1);
    EXPECT_EQ(tc_is_valid("123456789"), 0);
    EXPECT_EQ(tc_is_valid("1::2"), 0);
    // Stricter than tc_normalize, which accepts a leading separator and reads ":5" as five frames.
    EXPECT_EQ(tc_is_valid(":1"), 0);
    EXPECT_EQ(tc_is_valid("1:2:3:4:5"), 0);
    // A full text needs two digits in each field; a semicolon may stand before the frames, but a
    // dash is refused.
    EXPECT_EQ(tc_is_full("01:02:03;04"), 1);
    EXPECT_EQ(tc_is_full("01:02:03:4"), 0);
    EXPECT_EQ(tc_is_full("01-02:03:04"), 0);
}

TEST(PincmdTimecode, Bcd)
{
    // Stored in reverse order, frames first and hours last, with one decimal digit in each half
    // byte.
    uint8_t b[4];
    EXPECT_EQ(tc_to_bcd(b, "01:02:03:04"), 0);
    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(b[1], 0x03);
    EXPECT_EQ(b[2], 0x02);
    EXPECT_EQ(b[3], 0x01);
    EXPECT_EQ(tc_to_bcd(b, "1:2"), 0);
    EXPECT_EQ(b[0], 0x02); // the drop-frame bit stays clear on the way out
    EXPECT_EQ(b[1], 0x01);
    // 44 is the frame count 04 with the bit 40 set, which marks drop-frame and turns the last
    // separator into a semicolon.
    const uint8_t in[4] = {0x44, 0x03, 0x02, 0x01};
    char out[12];
    tc_from_bcd(out, in);
    EXPECT_STREQ(out, "01:02:03;04");
}

TEST(PincmdTimecode, Steps)
{
    // The last frame of the day at 25 frames a second. With the second argument 1 a step wraps to
    // zero, with 0 it leaves the value where it is; stepping down from zero mirrors this.
    TC_T tc = {23, 59, 59, 24};
    tc_step_up(&tc, 1, 25, 24);
    EXPECT_EQ(tc.hours + tc.minutes + tc.seconds + tc.frames, 0);
    tc = {23, 59, 59, 24};
    tc_step_up(&tc, 0, 25, 24);
    EXPECT_EQ(tc.hours, 23);
    EXPECT_EQ(tc.frames, 24);
    tc = {0, 0, 0, 0};
    tc_step_down(&tc, 1, 25, 24);
    EXPECT_EQ(tc.hours, 23);
    EXPECT_EQ(tc.minutes, 59);
    EXPECT_EQ(tc.seconds, 59);
    EXPECT_EQ(tc.frames, 24);
    tc = {0, 0, 0, 0};
    tc_step_down(&tc, 0, 25, 24);
    EXPECT_EQ(tc.hours + tc.frames, 0);
    tc = {0, 0, 59, 29};
    tc_step_up_df(&tc, 30, 1); // the first two labels of minute 1 are dropped
    EXPECT_EQ(tc.minutes, 1);
    EXPECT_EQ(tc.frames, 2);

    // The buffer is both input and output, so the next call continues from this result.
    char text[12] = "00:00:59:29";
    tc_next_frame(text, 30, 1, 0, 24);
    EXPECT_STREQ(text, "00:01:00;00"); // the plain step skips no label
    tc_prev_frame(text, 30, 0, 0, 0);
    EXPECT_STREQ(text, "00:00:59:29");
    char zero[12];
    tc_zero_text(zero, 60, 1);
    EXPECT_STREQ(zero, "00:00:00;00");
}

// Hours wrap at the limit, 25 - 24 = 1, while minutes, seconds and frames are held at their
// highest value, so 70:70:40 becomes 59:59:24. For a dropped label the fourth argument picks the
// direction: 1 moves on to 00:01:00;02, 0 goes back to 00:00:59;29.
TEST(PincmdTimecode, Conform)
{
    char out[12];
    EXPECT_EQ(tc_conform(out, "25:70:70:40", 24, 1, 25, 0), 0);
    EXPECT_STREQ(out, "01:59:59:24");
    EXPECT_EQ(tc_conform(out, "00:01:00:00", 24, 1, 30, 1), 0);
    EXPECT_STREQ(out, "00:01:00;02");
    EXPECT_EQ(tc_conform(out, "00:01:00:00", 24, 0, 30, 1), 0);
    EXPECT_STREQ(out, "00:00:59;29");
    EXPECT_EQ(tc_conform(out, "12a", 24, 1, 25, 0), -1);
    EXPECT_EQ(tc_conform(out, "", 24, 1, 25, 0), 0);
    EXPECT_STREQ(out, "");
}

// Both ends count, so equal times last one frame, and 00:20 to 01:05 is 25 + 5 - 20 + 1 = 11
// frames. An end before the start gives an empty text, not an error.
TEST(PincmdTimecode, Durations)
{
    char out[12];
    EXPECT_EQ(tc_duration(out, "10:00:00:00", "10:00:00:00", 25, 0, 24), 0);
    EXPECT_STREQ(out, "00:00:00:01");
    EXPECT_EQ(tc_duration(out, "10:00:01:00", "10:00:00:00", 25, 0, 24), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(tc_duration(out, "10:00:00:20", "10:00:01:05", 25, 0, 24), 0);
    EXPECT_STREQ(out, "00:00:00:11");

    // The end is the last frame inside the duration: 25 frames from zero end at frame 24.
    EXPECT_EQ(tc_end(out, "10:00:00:00", "00:00:01:00", 25, 0, 0, 24), 0);
    EXPECT_STREQ(out, "10:00:00:24");
    // 49 frames past 23:59:59:00 lies beyond the day. Without wrapping this fails and writes the
    // zero text; with it the result is 00:00:00:24.
    EXPECT_EQ(tc_end(out, "23:59:59:00", "00:00:02:00", 25, 0, 0, 24), -1);
    EXPECT_STREQ(out, "00:00:00:00");
    EXPECT_EQ(tc_end(out, "23:59:59:00", "00:00:02:00", 25, 0, 1, 24), 0);
    EXPECT_STREQ(out, "00:00:00:24");

    // 20 seconds and 10 frames are 510 frames; three times that is 1530, or 61 seconds and 5
    // frames.
    EXPECT_EQ(tc_multiply(out, "00:00:20:10", 3, 25, 0, 0, 24), 0);
    EXPECT_STREQ(out, "00:01:01:05");
    EXPECT_EQ(tc_multiply(out, "10:00:00:00", 3, 25, 0, 0, 24), -1);
    EXPECT_EQ(tc_multiply(out, "10:00:00:00", 3, 25, 0, 1, 24), 0);
    EXPECT_STREQ(out, "06:00:00:00");
}

TEST(PincmdTimecode, FrameCounts)
{
    // One minute is 1800 frames, plus 2 for the label and minus the 2 labels dropped at its start.
    EXPECT_EQ(tc_to_frames("00:01:00:02", 30, 1), 1800);
    EXPECT_EQ(tc_to_frames("00:01:00:00", 30, 1), 1800); // a dropped label moves forward
    EXPECT_EQ(tc_to_frames("01:00:00:00", 25, 0), 90000);
    EXPECT_EQ(tc_to_frames("01:00:00:00", 60, 0), 216000);
    // Ten minutes would be 18000 frames. Two labels are dropped in nine of the minutes but not in
    // the tenth, hence 18000 - 18.
    EXPECT_EQ(tc_to_frames("00:10:00:00", 30, 1), 17982);

    // The way back from a count, which must land on the labels used above and not on a dropped
    // one: 1799 is the last frame before the gap and 1800 the first after it.
    const struct {
        long count;
        int rate, drop;
        const char *text;
    } cases[] = {
        {1800, 30, 1, "00:01:00;02"},  {90000, 25, 0, "01:00:00:00"},
        {216000, 60, 0, "01:00:00:00"}, {17982, 30, 1, "00:10:00;00"},
        {1799, 30, 1, "00:00:59;29"},   {0, 25, 0, "00:00:00:00"},
    };
    for (const auto &c : cases) {
        char out[12];
        EXPECT_EQ(tc_from_frames(c.count, c.rate, c.drop, out), 0) << c.count;
        EXPECT_STREQ(out, c.text) << c.count;
    }
    char out[12];
    // The sum is formed on frame counts, 1799 + 1 = 1800, so the two dropped labels are skipped.
    EXPECT_EQ(tc_add(out, "00:00:59:29", "00:00:00:01", 30, 1), 0);
    EXPECT_STREQ(out, "00:01:00;02");
    EXPECT_EQ(tc_subtract(out, "01:00:00:00", "00:00:00:01", 25, 0), 0);
    EXPECT_STREQ(out, "00:59:59:24");
    // A negative difference stops at zero and still counts as success.
    EXPECT_EQ(tc_subtract(out, "00:00:00:01", "01:00:00:00", 25, 0), 0);
    EXPECT_STREQ(out, "00:00:00:00");
}

// A rate or a limit of zero fails with the zero text instead of dividing by it.
TEST(PincmdTimecode, ZeroRateAndLimit)
{
    // The old content proves that the zero text was really written by the failing call.
    char out[12] = "x";
    EXPECT_EQ(tc_from_frames(100, 0, 0, out), -1);
    EXPECT_STREQ(out, "00:00:00:00");
    EXPECT_EQ(tc_from_frames(100, -25, 0, out), -1);
    EXPECT_EQ(tc_add(out, "00:00:01:00", "00:00:01:00", 0, 0), -1);
    EXPECT_STREQ(out, "00:00:00:00");
    EXPECT_EQ(tc_subtract(out, "00:00:01:00", "00:00:00:01", 0, 1), -1);
    EXPECT_EQ(tc_end(out, "00:00:01:00", "00:00:01:00", 0, 0, 1, 24), -1);
    EXPECT_STREQ(out, "00:00:00:00");
    EXPECT_EQ(tc_end(out, "00:00:01:00", "00:00:01:00", 25, 0, 1, 0), -1);
    EXPECT_EQ(tc_multiply(out, "00:00:01:00", 2, 30, 1, 1, 0), -1);
    // The zero text keeps the drop-frame separator, even though the call failed on its limit of
    // zero.
    EXPECT_STREQ(out, "00:00:00;00");
    EXPECT_EQ(tc_multiply(out, "00:00:01:00", 2, 0, 0, 1, 24), -1);
}

} // namespace
