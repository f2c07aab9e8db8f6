// Console logger: level filter and the "[time] [Level  ] " prefix.
#include "utils/console_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Prints printf-style messages to standard output when their level is below a process-wide
// threshold, which the verbosity functions step or set.
int g_level = CONSOLE_LOG_DEFAULT_LEVEL;

const char *level_tag(int level)
{
    switch (level) {
    case 0: return "Error  ";
    case 1: return "Warning";
    case 2: return "Info   ";
    default: return "Debug  ";
    }
}

}  // namespace

extern "C" void console_log_verbosity_increase(void)
{
    ++g_level;
}

extern "C" void console_log_verbosity_decrease(void)
{
    --g_level;
}

extern "C" int console_log_verbosity_set(int n)
{
    g_level = n > CONSOLE_LOG_MAX_LEVEL ? CONSOLE_LOG_MAX_LEVEL : n;
    return g_level;
}

// Returns the length of the message without its prefix, or 0 when it is filtered out. A null
// counter or a value of -1 omits the number.
extern "C" int console_log_print(const int *counter, int level, const char *format, ...)
{
    // The comparison is strict: threshold 2 prints errors and warnings but not info.
    if (level >= g_level)
        return 0;
    char now[64] = "";
    time_t t = time(nullptr);
    if (ctime_r(&t, now)) {
        // ctime_r() ends its text with a newline, which would split the prefix.
        size_t length = strlen(now);
        if (length > 0 && now[length - 1] == '\n')
            now[length - 1] = '\0';
    }
    if (counter && *counter != -1)
        printf("[%s] [%s] [#%d] ", now, level_tag(level), *counter);
    else
        printf("[%s] [%s] ", now, level_tag(level));
    va_list args;
    va_start(args, format);
    int result = vprintf(format, args);
    va_end(args);
    return result;
}
