/* Test-only LD_PRELOAD shim: another writer of the store, acting at a chosen moment of the
 * server's start.
 *
 * STORE_WRITER_SHIM_RULES names a control file of lines "DIRECTORY N rename FROM TO" or
 * "DIRECTORY N unlink PATH". When the program opens DIRECTORY (opendir, the path as given)
 * for the N-th time, the action is done first, as another process would do it then. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef DIR* (*opendir_fn)(const char*);

enum { MAX_DIRECTORIES = 8, PATH_WIDTH = 1024 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char opened[MAX_DIRECTORIES][PATH_WIDTH];
static int openCounts[MAX_DIRECTORIES];

/* How often directory has been opened, this time included. */
static int count_open(const char* directory)
{
    for (int i = 0; i < MAX_DIRECTORIES; ++i) {
        if (opened[i][0] == '\0')
            snprintf(opened[i], PATH_WIDTH, "%s", directory);
        if (strcmp(opened[i], directory) == 0)
            return ++openCounts[i];
    }
    return 0;
}

static void act(const char* directory, int nth)
{
    const char* rules = getenv("STORE_WRITER_SHIM_RULES");
    FILE* f = rules ? fopen(rules, "re") : NULL;
    if (!f)
        return;
    char line[3 * PATH_WIDTH], dir[PATH_WIDTH], action[16], a[PATH_WIDTH], b[PATH_WIDTH];
    int n = 0;
    while (fgets(line, sizeof line, f)) {
        b[0] = '\0';
        if (sscanf(line, "%1023s %d %15s %1023s %1023s", dir, &n, action, a, b) < 4 || n != nth ||
            strcmp(dir, directory) != 0)
            continue;
        if (strcmp(action, "rename") == 0)
            rename(a, b);
        else if (strcmp(action, "unlink") == 0)
            unlink(a);
    }
    fclose(f);
}

DIR* opendir(const char* name)
{
    static opendir_fn real;
    if (!real)
        real = (opendir_fn)dlsym(RTLD_NEXT, "opendir");
    pthread_mutex_lock(&lock);
    const int nth = count_open(name);
    pthread_mutex_unlock(&lock);
    if (nth > 0)
        act(name, nth);
    return real(name);
}
