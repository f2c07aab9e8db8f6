/*
 * Builds and writes the host's log lines. hostLog() hands out one static log object whose
 * operations table points at write(), which joins UTC time, process id, level, message and source
 * position into one string and sends it to standard error in a single call.
 */
#include "host_log.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

namespace soapengine::host {

namespace {

const char* levelName(axutil_log_levels_t level) {
    static const char* const kNames[] = {"critical", "error", "warning", "info", "debug", "user", "trace"};
    return level >= AXIS2_LOG_LEVEL_CRITICAL && level <= AXIS2_LOG_LEVEL_TRACE ? kNames[level] : "?";
}

void write(axutil_log_t*, const axis2_char_t* buffer, axutil_log_levels_t level, const axis2_char_t* file, int line) {
    // Whatever building the text throws, such as a failed allocation, stops here and costs only
    // that line.
    try {
        char stamp[32];
        std::time_t now = std::time(nullptr);
        struct tm tm {};
        gmtime_r(&now, &tm);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
        // Keeps what follows the last slash: host/master.cpp is logged as master.cpp.
        const char* base = file ? std::strrchr(file, '/') : nullptr;
        std::string text = std::string(stamp) + " soap-engine-host[" + std::to_string(::getpid()) + "] " +
                           levelName(level) + ": " + buffer + " (" + (base ? base + 1 : (file ? file : "?")) + ":" +
                           std::to_string(line) + ")\n";
        ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
        (void)ignored;
    } catch (...) {
    }
}

constexpr axutil_log_ops_t kOps = {nullptr, write};

}  // namespace

axutil_log_t* hostLog() {
    static axutil_log_t log = {&kOps, AXIS2_LOG_LEVEL_INFO, AXIS2_TRUE};
    return &log;
}

}  // namespace soapengine::host
