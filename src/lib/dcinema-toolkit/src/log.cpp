// Levelled logger: one process-wide state behind one mutex.
#include "dcinema-toolkit/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "dcinema-toolkit/safe_file.h"
#include "log_format.h"

namespace {

constexpr unsigned INFO_LEVEL = 1;

struct LoggerState {
    std::mutex mutex;
    unsigned verbosity = 1;
    bool color = false;
    bool have_last = false;   // a message has been written since start
    std::string last;         // the last message written
    FILE *last_stream = nullptr;
    unsigned repeats = 0;     // copies of the last message counted since
};

LoggerState &state()
{
    // Built on the first call, which C++ makes thread-safe, so logging also works from static
    // constructors.
    static LoggerState s;
    return s;
}

FILE *stream_for(unsigned level)
{
    return level <= INFO_LEVEL ? stdout : stderr;
}

// Adds no line end, so the message must bring its own. v_printf calls this with the mutex held,
// which keeps its lines whole and in order.
void write_line(FILE *stream, unsigned level, const char *message, bool color)
{
    char stamp[tk::TIME_STAMP_SIZE];
    tk::format_time_stamp(stamp);
    if (color)
        fprintf(stream, "[%s]%s%s%s: %s", stamp, tk::level_color(level), tk::level_tag(level),
                tk::COLOR_RESET, message);
    else
        fprintf(stream, "[%s]%s: %s", stamp, tk::level_tag(level), message);
    // Makes the line visible at once, even when the stream is a buffered file or pipe.
    fflush(stream);
}

}  // namespace

namespace tk {

const char *level_tag(unsigned level)
{
    static const char *const TAGS[] = {"[DEBUG]", "[INFO ]", "[WARNG]", "[ERROR]", "[BUG  ]", "[ALARM]"};
    constexpr unsigned COUNT = sizeof TAGS / sizeof TAGS[0];
    return TAGS[level < COUNT ? level : COUNT - 1];
}

const char *level_color(unsigned level)
{
    static const char *const COLORS[] = {"\033[36m", "\033[32m", "\033[33m", "\033[31m", "\033[35m", "\033[1;31m"};
    constexpr unsigned COUNT = sizeof COLORS / sizeof COLORS[0];
    return COLORS[level < COUNT ? level : COUNT - 1];
}

void format_time_stamp(char (&out)[TIME_STAMP_SIZE])
{
    time_t now = time(nullptr);
    if (!ctime_r(&now, out)) {  // ctime_r needs 26 bytes
        snprintf(out, sizeof out, "%s", "?");
        return;
    }
    out[strcspn(out, "\n")] = '\0';
}

}  // namespace tk

// Writes a message unless it repeats the previous one, which is only counted. The count comes out
// when a different message arrives: A, A, A, B prints A, "last message repeated 2 times", then B.
extern "C" int v_printf(unsigned level, const char *format, ...)
{
    LoggerState &s = state();
    {
        // The lock covers only the level test, so that formatting does not hold up other threads;
        // it is taken again for the shared state.
        std::lock_guard<std::mutex> lock(s.mutex);
        if (level < s.verbosity)
            return 0;
    }
    char message[V_MESSAGE_MAX + 1];
    va_list args;
    va_start(args, format);
    // A longer message is cut to V_MESSAGE_MAX bytes and then loses its line end too.
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    std::lock_guard<std::mutex> lock(s.mutex);
    // Only the text is compared, so the same text at another level also counts as a repeat.
    if (s.have_last && s.last == message) {
        ++s.repeats;
        return 0;
    }
    if (s.repeats > 0) {
        char notice[64];
        snprintf(notice, sizeof notice, "last message repeated %u times\n", s.repeats);
        // The notice follows the repeated message to its stream, which may be stderr, though it
        // carries the info tag.
        write_line(s.last_stream, INFO_LEVEL, notice, s.color);
        s.repeats = 0;
    }
    FILE *stream = stream_for(level);
    write_line(stream, level, message, s.color);
    s.have_last = true;
    s.last = message;
    s.last_stream = stream;
    return 0;
}

// Opens and closes the file on each call and takes no part in the counting of repeats or in
// colouring.
extern "C" int v_fpprintf(const char *path, unsigned level, const char *format, ...)
{
    if (!path || !*path)
        return -1;
    std::string dir(path);
    size_t slash = dir.rfind('/');
    // "x.log" gives ".", "/x.log" gives "/" and "/a/b/x.log" gives "/a/b".
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    struct stat st;
    // mkdir creates one level only, so a missing parent directory makes the call fail.
    if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0775) != 0)
        return -1;
    if (access(dir.c_str(), W_OK) != 0)
        return -1;
    // The file may lie in a directory that others can write: never appended through a link.
    FILE *file = safe_file_fopen(path, "a");
    if (!file)
        return -1;
    // Tested after the open, so a bad path fails even for a message below the level. The getter
    // locks the mutex, which is not recursive, so it must not be held here.
    if (level >= v_get_verbosity_level()) {
        char message[V_MESSAGE_MAX + 1];
        va_list args;
        va_start(args, format);
        vsnprintf(message, sizeof message, format, args);
        va_end(args);
        char stamp[tk::TIME_STAMP_SIZE];
        tk::format_time_stamp(stamp);
        fprintf(file, "[%s]%s: %s", stamp, tk::level_tag(level), message);
    }
    fclose(file);
    return 0;
}

// Messages below the level are dropped, and 0 lets all through. The previous level is returned so
// that a caller can restore it.
extern "C" unsigned v_set_verbosity_level(unsigned level)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    unsigned previous = s.verbosity;
    s.verbosity = level;
    return previous;
}

extern "C" unsigned v_get_verbosity_level(void)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.verbosity;
}

extern "C" void v_set_color_mode(int on)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.color = on != 0;
}
