// Atomic replacement of the SNMP agent's status files.
#include "dcinema-toolkit/snmp.h"

#include "dcinema-toolkit/safe_file.h"

#include <cstring>
#include <string>

namespace {

// Keeps the joined path a direct entry of the status directory: "../x", "a/b" and an empty name
// are refused.
bool is_plain_name(const char *name)
{
    return name && *name && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

}  // namespace

extern "C" int snmp_file_set(const char *name, const char *text)
{
    if (!is_plain_name(name) || !text)
        return -1;
    const std::string target = std::string(SNMP_STATUS_DIR "/") + name;
    // The terminating null is not written; empty text leaves an empty file.
    return safe_file_replace(target.c_str(), 0644, text, strlen(text));
}
