/* Test-only LD_PRELOAD shim: another writer of the store, acting at a chosen moment of the
 * server's start.
 *
 * STORE_WRITER_SHIM_RULES names a control file of lines "DIRECTORY N rename FROM TO" or
 * "DIRECTORY N unlink PATH". When the program opens DIRECTORY (opendir, the path as given)
 * for the N-th time, the action is done first, as another process would do it then.
 * Lines "open PATH N unlink PATH" and "open PATH N fifo PATH" act likewise when the program
 * opens PATH (open, the path as given) for the N-th time ("fifo": a FIFO in its place). */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef DIR* (*opendir_fn)(const char*);

enum { MAX_DIRECTORIES = 8, PATH_WIDTH = 1024 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char opened[MAX_DIRECTORIES][PATH_WIDTH];
static int openCounts[MAX_DIRECTORIES];
static char openedFiles[MAX_DIRECTORIES][PATH_WIDTH];  /* the paths of "open" lines, as opened */
static int openedFileCounts[MAX_DIRECTORIES];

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

/* Does the rules' lines for the N-th opening of what: directory lines when kind is NULL,
 * "open" lines otherwise. */
static void act_rules(const char* kind, const char* what, int nth)
{
    const char* rules = getenv("STORE_WRITER_SHIM_RULES");
    FILE* f = rules ? fopen(rules, "re") : NULL;
    if (!f)
        return;
    char line[3 * PATH_WIDTH], dir[PATH_WIDTH], action[16], a[PATH_WIDTH], b[PATH_WIDTH];
    int n = 0;
    while (fgets(line, sizeof line, f)) {
        b[0] = '\0';
        const char* rest = line;
        if (kind) {
            if (strncmp(line, kind, strlen(kind)) != 0 || line[strlen(kind)] != ' ')
                continue;
            rest = line + strlen(kind) + 1;
        } else if (strncmp(line, "open ", 5) == 0) {
            continue;
        }
        if (sscanf(rest, "%1023s %d %15s %1023s %1023s", dir, &n, action, a, b) < 4 || n != nth ||
            strcmp(dir, what) != 0)
            continue;
        if (strcmp(action, "rename") == 0)
            rename(a, b);
        else if (strcmp(action, "unlink") == 0)
            unlink(a);
        else if (strcmp(action, "fifo") == 0) {
            unlink(a);
            mkfifo(a, 0600);
        }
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
        act_rules(NULL, name, nth);
    return real(name);
}

/* Whether an "open" line names path: only those paths are counted. */
static int named_at_open(const char* path)
{
    const char* rules = getenv("STORE_WRITER_SHIM_RULES");
    FILE* f = rules ? fopen(rules, "re") : NULL;
    if (!f)
        return 0;
    char line[3 * PATH_WIDTH], named[PATH_WIDTH];
    int found = 0;
    while (!found && fgets(line, sizeof line, f))
        found = sscanf(line, "open %1023s", named) == 1 && strcmp(named, path) == 0;
    fclose(f);
    return found;
}

typedef int (*open_fn)(const char*, int, ...);

int open(const char* path, int flags, ...)
{
    static open_fn real;
    if (!real)
        real = (open_fn)dlsym(RTLD_NEXT, "open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    if (named_at_open(path)) {
        pthread_mutex_lock(&lock);
        int nth = 0;
        for (int i = 0; i < MAX_DIRECTORIES && nth == 0; ++i) {
            if (openedFiles[i][0] == '\0')
                snprintf(openedFiles[i], PATH_WIDTH, "%s", path);
            if (strcmp(openedFiles[i], path) == 0)
                nth = ++openedFileCounts[i];
        }
        pthread_mutex_unlock(&lock);
        if (nth > 0)
            act_rules("open", path, nth);
    }
    return real(path, flags, mode);
}
