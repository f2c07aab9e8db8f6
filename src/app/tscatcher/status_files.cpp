// The receiver's status files.
#include "status_files.h"

#include <cstdio>
#include <cstring>

#include "dcinema-toolkit/safe_file.h"

namespace tscatcher {

// /tmp/snmp may be written by others: a link or a FIFO planted at a status file is refused,
// never written through or waited on.
int status_write_text(const char *path, const char *text)
{
    return safe_file_write(path, 0644, text, strlen(text));
}

int status_write_number(const char *path, long number)
{
    char text[24];
    snprintf(text, sizeof text, "%ld", number);
    return status_write_text(path, text);
}

}  // namespace tscatcher
