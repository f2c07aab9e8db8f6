// The stream receiver's logger.
#include "receiver_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tscatcher {

namespace {

// Formats each message into a static buffer and prints it only when it differs from the last one
// printed; equal ones just raise a counter. The buffers and the counter have no lock, so calls
// must not overlap.
constexpr size_t MESSAGE_SIZE = 8192;  // 8191 characters and the terminator
const char *const LABELS[] = {"Error  ", "Warning", "Info   "};

char current[MESSAGE_SIZE];
char previous[MESSAGE_SIZE];
bool has_previous = false;
unsigned repeats = 0;

}  // namespace

void receiver_log(unsigned level, const char *format, ...)
{
    if (level > LOG_INFO)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(current, sizeof current, format, args);
    va_end(args);

    if (has_previous && strcmp(current, previous) == 0) {
        ++repeats;
        return;
    }
    // The count stays pending until a different message arrives.
    if (repeats != 0) {
        printf("Last message repeated %u times\n", repeats);
        repeats = 0;
    }
    time_t now = time(nullptr);
    char stamp[32] = "";
    ctime_r(&now, stamp);
    // ctime_r ends its text with a newline, which would split the log line.
    stamp[strcspn(stamp, "\n")] = '\0';
    printf("[%s] [%s] %s", stamp, LABELS[level], current);
    fflush(stdout);
    memcpy(previous, current, sizeof previous);
    has_previous = true;
}

}  // namespace tscatcher
