// The receiver's status files.
#include "status_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "dcinema-toolkit/safe_file.h"
#include "receiver_log.h"

namespace tscatcher {

namespace {

// The status files whose last write failed: a failure is logged once, when a file written
// before (or not yet) fails, not again at each state change while it goes on failing.
std::set<std::string> failing;

}  // namespace

// /tmp/snmp may be written by others: whatever stands at a status file's name (a file of
// another user, a link, a FIFO) is replaced by a file of this process's own, never written
// through, waited on or adopted; a reader sees the old value or the new one whole. What
// cannot be replaced (a directory there) is left as it is, and logged. Without /tmp/snmp the
// files are simply absent: nothing is logged.
int status_write_text(const char *path, const char *text)
{
    if (safe_file_replace(path, 0644, text, strlen(text)) == 0) {
        failing.erase(path);
        return 0;
    }
    const int error = errno;
    if (error != ENOENT && failing.insert(path).second)
        receiver_log(LOG_WARNING, "Can't write status file %s: %s\n", path, strerror(error));
    errno = error;
    return -1;
}

int status_write_number(const char *path, long number)
{
    char text[24];
    snprintf(text, sizeof text, "%ld", number);
    return status_write_text(path, text);
}

}  // namespace tscatcher
