// The receiver's status files.
#include "status_files.h"

#include <cstdio>
#include <cstring>

#include "dcinema-toolkit/safe_file.h"

namespace tscatcher {

// /tmp/snmp may be written by others: whatever stands at a status file's name (a file of
// another user, a link, a FIFO) is replaced by a file of this process's own, never written
// through, waited on or adopted; a reader sees the old value or the new one whole.
int status_write_text(const char *path, const char *text)
{
    return safe_file_replace(path, 0644, text, strlen(text));
}

int status_write_number(const char *path, long number)
{
    char text[24];
    snprintf(text, sizeof text, "%ld", number);
    return status_write_text(path, text);
}

}  // namespace tscatcher
