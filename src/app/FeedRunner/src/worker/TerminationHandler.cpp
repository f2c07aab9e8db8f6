// The termination handler of the watchdog and the worker: two log lines, then the whole
// process group is killed. It runs inside a signal handler that may interrupt the engine
// logger, so it only formats into its own buffer and calls write(2), kill(2) and _exit(2);
// the local time's offset from UTC is taken once at installation.
#include "worker/Worker.h"

#include "dcinema-toolkit/posix.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace feedrunner {

namespace {

volatile long g_utc_offset = 0;

const char *const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Line {
    char *at;
    char *end;
    void text(const char *s)
    {
        while (*s && at < end)
            *at++ = *s++;
    }
    void digits(long value, int width)
    {
        char reversed[24];
        int n = 0;
        unsigned long v = value < 0 ? 0UL - (unsigned long)value : (unsigned long)value;
        do {
            reversed[n++] = char('0' + v % 10);
            v /= 10;
        } while (v && n < 20);
        while (n < width)
            reversed[n++] = '0';
        if (value < 0 && at < end)
            *at++ = '-';
        while (n > 0 && at < end)
            *at++ = reversed[--n];
    }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil(long days, long &year, int &month, int &day)
{
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2);
}

void onTerminate(int signo)
{
    char line[128];
    const time_t when = time(nullptr);
    const long offset = g_utc_offset;
    size_t n = formatHandlerLine(line, sizeof line, when, offset, "caught signal", signo);
    if (write(STDERR_FILENO, line, n) < 0) {
        // nothing more can be done about a lost log line here
    }
    n = formatHandlerLine(line, sizeof line, when, offset, "kill run_service", 0);
    if (write(STDERR_FILENO, line, n) < 0) {
    }
    kill(0, SIGKILL);
    _exit(0);
}

}  // namespace

size_t formatHandlerLine(char *buffer, size_t size, time_t when, long utcOffset, const char *text,
                         long number)
{
    if (size == 0)
        return 0;
    const long long local = (long long)when + utcOffset;
    long long days = local / 86400;
    long long seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    long year;
    int month, day;
    civil(long(days), year, month, day);
    const int weekday = int(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday

    Line out{buffer, buffer + size - 1};
    out.text("[");
    out.text(DAYS[weekday]);
    out.text(" ");
    out.text(MONTHS[month - 1]);
    out.text(" ");
    out.digits(day, 2);
    out.text(" ");
    out.digits(long(seconds / 3600), 2);
    out.text(":");
    out.digits(long(seconds / 60 % 60), 2);
    out.text(":");
    out.digits(long(seconds % 60), 2);
    out.text(" ");
    out.digits(year, 4);
    out.text("][INFO ]: ");
    out.text(text);
    out.text("[");
    out.digits(number, 1);
    out.text("]\n");
    *out.at = '\0';
    return size_t(out.at - buffer);
}

int installTerminationHandler()
{
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    g_utc_offset = local.tm_gmtoff;
    int result = 0;
    if (posix_signal(SIGTERM, onTerminate) == SIG_ERR) {
        printf("[Error]: signal(SIGTERM) failure\n");
        result = -1;
    }
    if (posix_signal(SIGINT, onTerminate) == SIG_ERR) {
        printf("[Error]: signal(SIGINT) failure\n");
        result = -1;
    }
    return result;
}

}  // namespace feedrunner
