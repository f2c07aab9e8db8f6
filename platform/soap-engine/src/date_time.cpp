// UTC date-time values and their XML Schema text form.
#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "axutil_date_time.h"
#include "memory.h"

using namespace soapengine;

namespace {

// Keeps a date-time as separate UTC calendar fields and converts it to and from text. parse reads
// the text, checks the fields with valid, and only then uses toEpoch and fromEpoch to shift a
// given zone offset to UTC. Deserializing and setting both work on a temporary Fields and store it
// after the checks pass, so a failed call leaves the old value in place.
struct Fields {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
};

// A century year is a leap year only when divisible by 400: 2000 is one, 1900 is not.
bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, because it indexes the table directly.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// The month range is tested before daysInMonth is called, which the short-circuit order
// guarantees. Second 60 and hour 24 are refused, and the year limits match the four digits that
// the text form has.
bool valid(const Fields& f) {
    return f.year >= 1 && f.year <= 9999 && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
           f.day <= daysInMonth(f.year, f.month) && f.hour >= 0 && f.hour <= 23 && f.minute >= 0 &&
           f.minute <= 59 && f.second >= 0 && f.second <= 59 && f.msec >= 0 && f.msec <= 999;
}

// Fields of a time in seconds since the epoch (UTC).
Fields fromEpoch(time_t seconds, int msec) {
    // struct tm counts years from 1900 and months from 0, hence the two corrections below; toEpoch
    // reverses them.
    struct tm tm {};
    gmtime_r(&seconds, &tm);
    Fields f;
    f.year = tm.tm_year + 1900;
    f.month = tm.tm_mon + 1;
    f.day = tm.tm_mday;
    f.hour = tm.tm_hour;
    f.minute = tm.tm_min;
    f.second = tm.tm_sec;
    f.msec = msec;
    return f;
}

time_t toEpoch(const Fields& f) {
    struct tm tm {};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // timegm reads the fields as UTC, whereas mktime would apply the local time zone.
    return timegm(&tm);
}

// Reads exactly n digits.
bool digits(const char*& p, int n, int& out) {
    // Leaves p behind the last digit read, or at the first character that is not a digit. The
    // terminating zero is not a digit, so short text stops the loop in time. "07" gives 0 and then
    // 0 * 10 + 7 = 7.
    out = 0;
    for (int i = 0; i < n; ++i, ++p) {
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // can hold.
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        out = out * 10 + (*p - '0');
    }
    return true;
}

bool expect(const char*& p, char c) {
    if (*p != c) return false;
    ++p;
    return true;
}

// f may be partly filled when the result is false, so callers pass a temporary.
bool parse(const char* text, Fields& f) {
    const char* p = text;
    if (!digits(p, 4, f.year) || !expect(p, '-') || !digits(p, 2, f.month) || !expect(p, '-') ||
        !digits(p, 2, f.day) || !expect(p, 'T') || !digits(p, 2, f.hour) || !expect(p, ':') ||
        !digits(p, 2, f.minute) || !expect(p, ':') || !digits(p, 2, f.second))
        return false;
    f.msec = 0;
    if (*p == '.') {
        ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        int scale = 100;
        // The first three digits count as hundreds, tens and ones of milliseconds: ".25" gives 2 *
        // 100 + 5 * 10 = 250. From the fourth digit on scale is 0, so ".1239" gives 123 without
        // rounding.
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p, scale /= 10) f.msec += (*p - '0') * scale;
    }
    int offsetMinutes = 0;
    // Text that ends without Z or an offset is taken as UTC too, since offsetMinutes stays 0.
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        int sign = *p++ == '-' ? -1 : 1;
        int hours = 0, minutes = 0;
        if (!digits(p, 2, hours) || !expect(p, ':') || !digits(p, 2, minutes) || hours > 14 || minutes > 59)
            return false;
        offsetMinutes = sign * (hours * 60 + minutes);
    }
    // Trailing characters are refused. The range check has to come before toEpoch, because timegm
    // would silently carry day 31 of a 30-day month into the next month.
    if (*p != '\0' || !valid(f)) return false;
    if (offsetMinutes != 0) {
        // Local time is UTC plus the offset, so the offset is subtracted: 00:30 with +02:00 goes
        // back 120 * 60 = 7200 seconds to 22:30 of the day before.
        f = fromEpoch(toEpoch(f) - offsetMinutes * 60, f.msec);
        // The shift can leave the permitted years, for instance from the first hour of year 1 into
        // year 0.
        if (!valid(f)) return false;
    }
    return true;
}

}  // namespace

struct axutil_date_time {
    axutil_allocator_t* allocator;
    Fields fields;

    explicit axutil_date_time(axutil_allocator_t* a) : allocator(a) {}
};

extern "C" {

axutil_date_time_t* axutil_date_time_create_with_offset(const axutil_env_t* env, int offset) {
    if (!env) return nullptr;
    // The first argument says where to allocate, the second goes to the constructor so that the
    // record can free itself later.
    auto* value = construct<axutil_date_time>(env->allocator, env->allocator);
    if (!value) {
        setNoMemory(env);
        return nullptr;
    }
    struct timeval now {};
    gettimeofday(&now, nullptr);
    // offset is in seconds and is added to the clock before the split into fields. Microseconds
    // are cut, not rounded, to milliseconds.
    value->fields = fromEpoch(now.tv_sec + offset, static_cast<int>(now.tv_usec / 1000));
    return value;
}

axutil_date_time_t* axutil_date_time_create(const axutil_env_t* env) {
    return axutil_date_time_create_with_offset(env, 0);
}

void axutil_date_time_free(axutil_date_time_t* date_time, const axutil_env_t*) {
    if (date_time) destruct(date_time->allocator, date_time);
}

axis2_status_t axutil_date_time_deserialize_date_time(axutil_date_time_t* date_time, const axutil_env_t* env,
                                                      const axis2_char_t* date_time_str) {
    if (!date_time || !date_time_str) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    Fields parsed;
    if (!parse(date_time_str, parsed)) {
        setError(env, AXIS2_ERROR_INVALID_DATE_TIME);
        return AXIS2_FAILURE;
    }
    date_time->fields = parsed;
    return AXIS2_SUCCESS;
}

axis2_char_t* axutil_date_time_serialize_date_time(axutil_date_time_t* date_time, const axutil_env_t* env) {
    if (!env) return nullptr;
    if (!date_time) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    const Fields& f = date_time->fields;
    char text[32];
    // Milliseconds are written even when they are 000. With a four-digit year the text has 24
    // characters, which fits the buffer together with its terminator.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, f.msec);
    char* copy = copyText(env->allocator, text);
    if (!copy) setNoMemory(env);
    return copy;
}

axis2_status_t axutil_date_time_set_date_time(axutil_date_time_t* date_time, const axutil_env_t* env, int year,
                                              int month, int date, int hour, int min, int second, int milliseconds) {
    if (!date_time) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    // The values are matched to Fields by position, so this list must follow the member order
    // there.
    Fields f{year, month, date, hour, min, second, milliseconds};
    if (!valid(f)) {
        setError(env, AXIS2_ERROR_INVALID_DATE_TIME);
        return AXIS2_FAILURE;
    }
    date_time->fields = f;
    return AXIS2_SUCCESS;
}

// These getters give 0 for a null record. For hour, minute, second and msec that is also a real
// value, so it does not show that the record was missing.
int axutil_date_time_get_year(axutil_date_time_t* d, const axutil_env_t*) { return d ? d->fields.year : 0; }
int axutil_date_time_get_month(axutil_date_time_t* d, const axutil_env_t*) { return d ? d->fields.month : 0; }
int axutil_date_time_get_date(axutil_date_time_t* d, const axutil_env_t*) { return d ? d->fields.day : 0; }
int axutil_date_time_get_hour(axutil_date_time_t* d, const axutil_env_t*) { return d ? d->fields.hour : 0; }
int axutil_date_time_get_minute(axutil_date_time_t* d, const axutil_env_t*) { return d ? d->fields.minute : 0; }
int axutil_date_time_get_second(axutil_date_time_t* d, const axutil_env_t*) { return d ? d->fields.second : 0; }
int axutil_date_time_get_msec(axutil_date_time_t* d, const axutil_env_t*) { return d ? d->fields.msec : 0; }

}  // extern "C"
