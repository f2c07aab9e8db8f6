// Loading, writing and saving the network configuration file.
#include "ifacewriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/safe_file.h"

namespace {

IFACE_T *entryOf(struct list_head *link) { return reinterpret_cast<IFACE_T *>(link); }

// entryOf turns a link pointer into its record by a plain cast, with no offset subtracted. Moving
// link away from the front of the record would break every list walk, so it stops the build here.
static_assert(offsetof(IFACE_T, link) == 0, "the link leads the record");

// Replaces a text the record owns; a null value clears the field. The old text is freed first, so
// value must not point into it. A key repeated within one definition therefore leaves the last
// value.
void setField(char **field, const char *value)
{
    free(*field);
    *field = value ? strdup(value) : nullptr;
}

// Words of a line: only the space character separates them.
std::string nextWord(const std::string &line, size_t &pos)
{
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    size_t start = pos;
    while (pos < line.size() && line[pos] != ' ')
        ++pos;
    return line.substr(start, pos - start);
}

// An "iface ethN inet static|dhcp" line: a new definition, else NULL (oom set when memory
// ran out).
IFACE_T *ifaceLine(const std::string &line, bool &oom)
{
    size_t pos = 0;
    if (nextWord(line, pos) != "iface")
        return nullptr;
    std::string name = nextWord(line, pos);
    // rfind with position 0 tests only the start of the name, so "eth1" passes and "wlan0" does
    // not. The family is compared as a whole word, which keeps "inet6" out.
    if (name.rfind("eth", 0) != 0 || nextWord(line, pos) != "inet")
        return nullptr;
    std::string method = nextWord(line, pos);
    if (method != "static" && method != "dhcp")
        return nullptr;
    IFACE_T *iface = iface_new(name.c_str());
    if (iface)
        iface->dhcp = method == "dhcp";
    else
        oom = true;
    return iface;
}

}  // namespace

IFACE_T *iface_new(const char *name)
{
    // calloc leaves dhcp at 0 and each text pointer null, which is a static definition without
    // fields.
    auto *iface = static_cast<IFACE_T *>(calloc(1, sizeof(IFACE_T)));
    if (iface == nullptr)
        return nullptr;
    iface->name = strdup(name ? name : "");
    if (iface->name == nullptr) {
        free(iface);
        return nullptr;
    }
    // Linking the record to itself lets iface_free and iface_unlink run their pointer updates on a
    // definition that is in no list.
    iface->link.next = iface->link.prev = &iface->link;
    return iface;
}

void iface_free(IFACE_T *iface)
{
    if (iface == nullptr)
        return;
    // The neighbours are joined before the memory goes away. For a self-linked record both
    // assignments only write to the record itself.
    iface->link.prev->next = iface->link.next;
    iface->link.next->prev = iface->link.prev;
    free(iface->name);
    free(iface->address);
    free(iface->netmask);
    free(iface->broadcast);
    free(iface->hostname);
    free(iface->gateway);
    free(iface);
}

int iface_list_free(struct list_head *list)
{
    if (list == nullptr)
        return 0;
    // iface_free takes the first entry out of the list, so list->next moves on by itself until the
    // head points back to itself. The head is then released with free, and the caller must not use
    // the pointer again.
    while (list->next != list)
        iface_free(entryOf(list->next));
    free(list);
    return 0;
}

int iface_load(struct list_head *list, const char *path)
{
    if (path == nullptr)
        return -1;
    FILE *in = fopen(path, "r");
    if (in == nullptr)
        return -1;
    char *raw = nullptr;
    size_t cap = 0;
    ssize_t n;
    IFACE_T *current = nullptr;
    int result = 0;
    // getline reuses and enlarges the same buffer from line to line, so raw is freed once, after
    // the loop.
    while ((n = getline(&raw, &cap, in)) >= 0) {
        std::string line(raw, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // Empty and comment lines are dropped before the parser sees them, so they do not end the
        // current definition. A line made only of spaces is not empty and does end it.
        if (line.empty() || line[0] == '#')
            continue;
        // Field keys count only inside an accepted definition. The address line below an "inet6"
        // or "manual" interface thus belongs to nothing and is dropped.
        if (current != nullptr) {
            size_t pos = 0;
            std::string key = nextWord(line, pos);
            std::string value = nextWord(line, pos);
            const char *v = value.empty() ? nullptr : value.c_str();
            if (key == "address") {
                setField(&current->address, v);
                continue;
            }
            if (key == "netmask") {
                setField(&current->netmask, v);
                continue;
            }
            if (key == "broadcast") {
                setField(&current->broadcast, v);
                continue;
            }
            if (key == "gateway") {
                setField(&current->gateway, v);
                continue;
            }
            if (key == "hostname") {
                setField(&current->hostname, v);
                continue;
            }
        }
        // Any other line: an Ethernet "iface" line starts a definition, anything else ends
        // the current one.
        bool oom = false;
        current = ifaceLine(line, oom);
        // Running out of memory is remembered for the result, but reading goes on, so the list may
        // hold definitions even when -1 is returned.
        if (oom)
            result = -1;
        if (current != nullptr) {
            struct list_head *link = &current->link;
            // Inserting just before the head appends at the tail, which keeps the order of the
            // file. The old tail, list->prev, is needed for the first three steps, so it is
            // overwritten last.
            link->prev = list->prev;
            link->next = list;
            list->prev->next = link;
            list->prev = link;
        }
    }
    free(raw);
    fclose(in);
    return result;
}

// The result only tells whether there was a stream, not whether the bytes arrived. The callers
// learn that when they close the stream.
int iface_write(struct list_head *list, FILE *out)
{
    if (out == nullptr)
        return -1;
    fputs("# This file describes the network interfaces available on your system\n"
          "# and how to activate them. For more information, see interfaces(5).\n\n"
          "# The loopback network interface\nauto lo\niface lo inet loopback\n\n",
          out);
    for (struct list_head *l = list->next; l != list; l = l->next) {
        IFACE_T *i = entryOf(l);
        if (strcmp(i->name, "eth0") == 0)
            fputs("# The primary network interface\n", out);
        fprintf(out, "allow-hotplug %s\n", i->name);
        fprintf(out, "iface %s inet %s\n", i->name, i->dhcp ? "dhcp" : "static");
        // A DHCP definition may still hold texts in its record, but they are left out of the file.
        if (!i->dhcp) {
            // This table fixes the order of the lines in the output, whatever order they had in
            // the file that was loaded. Absent fields are skipped.
            const struct {
                const char *key;
                const char *value;
            } fields[] = {{"address", i->address},
                          {"netmask", i->netmask},
                          {"broadcast", i->broadcast},
                          {"gateway", i->gateway},
                          {"hostname", i->hostname}};
            for (const auto &f : fields) {
                if (f.value)
                    fprintf(out, "      %s %s\n", f.key, f.value);
            }
        }
        fputs("\n", out);
    }
    return 0;
}

int ifacewriter_save(struct list_head *list, const char *path)
{
    const char *caller = "ifacewriter_save";
    char *text = nullptr;
    size_t length = 0;
    // The whole text is built in memory before the disk is touched, so running out of memory
    // leaves the target as it was. text and length are final only after fclose, which is why its
    // result is checked before they are used.
    FILE *memory = open_memstream(&text, &length);
    if (memory == nullptr) {
        v_printf(V_BUG, "%s(): Out of memory.\n", caller);
        return -1;
    }
    iface_write(list, memory);
    if (fclose(memory) != 0) {
        free(text);
        v_printf(V_BUG, "%s(): Out of memory.\n", caller);
        return -1;
    }

    struct stat st;
    mode_t mode = 0644;
    uid_t uid = 0;
    gid_t gid = 0;
    if (stat(path, &st) == 0) {
        // The mask keeps the permission, set-id and sticky bits and drops the file type that
        // st_mode also carries.
        mode = st.st_mode & 07777;
        uid = st.st_uid;
        gid = st.st_gid;
    }
    // The temporary file sits beside the target because rename works only within one filesystem,
    // where it replaces the old file in a single step.
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        v_printf(V_BUG, "%s(): Could not create temporary file %s: %s.\n", caller, temp.c_str(), strerror(errno));
        free(text);
        return -1;
    }
    size_t done = 0;
    // write may accept fewer bytes than asked. If 100 of 300 bytes go out, the next round asks for
    // 200 from offset 100; a call interrupted by a signal is simply repeated.
    while (done < length) {
        ssize_t w = write(fd, text + done, length - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    // errno is saved before free can change it. This copy describes a failed write, while a
    // failing fsync or close sets errno anew below.
    int err = errno;
    free(text);
    if (done < length || fsync(fd) != 0 || close(fd) != 0) {
        if (done == length)
            err = errno;
        v_printf(V_BUG, "%s(): Could not write to the file %s: %s.\n", caller, temp.c_str(), strerror(err));
        close(fd);
        unlink(temp.c_str());
        return -1;
    }
    if (rename(temp.c_str(), path) != 0) {
        v_printf(V_BUG, "%s(): Could not rename the file %s to %s: %s.\n", caller, temp.c_str(), path,
                 strerror(errno));
        unlink(temp.c_str());
        return -1;
    }
    // mkstemp creates its file with mode 0600, so the wanted mode has to be set explicitly. Unlike
    // file creation, chmod is not reduced by the umask.
    chmod(path, mode);
    if (chown(path, uid, gid) != 0) {
        // The file is written whole; it then keeps its writer's ownership.
    }
    return 0;
}

IFACE_T *iface_find(struct list_head *list, const char *name)
{
    for (struct list_head *l = list->next; l != list; l = l->next) {
        if (strcmp(entryOf(l)->name, name) == 0)
            return entryOf(l);
    }
    return nullptr;
}

void iface_unlink(struct list_head *, IFACE_T *iface)
{
    // The neighbours are enough to take the record out, so the head is not needed. The record
    // stays allocated and self-linked, and can be pushed into a list again or freed.
    iface->link.prev->next = iface->link.next;
    iface->link.next->prev = iface->link.prev;
    iface->link.next = iface->link.prev = &iface->link;
}

void iface_push_front(struct list_head *list, IFACE_T *iface)
{
    // The record must not be in a list at this point. The old first entry is reached through
    // list->next, so that pointer changes last; in an empty list it is the head itself and the
    // same steps hold.
    iface->link.next = list->next;
    iface->link.prev = list;
    list->next->prev = &iface->link;
    list->next = &iface->link;
}

void iface_dump(struct list_head *list)
{
    // Passing a null pointer to printf's %s is undefined, so absent fields are given a printable
    // text.
    auto show = [](const char *v) { return v ? v : "(null)"; };
    for (struct list_head *l = list->next; l != list; l = l->next) {
        IFACE_T *i = entryOf(l);
        printf("iface %s inet %s\n", i->name, i->dhcp ? "dhcp" : "static");
        printf("   address %s\n", show(i->address));
        printf("   netmask %s\n", show(i->netmask));
        printf("   broadcast %s\n", show(i->broadcast));
        printf("   hostname %s\n", show(i->hostname));
        printf("   gateway %s\n", show(i->gateway));
        printf("\n");
    }
}

int iface_read_file(const char *path, char **out, size_t *size, int nul_terminate, const char *caller)
{
    int fd = safe_file_open_read(path);  // a FIFO or device is refused, never waited on
    if (fd < 0) {
        v_printf(V_BUG, "%s(): Could not open the file %s: %s.\n", caller, path, strerror(errno));
        return -1;
    }
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || lseek(fd, 0, SEEK_SET) < 0) {
        v_printf(V_BUG, "%s(): Could not seek to the end of the file %s: %s.\n", caller, path, strerror(errno));
        close(fd);
        return -1;
    }
    size_t n = static_cast<size_t>(end);
    // calloc with one extra byte supplies the terminating zero without a separate store. malloc(0)
    // may return null, which would look like running out of memory, so an empty file still asks
    // for one byte.
    char *buffer = static_cast<char *>(nul_terminate ? calloc(n + 1, 1) : malloc(n ? n : 1));
    if (buffer == nullptr) {
        v_printf(V_BUG, "%s(): Out of memory.\n", caller);
        close(fd);
        return -1;
    }
    size_t done = 0;
    while (done < n) {
        ssize_t r = read(fd, buffer + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        // A result of 0 means the file became shorter after its size was taken. That is an error
        // rather than a short buffer, and *out and *size are left unset.
        if (r <= 0) {
            v_printf(V_BUG, "%s(): Could not read the file %s: %s.\n", caller, path,
                     r < 0 ? strerror(errno) : "unexpected end of file");
            free(buffer);
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(r);
    }
    close(fd);
    *out = buffer;
    *size = n + (nul_terminate ? 1 : 0);
    return 0;
}
