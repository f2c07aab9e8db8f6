// Value cache files under /quorin/opt/cache.
#include "dcinema-toolkit/common_cache.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dcinema-toolkit/file.h"

namespace {

// Reads and writes small text values in files of the cache directory. An entry "name" returns the
// file's contents, and "name/key" returns the value from the line "key: value". Writing replaces a
// whole file and takes no key.
constexpr const char *BOARD_ENTRY = "proc_nerilla0";
constexpr const char *BOARD_KEY_PREFIX = "0x";

// Without a slash, "." or "..", the joined path stays directly inside the cache directory.
bool is_plain_name(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Owns one stdio stream.
struct File {
    FILE *f;
    explicit File(const char *path) : f(fopen(path, "re")) {}
    ~File()
    {
        if (f)
            fclose(f);
    }
};

char *get_plain(const std::string &path, char *buffer, size_t size)
{
    File file(path.c_str());
    if (!file.f)
        return nullptr;
    // The last byte stays zero from the memset in common_cache_get, which terminates the text.
    if (size > 1)
        fread(buffer, 1, size - 1, file.f);
    return buffer;
}

char *get_keyed(const std::string &path, std::string key, char *buffer, size_t size)
{
    File file(path.c_str());
    if (!file.f)
        return nullptr;
    char *line = nullptr;
    size_t capacity = 0;
    char *found = nullptr;
    while (getline(&line, &capacity, file.f) >= 0) {
        // A matching prefix guarantees that line[key.size()] exists. The colon test keeps key
        // "0x1" from matching "0x10:".
        if (strncmp(line, key.c_str(), key.size()) != 0 || line[key.size()] != ':')
            continue;
        const char *value = line + key.size() + 1;
        value += strspn(value, " \t");
        size_t length = strcspn(value, "\r\n");
        if (size > 0 && length > size - 1)
            length = size - 1;
        memcpy(buffer, value, length);
        found = buffer;
        break;
    }
    free(line);
    return found;
}

}  // namespace

extern "C" char *common_cache_get(const char *entry, char *buffer, size_t size)
{
    if (!buffer)
        return nullptr;
    // Cleared before the other checks, so a failed lookup leaves an empty string.
    memset(buffer, 0, size);
    if (!entry || size == 0)
        return nullptr;
    std::string name(entry);
    size_t slash = name.find('/');
    if (slash == std::string::npos)
        return is_plain_name(name) ? get_plain(COMMON_CACHE_DIR + name, buffer, size) : nullptr;
    // Only the first slash separates, so a key may contain more.
    std::string key = name.substr(slash + 1);
    name.resize(slash);
    if (!is_plain_name(name) || key.empty())
        return nullptr;
    // Keys of this entry are given without the prefix: "proc_nerilla0/1F" looks up "0x1F".
    if (name == BOARD_ENTRY)
        key = BOARD_KEY_PREFIX + key;
    return get_keyed(COMMON_CACHE_DIR + name, key, buffer, size);
}

extern "C" int common_cache_set(const char *name, const char *text)
{
    if (!name || !is_plain_name(name))
        return -1;
    std::string path = std::string(COMMON_CACHE_DIR) + name;
    return write_text_to_file(path.c_str(), 0644, text ? text : "");
}
