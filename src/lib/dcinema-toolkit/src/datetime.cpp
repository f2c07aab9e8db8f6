// ISO 8601 text of a time with a UTC offset.
#include "dcinema-toolkit/datetime.h"

#include <cstdio>
#include <cstdlib>

extern "C" char *datetime_format_offset(time_t time, char *buffer, long offset)
{
    // Rounds the seconds down to a whole minute, below zero too: -90 gives -((90 + 59) / 60) = -2,
    // where plain division would give -1. The same minutes shift the time and are printed, so both
    // agree.
    long minutes = offset >= 0 ? offset / 60 : -((-offset + 59) / 60);
    time_t shifted = time + time_t(minutes) * 60;
    struct tm parts;
    if (!gmtime_r(&shifted, &parts))
        return nullptr;
    // A null buffer makes the result a malloc'ed string that the caller frees.
    char *out = buffer ? buffer : static_cast<char *>(malloc(DATETIME_TEXT_SIZE));
    if (!out)
        return nullptr;
    long magnitude = minutes < 0 ? -minutes : minutes;
    snprintf(out, DATETIME_TEXT_SIZE, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", parts.tm_year + 1900,
             parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
             minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return out;
}
