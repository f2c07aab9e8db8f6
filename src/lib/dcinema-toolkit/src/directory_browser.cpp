// Walking the subdirectories of one directory.
#include "dcinema-toolkit/directory_browser.h"

#include <cstring>
#include <new>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

struct directory_browser {
    std::string base;    // the directory walked
    std::string suffix;  // required end of names, empty for any
    DIR *dir = nullptr;
    std::string current; // path of the entry last returned
    ~directory_browser()
    {
        if (dir)
            closedir(dir);
    }
};

namespace {

bool ends_with(const char *name, const std::string &suffix)
{
    size_t length = strlen(name);
    // The length test comes first so that the pointer never starts before the name. An empty
    // suffix compares zero characters and matches every name.
    return length >= suffix.size() && suffix.compare(0, suffix.size(), name + length - suffix.size()) == 0;
}

}  // namespace

extern "C" DIRECTORY_BROWSER_T *directory_browser_create(const char *path, const char *suffix)
{
    try {
        auto *browser = new directory_browser;
        browser->base = path ? path : "";
        browser->suffix = suffix ? suffix : "";
        // A directory that cannot be opened still yields a browser: dir stays null, and the first
        // request for an entry returns nullptr, just as at the end of a walk.
        if (path)
            browser->dir = opendir(path);
        return browser;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// The returned path points into current, so it holds only until the next call or the delete.
extern "C" const char *directory_browser_get_next_directory(DIRECTORY_BROWSER_T *b)
{
    if (!b || !b->dir)
        return nullptr;
    while (struct dirent *entry = readdir(b->dir)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || !ends_with(name, b->suffix))
            continue;
        try {
            b->current = b->base;
            // A base of "/" already ends in a slash and gives "/name" rather than "//name".
            if (b->current.empty() || b->current.back() != '/')
                b->current += '/';
            b->current += name;
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
        bool is_dir = entry->d_type == DT_DIR;
        // Some file systems report no type, and a symbolic link reports itself. stat follows the
        // link, so a link to a directory counts and a dangling one does not.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st;
            is_dir = stat(b->current.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir)
            return b->current.c_str();
    }
    return nullptr;
}

extern "C" void directory_browser_delete(DIRECTORY_BROWSER_T *b)
{
    delete b;
}
