// The configuration files the daemon keeps the board in step with: defaults copied when a
// file is missing, inotify watches on their directories, and the reload actions.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <mxml.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board.h"
#include "dcinema-toolkit/file.h"
#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/safe_file.h"
#include "panelmgrd.h"

namespace panelmgrd {

namespace {

constexpr const char *OSDTC_PATH = "/quorin/etc/qrnosdtc.xml";
constexpr const char *HEADPHONE_PATH = "/quorin/etc/0/audio_headphone_volume";
constexpr const char *H_SYNC_PATH = "/quorin/etc/0/video_h_sync";
constexpr const char *V_SYNC_PATH = "/quorin/etc/0/video_v_sync";
constexpr const char *CUELINKD_DIR = "/tmp/cuelinkd";
constexpr const char *CUELINKD_H_SYNC = "/tmp/cuelinkd/video_h_sync";
constexpr const char *CUELINKD_V_SYNC = "/tmp/cuelinkd/video_v_sync";

// A file created from its default: readable by all, writable by root only (the daemon's
// mask is 0).
constexpr mode_t CONFIG_FILE_MODE = 0644;
constexpr mode_t CUELINKD_DIR_MODE = 0700;
constexpr mode_t CUELINKD_FILE_MODE = 0644;
constexpr size_t COPY_CHUNK = 4096;
constexpr uint32_t WATCH_MASK = IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;

void apply_osdtc_config();
void apply_headphone_volume();
void apply_video_offset_sync();

struct WatchedFile {
    const char *path;
    const char *default_path;  // or nullptr
    void (*reload)();          // or nullptr: created from its default only
    int wd;
};

WatchedFile watched_file_table[] = {
    {"/quorin/etc/qrnoutput.xml", "/quorin/etc/default/qrnoutput.xml.sample", nullptr, -1},
    {OSDTC_PATH, "/quorin/etc/default/qrnosdtc.xml.sample", apply_osdtc_config, -1},
    {HEADPHONE_PATH, "/quorin/etc/default/audio_headphone_volume.sample", apply_headphone_volume, -1},
    {H_SYNC_PATH, nullptr, apply_video_offset_sync, -1},
    {V_SYNC_PATH, nullptr, apply_video_offset_sync, -1},
};

std::string directory_of(const char *path)
{
    std::string p(path);
    size_t slash = p.rfind('/');
    return slash == 0 ? "/" : p.substr(0, slash);
}

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Reads one decimal integer from path into value. False when the file cannot be opened
// (silently) or holds no number (with a warning: the setting is then left as it is).
bool read_setting(const char *path, int &value)
{
    if (read_integer_from_file(path, &value) == 0)
        return true;
    if (access(path, F_OK) == 0)
        v_printf(V_WARNING, "panelmgrd: '%s' holds no number, ignored.\n", path);
    return false;
}

int osdtc_mode_from_name(const char *word)
{
    static const char *const NAMES[] = {"off", "white", "black", "red", "green", "blue", "unknown"};
    for (int i = 0; i < int(sizeof NAMES / sizeof NAMES[0]); ++i)
        if (strcasecmp(word, NAMES[i]) == 0)
            return i;
    return 6;
}

int osdtc_size_from_name(const char *word)
{
    static const char *const NAMES[] = {"small", "medium", "large"};
    for (int i = 0; i < int(sizeof NAMES / sizeof NAMES[0]); ++i)
        if (strcasecmp(word, NAMES[i]) == 0)
            return i;
    return 1;
}

// A timecode position: a decimal integer (the whole word), else nothing is set.
bool position_from_word(const char *element, const char *word, int &value)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(word, &end, 10);
    if (end == word || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) {
        v_printf(V_WARNING, "panelmgrd: %s '%s' in %s is no number, ignored.\n", element, word, OSDTC_PATH);
        return false;
    }
    value = int(v);
    return true;
}

void apply_osdtc_word(const char *element, const char *word)
{
    int value = 0;
    if (strcmp(element, "Mode") == 0)
        board_set_osdtc_mode(osdtc_mode_from_name(word));
    else if (strcmp(element, "Size") == 0)
        board_set_osdtc_size(uint8_t(osdtc_size_from_name(word)));
    else if (strcmp(element, "XPos") == 0 && position_from_word(element, word, value))
        board_set_osdtc_xpos(value);
    else if (strcmp(element, "YPos") == 0 && position_from_word(element, word, value))
        board_set_osdtc_ypos(value);
}

bool is_osdtc_setting(const char *name)
{
    return strcmp(name, "Mode") == 0 || strcmp(name, "Size") == 0 || strcmp(name, "XPos") == 0 ||
           strcmp(name, "YPos") == 0;
}

// The first element of that name in document order, the top node included: a file without
// an XML declaration loads with its document element as the top node.
mxml_node_t *first_element_named(mxml_node_t *top, const char *name)
{
    const char *top_name = mxmlGetType(top) == MXML_ELEMENT ? mxmlGetElement(top) : nullptr;
    if (top_name && strcmp(top_name, name) == 0)
        return top;
    return mxmlFindElement(top, top, name, nullptr, nullptr, MXML_DESCEND);
}

// Loaded without a type callback, every word of a text is a node of its own: only the
// first word after a setting's element counts.
void apply_osdtc_config()
{
    FILE *file = safe_file_fopen_read(OSDTC_PATH);  // regular files only, never waited on
    if (!file)
        return;
    mxml_node_t *tree = mxmlLoadFile(nullptr, file, MXML_NO_CALLBACK);
    fclose(file);
    if (!tree) {
        v_printf(V_WARNING, "panelmgrd: cannot load '%s' as XML.\n", OSDTC_PATH);
        return;
    }
    mxml_node_t *start = first_element_named(tree, "OSDTCConfig");
    std::string element;  // the latest element whose first word is still to come
    for (mxml_node_t *n = start ? mxmlWalkNext(start, tree, MXML_DESCEND) : nullptr; n;
         n = mxmlWalkNext(n, tree, MXML_DESCEND)) {
        mxml_type_t type = mxmlGetType(n);
        if (type == MXML_ELEMENT) {
            const char *name = mxmlGetElement(n);
            element = name && is_osdtc_setting(name) ? name : "";
            continue;
        }
        const char *word = type == MXML_TEXT ? mxmlGetText(n, nullptr) : type == MXML_OPAQUE ? mxmlGetOpaque(n) : nullptr;
        if (!word || !*word || element.empty())
            continue;
        apply_osdtc_word(element.c_str(), word);
        element.clear();
    }
    mxmlDelete(tree);
}

void apply_headphone_volume()
{
    int volume = 0;
    if (read_setting(HEADPHONE_PATH, volume))
        board_set_headphones_volume(volume);
}

void write_sync_file(const char *path, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    // /tmp/cuelinkd is shared with the playback engine and may have been made by others:
    // whatever stands at the name (another user's file, a link) is replaced whole by a file
    // of this process's own, never written through or adopted.
    if (safe_file_replace(path, CUELINKD_FILE_MODE, text, strlen(text)) != 0)
        v_printf(V_ERROR, "panelmgrd: cannot write '%s': %s\n", path, strerror(errno));
}

void apply_video_offset_sync()
{
    int h = 0, v = 0;
    if (!read_setting(H_SYNC_PATH, h) || !read_setting(V_SYNC_PATH, v))
        return;
    int32_t out_h = 0, out_v = 0;
    if (board_get_video_offset_sync(h, v, &out_h, &out_v) != 0)
        return;
    struct stat st;
    if (stat(CUELINKD_DIR, &st) != 0)
        mkdir(CUELINKD_DIR, CUELINKD_DIR_MODE);
    write_sync_file(CUELINKD_H_SYNC, out_h);
    write_sync_file(CUELINKD_V_SYNC, out_v);
}

void copy_file(const char *from, const char *to)
{
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        v_printf(V_ERROR, "panelmgrd: cannot open '%s' for reading: %s\n", from, strerror(errno));
        return;
    }
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, CONFIG_FILE_MODE);
    if (out < 0) {
        v_printf(V_ERROR, "panelmgrd: cannot open '%s' for writing: %s\n", to, strerror(errno));
        close(in);
        return;
    }
    char chunk[COPY_CHUNK];
    for (;;) {
        ssize_t n = read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || file_write_all(out, chunk, size_t(n)) != 0)
            break;
    }
    close(out);
    close(in);
}

void reload_for(const char *name)
{
    for (int i = int(sizeof watched_file_table / sizeof watched_file_table[0]) - 1; i >= 0; --i) {
        if (strcmp(base_name(watched_file_table[i].path), name) == 0) {
            if (watched_file_table[i].reload)
                watched_file_table[i].reload();
            return;
        }
    }
}

}  // namespace

void apply_all_configs()
{
    apply_osdtc_config();
    apply_headphone_volume();
    apply_video_offset_sync();
}

void install_config_watches(Daemon &d)
{
    d.inotify = inotify_init1(IN_CLOEXEC);
    if (d.inotify < 0)
        v_printf(V_ERROR, "panelmgrd: failed to initialize inotify: %s\n", strerror(errno));
    for (WatchedFile &row : watched_file_table) {
        if (row.default_path && access(row.default_path, R_OK) == 0 && access(row.path, R_OK) != 0)
            copy_file(row.default_path, row.path);
        if (!row.reload || d.inotify < 0)
            continue;
        row.wd = inotify_add_watch(d.inotify, directory_of(row.path).c_str(), WATCH_MASK);
        if (row.wd < 0)
            v_printf(V_ERROR, "panelmgrd: failed to install inotify watch for %s: %s\n", row.path, strerror(errno));
    }
}

void poll_config_changes(Daemon &d)
{
    fd_set readable;
    FD_ZERO(&readable);
    if (d.inotify >= 0)
        FD_SET(d.inotify, &readable);
    struct timespec wait = {1, 0};
    sigset_t none;
    sigemptyset(&none);
    int ready = pselect(d.inotify + 1, &readable, nullptr, nullptr, &wait, &none);
    if (ready < 0) {
        if (errno != EINTR)
            v_printf(V_ERROR, "panelmgrd: select file descriptor failed: %s\n", strerror(errno));
        return;
    }
    if (ready == 0 || d.inotify < 0)
        return;
    int pending = 0;
    if (ioctl(d.inotify, FIONREAD, &pending) != 0 || pending <= 0)
        return;
    std::vector<char> events(size_t(pending) + 1);
    ssize_t got = read(d.inotify, events.data(), size_t(pending));
    size_t at = 0;
    while (got > 0 && at + sizeof(inotify_event) <= size_t(got)) {
        inotify_event header;
        memcpy(&header, events.data() + at, sizeof header);
        size_t next = at + sizeof header + header.len;
        if (next > size_t(got))
            break;
        if ((header.mask & (IN_MODIFY | IN_MOVED_TO)) && header.len > 0) {
            std::string name(events.data() + at + sizeof header, header.len);
            reload_for(name.c_str());
        }
        at = next;
    }
}

void remove_config_watches(Daemon &d)
{
    if (d.inotify < 0)
        return;
    for (WatchedFile &row : watched_file_table) {
        if (row.wd >= 0)
            inotify_rm_watch(d.inotify, row.wd);
        row.wd = -1;
    }
    close(d.inotify);
    d.inotify = -1;
}

}  // namespace panelmgrd
