// Atomic replacement of the SNMP agent's status files.
#include "dcinema-toolkit/snmp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    std::string temporary = target + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0)
        return -1;
    FILE *stream = fchmod(fd, 0644) == 0 ? fdopen(fd, "w") : nullptr;
    if (!stream) {
        close(fd);
        unlink(temporary.c_str());
        return -1;
    }
    size_t length = strlen(text);
    bool written = fwrite(text, 1, length, stream) == length;
    if (fclose(stream) != 0)
        written = false;
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return -1;
    }
    return 0;
}
