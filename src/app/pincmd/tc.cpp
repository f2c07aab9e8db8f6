// Timecode texts, their BCD form and timecode arithmetic.
#include "v1handler.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace {

// Converts timecodes between 11-character text, TC_T fields, four BCD bytes and frame counts, and
// calculates with them. Most text operations split the text into fields, step or carry the fields
// and write them back with write_text; tc_add and tc_subtract go through frame counts instead.
// Rates above 30 are halved for labelling, and drop-frame rules apply only when the resulting rate
// is 30 and the drop flag is set. Output buffers need 12 bytes.
const size_t kText = 12; // canonical text and its terminator

// Halves once: 60 gives 30 and 50 gives 25, so at 60 the frame field still runs from 0 to 29.
int halve(int rate) { return rate > 30 ? rate / 2 : rate; }

bool is_sep(char c) { return c == '.' || c == ':' || c == ';'; }

void write_text(char *out, const TC_T &tc, bool drop_mark)
{
    // Out-of-range fields are cut to the text's 11 characters.
    char buf[64];
    // The buffer holds four ints of full width, so the cut below works on complete output: 100
    // hours come out as "100:00:00:0".
    snprintf(buf, sizeof(buf), "%02d:%02d:%02d%c%02d", tc.hours, tc.minutes, tc.seconds,
             drop_mark ? ';' : ':', tc.frames);
    buf[kText - 1] = 0;
    memcpy(out, buf, strlen(buf) + 1);
}

// Expects a rate that is already halved; 60 would not count as drop-frame here.
bool drop_frame(int rate, int drop) { return rate == 30 && drop; }

// Frame labels 0 and 1 at the start of a minute that is not a multiple of 10.
bool dropped_label(const TC_T &tc)
{
    // 00:01:00;00 and 00:01:00;01 do not exist in drop-frame counting, but 00:10:00;00 does.
    return tc.seconds == 0 && tc.frames <= 1 && tc.minutes % 10 != 0;
}

int compare(const TC_T &a, const TC_T &b)
{
    if (a.hours != b.hours)
        return a.hours < b.hours ? -1 : 1;
    if (a.minutes != b.minutes)
        return a.minutes < b.minutes ? -1 : 1;
    if (a.seconds != b.seconds)
        return a.seconds < b.seconds ? -1 : 1;
    if (a.frames != b.frames)
        return a.frames < b.frames ? -1 : 1;
    return 0;
}

// Hours at or above the limit: wrapped modulo the limit, or the zero text and -1.
int finish_hours(char *out, TC_T &tc, int rate, int drop, int wrap, int limit)
{
    // The limit must be positive. With a limit of 24, 25 hours become 1 when wrapping.
    if (tc.hours >= limit) {
        if (!wrap) {
            tc_zero_text(out, rate, drop);
            return -1;
        }
        tc.hours %= limit;
    }
    write_text(out, tc, drop_frame(rate, drop));
    return 0;
}

} // namespace

extern "C" {

// Returns -1 so that a parser can write the fallback text and report failure in one statement.
int tc_zero(char *out)
{
    strcpy(out, "00:00:00:00");
    return -1;
}

// Reads up to four groups of one or two digits from the left, skipping other characters between
// them, and aligns the groups to the right. "1:30" is 1 second and 30 frames, and "123" splits
// into 12 and 3, giving 00:00:12:03. Text that does not begin with a digit gives the zero text and
// -1.
int tc_parse_lenient(char *out, const char *text)
{
    if (!text || !isdigit((unsigned char)text[0]))
        return tc_zero(out);
    int groups[4];
    int n = 0;
    const char *p = text;
    auto group = [&]() {
        int v = *p++ - '0';
        if (isdigit((unsigned char)*p))
            v = v * 10 + (*p++ - '0');
        groups[n++] = v;
    };
    group();
    for (int i = 0; i < 3; ++i) {
        if (*p && !isdigit((unsigned char)*p))
            ++p;
        if (isdigit((unsigned char)*p))
            group();
    }
    TC_T tc = {0, 0, 0, 0};
    int *fields[4] = {&tc.frames, &tc.seconds, &tc.minutes, &tc.hours};
    // The last group read is the frames, the one before it the seconds, and so on.
    for (int i = 0; i < n; ++i)
        *fields[i] = groups[n - 1 - i];
    // Seconds must carry before minutes: "90:00" becomes 00:01:30:00. Frames are not carried
    // because no rate is known here.
    tc.minutes += tc.seconds / 60;
    tc.seconds %= 60;
    tc.hours += tc.minutes / 60;
    tc.minutes %= 60;
    tc.hours %= 100; // the text has two hour digits
    write_text(out, tc, false);
    return 0;
}

// Reads from the right, unlike tc_parse_lenient, so "123" is 1 second and 23 frames. Empty or null
// text succeeds with an empty result. Field values are not range-checked; tc_conform does that.
static int normalize(char *out, const char *text, bool keep)
{
    if (!text || !*text) {
        out[0] = 0;
        return 0;
    }
    int fields[4] = {0, 0, 0, 0}; // frames, seconds, minutes, hours
    int pos = (int)strlen(text);
    bool ok = true;
    for (int i = 0; i < 4 && pos > 0; ++i) {
        int digits = 0, v = 0, scale = 1;
        while (digits < 2 && pos > 0 && isdigit((unsigned char)text[pos - 1])) {
            v += (text[pos - 1] - '0') * scale;
            scale *= 10;
            --pos;
            ++digits;
        }
        // No digit where a field should end means a doubled separator or a foreign character.
        if (digits == 0) {
            ok = false;
            break;
        }
        fields[i] = v;
        if (pos > 0 && is_sep(text[pos - 1]))
            --pos;
    }
    // Anything left after four fields makes the text invalid. With keep set, out stays as it was,
    // so the caller's previous text survives.
    if (!ok || pos > 0) {
        if (!keep)
            out[0] = 0;
        return -1;
    }
    TC_T tc = {fields[3], fields[2], fields[1], fields[0]};
    write_text(out, tc, false);
    return 0;
}

int tc_normalize(char *out, const char *text) { return normalize(out, text, false); }
int tc_normalize_keep(char *out, const char *text) { return normalize(out, text, true); }

// Checks the shape only: empty text and "99:99:99:99" pass, and one trailing separator is allowed.
int tc_is_valid(const char *text)
{
    if (!text || !*text)
        return 1;
    if (!isdigit((unsigned char)text[0]))
        return 0;
    int seps = 0, digits = 0;
    bool last_sep = false;
    for (const char *p = text; *p; ++p) {
        if (isdigit((unsigned char)*p)) {
            ++digits;
            last_sep = false;
        } else if (is_sep(*p)) {
            if (last_sep)
                return 0;
            ++seps;
            last_sep = true;
        } else {
            return 0;
        }
    }
    return seps <= 3 && digits <= 8;
}

int tc_is_full(const char *text)
{
    if (!text || strlen(text) != 11)
        return 0;
    for (int i = 0; i < 11; ++i) {
        // Places 2, 5 and 8 hold separators, the others digits.
        bool sep_place = i % 3 == 2;
        if (sep_place ? !is_sep(text[i]) : !isdigit((unsigned char)text[i]))
            return 0;
    }
    return 1;
}

// The byte order is frames, seconds, minutes, hours, with tens in the high nibble: 01:02:03:25
// gives 25 03 02 01 in hex. Text without a leading digit gives zero bytes and -1.
int tc_to_bcd(uint8_t *bytes, const char *text)
{
    char canon[kText];
    int r = tc_parse_lenient(canon, text);
    TC_T tc;
    tc_split(&tc, canon);
    int v[4] = {tc.frames, tc.seconds, tc.minutes, tc.hours};
    for (int i = 0; i < 4; ++i)
        bytes[i] = (uint8_t)(((v[i] / 10) << 4) | (v[i] % 10));
    if (canon[8] == ';')
        bytes[0] |= 0x40;
    return r;
}

int tc_from_bcd(char *out, const uint8_t *b)
{
    out[0] = (char)('0' + ((b[3] >> 4) & 0x3));
    out[1] = (char)('0' + (b[3] & 0xF));
    out[2] = ':';
    out[3] = (char)('0' + (b[2] >> 4));
    out[4] = (char)('0' + (b[2] & 0xF));
    out[5] = ':';
    out[6] = (char)('0' + ((b[1] >> 4) & 0x7));
    out[7] = (char)('0' + (b[1] & 0xF));
    // Bit 0x40 of the frames byte is the drop-frame mark, so the tens are masked to two bits: 0x69
    // reads as ";29".
    out[8] = (b[0] & 0x40) ? ';' : ':';
    out[9] = (char)('0' + ((b[0] >> 4) & 0x3));
    out[10] = (char)('0' + (b[0] & 0xF));
    out[11] = 0;
    return 0;
}

// Takes digits by fixed position without checking them or the separators, so it expects canonical
// text. Missing places count as 0, and null gives all zeros. Short text fills from the hours:
// "01:02" is 1 hour and 2 minutes.
void tc_split(TC_T *tc, const char *text)
{
    size_t len = text ? strnlen(text, 11) : 0;
    auto digit = [&](size_t i) { return i < len ? text[i] - '0' : 0; };
    tc->hours = 10 * digit(0) + digit(1);
    tc->minutes = 10 * digit(3) + digit(4);
    tc->seconds = 10 * digit(6) + digit(7);
    tc->frames = 10 * digit(9) + digit(10);
}

void tc_format(char *out, const TC_T *tc) { write_text(out, *tc, false); }

// An hours_limit of 0 means no limit. On reaching the limit the time wraps to zero or, without
// wrap, is put back, so 23:59:59:24 at rate 25 and limit 24 stays where it is.
void tc_step_up(TC_T *tc, int wrap, int rate, int hours_limit)
{
    rate = halve(rate);
    TC_T before = *tc;
    if (++tc->frames < rate)
        return;
    tc->frames = 0;
    if (++tc->seconds < 60)
        return;
    tc->seconds = 0;
    if (++tc->minutes < 60)
        return;
    tc->minutes = 0;
    ++tc->hours;
    if (hours_limit == 0 || tc->hours < hours_limit)
        return;
    if (wrap)
        tc->hours = 0;
    else
        *tc = before;
}

void tc_step_down(TC_T *tc, int wrap, int rate, int hours_after_wrap)
{
    rate = halve(rate);
    if (tc->frames > 0) {
        --tc->frames;
        return;
    }
    if (tc->hours == 0 && tc->minutes == 0 && tc->seconds == 0) {
        if (!wrap)
            return;
        // Takes the full limit, not the last hour: 24 is lowered by the borrow below, giving
        // 23:59:59 and the last frame.
        tc->hours = hours_after_wrap;
    }
    tc->frames = rate - 1;
    if (--tc->seconds < 0) {
        tc->seconds = 59;
        if (--tc->minutes < 0) {
            tc->minutes = 59;
            --tc->hours;
        }
    }
}

// Steps over the dropped labels: 00:00:59;29 is followed by 00:01:00;02. Hours grow without a
// limit.
void tc_step_up_df(TC_T *tc, int rate, int drop)
{
    rate = halve(rate);
    if (tc->frames >= rate - 1) {
        tc->frames = 0;
        if (++tc->seconds >= 60) {
            tc->seconds = 0;
            if (++tc->minutes >= 60) {
                tc->minutes = 0;
                ++tc->hours;
            }
        }
    } else {
        ++tc->frames;
    }
    if (drop_frame(rate, drop) && dropped_label(*tc))
        tc->frames = 2;
}

void tc_zero_text(char *out, int rate, int drop)
{
    strcpy(out, drop_frame(halve(rate), drop) ? "00:00:00;00" : "00:00:00:00");
}

// Clamps frames, seconds and minutes to their largest values but wraps hours, so 25 hours with
// limit 24 become 1. Invalid text returns -1 and leaves out untouched; empty text stays empty.
int tc_conform(char *out, const char *text, int hours_limit, int upward, int rate, int drop)
{
    char tmp[kText];
    if (tc_normalize(tmp, text) != 0)
        return -1;
    if (!tmp[0]) {
        out[0] = 0;
        return 0;
    }
    rate = halve(rate);
    TC_T tc;
    tc_split(&tc, tmp);
    if (tc.frames > rate - 1)
        tc.frames = rate - 1;
    if (tc.seconds > 59)
        tc.seconds = 59;
    if (tc.minutes > 59)
        tc.minutes = 59;
    if (hours_limit > 0 && tc.hours >= hours_limit)
        tc.hours %= hours_limit;
    bool df = drop_frame(rate, drop);
    if (df) {
        // At most two steps leave a dropped label: 00:01:00;00 goes up to 00:01:00;02 or down to
        // 00:00:59;29.
        while (dropped_label(tc)) {
            if (upward)
                tc_step_up(&tc, 0, rate, hours_limit);
            else
                tc_step_down(&tc, 0, rate, 0);
        }
    }
    write_text(out, tc, df);
    return 0;
}

int tc_next_frame(char *text, int rate, int drop, int wrap, int hours_limit)
{
    TC_T tc;
    tc_split(&tc, text);
    tc_step_up(&tc, wrap, rate, hours_limit);
    write_text(text, tc, drop_frame(halve(rate), drop));
    return 0;
}

int tc_prev_frame(char *text, int rate, int drop, int wrap, int hours_after_wrap)
{
    TC_T tc;
    tc_split(&tc, text);
    tc_step_down(&tc, wrap, rate, hours_after_wrap);
    write_text(text, tc, drop_frame(halve(rate), drop));
    return 0;
}

// Counts both end frames, so equal times last one frame. A last time before the first gives an
// empty text and still returns 0.
int tc_duration(char *out, const char *first, const char *last, int rate, int wrap,
                int hours_limit)
{
    out[0] = 0;
    rate = halve(rate);
    TC_T a, b;
    tc_split(&a, first);
    tc_split(&b, last);
    int c = compare(b, a);
    if (c < 0)
        return 0;
    if (c == 0) {
        strcpy(out, "00:00:00:01");
        return 0;
    }
    TC_T d = {b.hours - a.hours, b.minutes - a.minutes, b.seconds - a.seconds, b.frames - a.frames};
    // Borrows run from frames upward because each can make the next field negative. At rate 25,
    // from 00:00:01:20 to 00:00:03:05 leaves 1 second and 10 frames, and the step below makes it
    // 00:00:01:11.
    if (d.frames < 0) {
        d.frames += rate;
        --d.seconds;
    }
    if (d.seconds < 0) {
        d.seconds += 60;
        --d.minutes;
    }
    if (d.minutes < 0) {
        d.minutes += 60;
        --d.hours;
    }
    tc_step_up(&d, wrap, rate, hours_limit);
    if (d.hours < 0) {
        if (!wrap || hours_limit <= 0) {
            tc_zero_text(out, rate, 0);
            return -1;
        }
        while (d.hours < 0)
            d.hours += hours_limit;
    }
    write_text(out, d, false);
    return 0;
}

// Finds the last frame covered, which is start plus length less one: 01:00:00:00 with 00:00:10:00
// at rate 25 ends at 01:00:09:24.
int tc_end(char *out, const char *start, const char *length, int rate, int drop, int wrap,
           int hours_limit)
{
    rate = halve(rate);
    // Both values are used as divisors, here or in finish_hours.
    if (rate <= 0 || hours_limit <= 0) {
        tc_zero_text(out, rate, drop);
        return -1;
    }
    TC_T a, b;
    tc_split(&a, start);
    tc_split(&b, length);
    TC_T e;
    e.frames = a.frames + b.frames;
    e.seconds = a.seconds + b.seconds + e.frames / rate;
    e.frames %= rate;
    e.minutes = a.minutes + b.minutes + e.seconds / 60;
    e.seconds %= 60;
    e.hours = a.hours + b.hours + e.minutes / 60;
    e.minutes %= 60;
    // Stepping back before the hours are checked lets a clip end exactly at the limit: a sum of
    // 24:00:00:00 becomes 23:59:59:24 and is accepted without wrap.
    tc_step_down(&e, wrap, rate, hours_limit);
    return finish_hours(out, e, rate, drop, wrap, hours_limit);
}

int tc_multiply(char *out, const char *text, int factor, int rate, int drop, int wrap,
                int hours_limit)
{
    rate = halve(rate);
    if (rate <= 0 || hours_limit <= 0) {
        tc_zero_text(out, rate, drop);
        return -1;
    }
    TC_T a;
    tc_split(&a, text);
    // Each product passes its whole multiples to the next field: 00:00:10:15 times 3 at rate 25 is
    // 45 frames, kept as 20 with one second carried, giving 00:00:31:20.
    long frames = (long)a.frames * factor;
    long seconds = (long)a.seconds * factor + frames / rate;
    long minutes = (long)a.minutes * factor + seconds / 60;
    long hours = (long)a.hours * factor + minutes / 60;
    TC_T m = {(int)(hours % (1L << 30)), (int)(minutes % 60), (int)(seconds % 60),
              (int)(frames % rate)};
    return finish_hours(out, m, rate, drop, wrap, hours_limit);
}

long tc_to_frames(const char *text, int rate, int drop)
{
    TC_T tc;
    tc_split(&tc, text);
    long m = 1;
    // Each halving doubles the frames that one label stands for, so at 60 the result is twice the
    // count at 30.
    while (rate > 30) {
        rate /= 2;
        m *= 2;
    }
    if (!drop_frame(rate, drop))
        return m * (((tc.hours * 3600L + tc.minutes * 60L + tc.seconds) * rate) + tc.frames);
    // A label that does not exist is moved to ;02 first, so 00:01:00;00 counts as 1800, the frame
    // after 00:00:59;29.
    if (tc.seconds == 0) {
        int seconds = tc.seconds;
        while (dropped_label(tc) && tc.seconds == seconds)
            tc_step_up_df(&tc, rate, drop);
    }
    // A drop-frame minute has 1798 frames, each tenth minute gets its 2 back, and an hour has
    // 108000 - 108 = 107892. 00:10:00;00 is therefore 17980 + 2 = 17982.
    return m * (tc.frames + 2L * (tc.minutes / 10) + 30L * tc.seconds + 1798L * tc.minutes +
                107892L * tc.hours);
}

int tc_from_frames(long count, int rate, int drop, char *out)
{
    if (rate <= 0) {
        tc_zero_text(out, rate, drop);
        return -1;
    }
    // Two frames share a label above 30, so an odd frame is lost: 101 at 60 becomes 50 at 30, or
    // 00:00:01:20.
    if (rate > 30)
        return tc_from_frames(count / 2, rate / 2, drop, out);
    bool df = drop_frame(rate, drop);
    TC_T tc = {0, 0, 0, 0};
    // 54 of an hour's 60 minutes drop two labels each, hence 108; in ten minutes nine do, hence
    // 18.
    long per_hour = rate * 3600L - (df ? 108 : 0);
    tc.hours = (int)(count / per_hour);
    count %= per_hour;
    long per_ten = rate * 600L - (df ? 18 : 0);
    tc.minutes = (int)(10 * (count / per_ten));
    count %= per_ten;
    // Adding 2 turns the remaining count into a label position within the next minute: 1800
    // becomes 2 in minute 1, which is 00:01:00;02.
    while (count >= rate * 60L) {
        count -= rate * 60L;
        if (df)
            count += 2;
        ++tc.minutes;
    }
    tc.seconds = (int)(count / rate);
    tc.frames = (int)(count % rate);
    if (df && tc.seconds == 0) {
        while (dropped_label(tc) && tc.seconds == 0)
            tc_step_up_df(&tc, rate, drop);
    }
    write_text(out, tc, df);
    return 0;
}

int tc_add(char *out, const char *a, const char *b, int rate, int drop)
{
    if (rate <= 0) {
        tc_zero_text(out, rate, drop);
        return -1;
    }
    // Adding counts rather than fields keeps dropped labels out of the sum: 00:00:59;29 plus one
    // frame gives 00:01:00;02. Hours are not wrapped.
    return tc_from_frames(tc_to_frames(a, rate, drop) + tc_to_frames(b, rate, drop), rate, drop,
                          out);
}

int tc_subtract(char *out, const char *a, const char *b, int rate, int drop)
{
    if (rate <= 0) {
        tc_zero_text(out, rate, drop);
        return -1;
    }
    long fa = tc_to_frames(a, rate, drop), fb = tc_to_frames(b, rate, drop);
    // A result that would be negative is held at zero and still returns 0.
    return tc_from_frames(fb < fa ? fa - fb : 0, rate, drop, out);
}

} // extern "C"
