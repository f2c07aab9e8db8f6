// The engine's log entry points and the standard-error log.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "axutil_log.h"

namespace {

// Formats printf-style log calls and passes the finished text to the write function in the log's
// operations table. One macro produces the public functions; each supplies its level and forwards
// its arguments to logAt, which filters and formats. The log created here writes to standard
// error, and axutil_log_free releases a log through the same table, so each kind of log frees
// itself in its own way.
const char* levelName(axutil_log_levels_t level) {
    switch (level) {
        case AXIS2_LOG_LEVEL_CRITICAL: return "critical";
        case AXIS2_LOG_LEVEL_ERROR: return "error";
        case AXIS2_LOG_LEVEL_WARNING: return "warning";
        case AXIS2_LOG_LEVEL_INFO: return "info";
        case AXIS2_LOG_LEVEL_DEBUG: return "debug";
        case AXIS2_LOG_LEVEL_USER: return "user";
        case AXIS2_LOG_LEVEL_TRACE: return "trace";
    }
    // Reached by a value outside the cases above, which an enum argument can still carry.
    return "?";
}

void stderrWrite(axutil_log_t*, const axis2_char_t* buffer, axutil_log_levels_t level, const axis2_char_t* file,
                 int line) {
    // A line looks like "[info] a.c(12) text". buffer must not be null, and an exception from
    // building the string is caught in logAt.
    std::string text = std::string("[") + levelName(level) + "] " + (file ? file : "?") + "(" +
                       std::to_string(line) + ") " + buffer + "\n";
    // One write per line so that lines of concurrent threads do not mix.
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

void stderrFree(axutil_allocator_t* allocator, axutil_log_t* log) { AXIS2_FREE(allocator, log); }

// Logs keep a pointer to this table, so it needs static lifetime.
constexpr axutil_log_ops_t kStderrOps = {stderrFree, stderrWrite};

void logAt(axutil_log_t* log, axutil_log_levels_t level, const char* file, int line, const char* format,
           va_list args) {
    if (!log || !log->enabled || !log->ops || !log->ops->write) return;
    // Checked before formatting, so a filtered message costs almost nothing.
    if (level > log->level) return;
    try {
        va_list copy;
        // vsnprintf uses up the list it is given. The first attempt gets a copy, because args is
        // needed again if the text turns out to be too long.
        va_copy(copy, args);
        char small[512];
        int length = std::vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        if (length < 0) return;
        // length excludes the terminator, so 511 characters still fit the buffer, while 512 would
        // have been cut and take the path below.
        if (static_cast<size_t>(length) < sizeof small) {
            log->ops->write(log, small, level, file, line);
            return;
        }
        // One extra character makes room for the terminator that vsnprintf writes; resize removes
        // it again. A text of 600 characters uses 601 and is cut back to 600.
        std::string big(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, args);
        big.resize(static_cast<size_t>(length));
        log->ops->write(log, big.c_str(), level, file, line);
    } catch (...) {
        // A line that cannot be formatted is dropped; logging never fails the caller.
    }
}

}  // namespace

// Variable arguments cannot be passed on directly, so each function opens its own va_list and
// closes it after logAt returns.
#define DEFINE_LOG_FUNCTION(name, level)                                                 \
    void name(axutil_log_t* log, const axis2_char_t* file, int line, const axis2_char_t* format, ...) { \
        va_list args;                                                                    \
        va_start(args, format);                                                          \
        logAt(log, level, file, line, format, args);                                     \
        va_end(args);                                                                    \
    }

extern "C" {

axutil_log_t* axutil_log_create_stderr(axutil_allocator_t* allocator) {
    if (!allocator) return nullptr;
    auto* log = static_cast<axutil_log_t*>(AXIS2_MALLOC(allocator, sizeof(axutil_log_t)));
    if (!log) return nullptr;
    // The memory is raw, so each field that logAt reads has to be set here.
    log->ops = &kStderrOps;
    log->level = AXIS2_LOG_LEVEL_INFO;
    log->enabled = AXIS2_TRUE;
    return log;
}

void axutil_log_free(axutil_allocator_t* allocator, axutil_log_t* log) {
    // A log whose table has no free function is left alone.
    if (log && log->ops && log->ops->free) log->ops->free(allocator, log);
}

// Expanded inside the extern "C" block, which gives these functions C linkage.
DEFINE_LOG_FUNCTION(axutil_log_impl_log_critical, AXIS2_LOG_LEVEL_CRITICAL)
DEFINE_LOG_FUNCTION(axutil_log_impl_log_error, AXIS2_LOG_LEVEL_ERROR)
DEFINE_LOG_FUNCTION(axutil_log_impl_log_warning, AXIS2_LOG_LEVEL_WARNING)
DEFINE_LOG_FUNCTION(axutil_log_impl_log_info, AXIS2_LOG_LEVEL_INFO)
DEFINE_LOG_FUNCTION(axutil_log_impl_log_debug, AXIS2_LOG_LEVEL_DEBUG)
DEFINE_LOG_FUNCTION(axutil_log_impl_log_trace, AXIS2_LOG_LEVEL_TRACE)

}  // extern "C"
