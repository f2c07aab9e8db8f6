// The library's settings file.
#include "nas_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dcinema-toolkit/log.h"
#include "nas/main_storage.h"

namespace nas {
namespace {

// Reads the settings text in one bounded pass and splits it into key=value lines, starting from an
// empty Settings so that whatever is absent or refused stays empty. read_settings_text() opens,
// checks and reads the file, and load_settings() parses what it hands over. Nothing is cached, so
// each call sees the file as it is then.
constexpr size_t SETTINGS_MAX = 4096;

// The settings file's text, or false when it is missing or not trustworthy.
bool read_settings_text(std::string &text)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from hanging on a FIFO before the type check below.
    int fd = open(SETTINGS_PATH, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                   (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!trusted) {
        close(fd);
        v_printf(V_WARNING, "libnas: ignoring %s: not a regular file of its own user writable by nobody else\n",
                 SETTINGS_PATH);
        return false;
    }
    char buffer[SETTINGS_MAX];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, size_t(n));
        // Reading ends after the piece that takes the text past 4096 bytes, so at most 8192 are
        // held.
        if (text.size() > SETTINGS_MAX)
            break;
    }
    close(fd);
    return true;
}

} // namespace

Settings load_settings()
{
    Settings settings;
    std::string text;
    if (!read_settings_text(text))
        return settings;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // For a last line without a newline this gives size + 1, which ends the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        // The split is at the first '=', so a value may itself contain '='. Blanks are kept, and a
        // repeated key overrides the earlier one.
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "default_password") {
            char clear[NAS_PASSWORD_SIZE];
            nas_password_clear(value.c_str(), clear);
            settings.default_password = clear;
        } else if (key == "default_address") {
            settings.default_address = value;
        } else if (key == "trust_store") {
            settings.trust_store = value;
        }
    }
    return settings;
}

} // namespace nas
